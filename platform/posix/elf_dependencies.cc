#include "platform/posix/elf_dependencies.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {
namespace {

// Bounds far above any real library; they keep a hostile header from making
// us allocate or read without limit.
constexpr uint64_t kMaxDynamicEntries = uint64_t{1} << 16;
constexpr uint64_t kMaxStringTableSize = uint64_t{64} << 20;

constexpr unsigned char kNativeByteOrder =
    std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;

struct Elf64Layout {
  using FileHeader = Elf64_Ehdr;
  using SegmentHeader = Elf64_Phdr;
  using DynamicEntry = Elf64_Dyn;
};

struct Elf32Layout {
  using FileHeader = Elf32_Ehdr;
  using SegmentHeader = Elf32_Phdr;
  using DynamicEntry = Elf32_Dyn;
};

// File offset of the `size` bytes that are loaded at `address`, when one
// loadable segment holds all of them in file bytes (not in zero fill).
template <typename SegmentHeader>
std::optional<uint64_t> FileOffsetOfAddress(const std::vector<SegmentHeader>& segments,
                                            uint64_t address, uint64_t size) {
  for (const SegmentHeader& segment : segments) {
    if (segment.p_type != PT_LOAD || address < segment.p_vaddr) continue;
    const uint64_t into_segment = address - segment.p_vaddr;
    if (into_segment >= segment.p_filesz || size > segment.p_filesz - into_segment) continue;
    if (segment.p_offset > UINT64_MAX - into_segment) continue;
    return segment.p_offset + into_segment;
  }
  return std::nullopt;
}

template <typename Layout>
std::vector<std::string> ReadNeededNames(const ElfByteReader& read) {
  using SegmentHeader = typename Layout::SegmentHeader;
  using DynamicEntry = typename Layout::DynamicEntry;

  typename Layout::FileHeader header;
  if (!read(0, &header, sizeof header)) return {};
  if (header.e_phentsize != sizeof(SegmentHeader) || header.e_phnum == 0 ||
      header.e_phnum == PN_XNUM) {
    return {};
  }
  std::vector<SegmentHeader> segments(header.e_phnum);
  if (!read(header.e_phoff, segments.data(), segments.size() * sizeof(SegmentHeader))) return {};

  const SegmentHeader* dynamic = nullptr;
  for (const SegmentHeader& segment : segments) {
    if (segment.p_type == PT_DYNAMIC) {
      dynamic = &segment;
      break;
    }
  }
  if (dynamic == nullptr) return {};
  const uint64_t entry_count = dynamic->p_filesz / sizeof(DynamicEntry);
  if (entry_count == 0 || entry_count > kMaxDynamicEntries) return {};
  std::vector<DynamicEntry> entries(entry_count);
  if (!read(dynamic->p_offset, entries.data(), entries.size() * sizeof(DynamicEntry))) return {};

  std::optional<uint64_t> table_address;
  std::optional<uint64_t> table_size;
  std::vector<uint64_t> name_offsets;
  for (const DynamicEntry& entry : entries) {
    if (entry.d_tag == DT_NULL) break;
    if (entry.d_tag == DT_STRTAB) table_address = entry.d_un.d_ptr;
    if (entry.d_tag == DT_STRSZ) table_size = entry.d_un.d_val;
    if (entry.d_tag == DT_NEEDED) name_offsets.push_back(entry.d_un.d_val);
  }
  if (name_offsets.empty()) return {};
  if (!table_address || !table_size || *table_size == 0 || *table_size > kMaxStringTableSize) {
    return {};
  }

  // The dynamic section names the string table by its address once loaded;
  // the loadable segments tell where that address lies in the file.
  const std::optional<uint64_t> table_offset =
      FileOffsetOfAddress(segments, *table_address, *table_size);
  if (!table_offset) return {};
  std::string table(*table_size, '\0');
  if (!read(*table_offset, table.data(), table.size())) return {};

  std::vector<std::string> names;
  for (const uint64_t offset : name_offsets) {
    if (offset >= table.size()) return {};
    const size_t end = table.find('\0', offset);
    if (end == std::string::npos || end == offset) return {};
    names.push_back(table.substr(offset, end - offset));
  }
  return names;
}

}  // namespace

std::vector<std::string> ReadElfNeededNames(const ElfByteReader& read) {
  unsigned char ident[EI_NIDENT];
  if (!read(0, ident, sizeof ident)) return {};
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != kNativeByteOrder ||
      ident[EI_VERSION] != EV_CURRENT) {
    return {};
  }
  switch (ident[EI_CLASS]) {
    case ELFCLASS64:
      return ReadNeededNames<Elf64Layout>(read);
    case ELFCLASS32:
      return ReadNeededNames<Elf32Layout>(read);
    default:
      return {};
  }
}

std::vector<std::string> ReadElfNeededNamesFromFile(const std::string& path) {
  // Non-blocking, so that a FIFO planted at the path cannot hang the caller;
  // anything but a regular file is refused right after.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return {};
  struct stat status;
  std::vector<std::string> names;
  if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    const uint64_t file_size = static_cast<uint64_t>(status.st_size);
    names = ReadElfNeededNames([&](uint64_t offset, void* out, size_t size) {
      if (offset > file_size || size > file_size - offset) return false;
      char* cursor = static_cast<char*>(out);
      while (size > 0) {
        const ssize_t got = pread(descriptor, cursor, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // the file shrank or cannot be read
        cursor += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
      }
      return true;
    });
  }
  close(descriptor);
  return names;
}

}  // namespace platform
