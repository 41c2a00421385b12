// The image readers of both systems (platform/posix/elf_dependencies.h,
// platform/windows/pe_dependencies.h) read through the same kind of byte
// reader; their tests read images held in memory with this one. Test-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

// A reader over `bytes`, which must outlive it: false, copying nothing, for
// any range that does not lie wholly inside.
inline std::function<bool(uint64_t offset, void* out, size_t size)> ReaderOver(
    const std::string& bytes) {
  return [&bytes](uint64_t offset, void* out, size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
}
