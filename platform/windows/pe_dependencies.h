// Reads, from a PE image's own bytes (a DLL or an executable), the names of
// the DLLs it imports from, without loading it: those of its import table,
// then those it loads on first use (its delay-load table). The library loader
// uses this to load a provider's companion DLLs from the provider's folder
// before the provider itself.
//
// The file comes from outside and may be anything: every offset, size and
// count is checked before use, and any inconsistency (bad header, a table that
// lies outside the file, a name without its terminating zero byte) gives no
// names at all. Functions keep no state and are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Copies `size` bytes found at `offset` of the file into `out`. Returns false,
// and copies nothing, when any of those bytes lies outside the file.
using PeByteReader = std::function<bool(uint64_t offset, void* out, size_t size)>;

// The imported DLL names of the PE image that `read` gives access to, in
// table order, import table first. PE32 and PE32+ images are understood.
// Empty for anything malformed.
std::vector<std::string> ReadPeImportNames(const PeByteReader& read);

// The same for the file at `path` (UTF-8); empty when it cannot be read or
// is not a regular file.
std::vector<std::string> ReadPeImportNamesFromFile(const std::string& path);

}  // namespace platform
