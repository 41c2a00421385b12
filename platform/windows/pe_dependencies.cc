#include "platform/windows/pe_dependencies.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// Bounds far above any real image; they keep a hostile header from making
// us read without limit.
constexpr uint32_t kMaxSections = 1024;
constexpr uint32_t kMaxDescriptors = 4096;
constexpr size_t kMaxNameBytes = MAX_PATH;

// Where the sections of an image lie in its file.
struct SectionMap {
  std::vector<IMAGE_SECTION_HEADER> sections;
  uint32_t header_bytes = 0;  // the headers are loaded at address 0 unchanged

  // File offset of the `size` bytes at address `rva` once loaded, when one
  // section's file bytes (or the headers) hold all of them.
  std::optional<uint64_t> FileOffset(uint32_t rva, uint32_t size) const {
    if (rva < header_bytes && size <= header_bytes - rva) return rva;
    for (const IMAGE_SECTION_HEADER& section : sections) {
      if (rva < section.VirtualAddress) continue;
      const uint32_t into = rva - section.VirtualAddress;
      if (into >= section.SizeOfRawData || size > section.SizeOfRawData - into) continue;
      return uint64_t{section.PointerToRawData} + into;
    }
    return std::nullopt;
  }
};

// The zero-terminated name at address `rva`; nothing when it does not end
// within kMaxNameBytes of the section or is empty.
std::optional<std::string> ReadName(const PeByteReader& read, const SectionMap& map, uint32_t rva) {
  std::string name;
  for (size_t index = 0; index < kMaxNameBytes; ++index) {
    if (index > UINT32_MAX - rva) return std::nullopt;
    const std::optional<uint64_t> offset = map.FileOffset(rva + static_cast<uint32_t>(index), 1);
    char byte = 0;
    if (!offset || !read(*offset, &byte, 1)) return std::nullopt;
    if (byte == '\0') return name.empty() ? std::nullopt : std::optional<std::string>(name);
    name += byte;
  }
  return std::nullopt;
}

// Reads the table of `Descriptor`s at address `rva` up to its all-zero end,
// appending the name each one's `name_rva` gives to `*names`. False when the
// table is malformed.
template <typename Descriptor, typename NameRva>
bool ReadTable(const PeByteReader& read, const SectionMap& map, uint32_t rva, NameRva name_rva,
               std::vector<std::string>* names) {
  for (uint32_t index = 0; index < kMaxDescriptors; ++index) {
    const uint64_t at = uint64_t{rva} + uint64_t{index} * sizeof(Descriptor);
    if (at > UINT32_MAX) return false;
    const std::optional<uint64_t> offset =
        map.FileOffset(static_cast<uint32_t>(at), sizeof(Descriptor));
    Descriptor descriptor;
    if (!offset || !read(*offset, &descriptor, sizeof descriptor)) return false;
    static const Descriptor kEnd{};
    if (std::memcmp(&descriptor, &kEnd, sizeof descriptor) == 0) return true;
    const std::optional<uint32_t> name_at = name_rva(descriptor);
    if (!name_at) return false;
    std::optional<std::string> name = ReadName(read, map, *name_at);
    if (!name) return false;
    names->push_back(std::move(*name));
  }
  return false;
}

// The import and delay-load directories and the base address, from the
// optional header of either image kind.
struct Directories {
  IMAGE_DATA_DIRECTORY imports{};
  IMAGE_DATA_DIRECTORY delay_imports{};
  uint64_t image_base = 0;
  uint32_t header_bytes = 0;
};

template <typename OptionalHeader>
std::optional<Directories> ReadDirectories(const PeByteReader& read, uint64_t offset,
                                           uint16_t optional_size) {
  OptionalHeader header;
  if (optional_size < sizeof header || !read(offset, &header, sizeof header)) return std::nullopt;
  Directories directories;
  directories.image_base = header.ImageBase;
  directories.header_bytes = header.SizeOfHeaders;
  const uint32_t count =
      std::min<uint32_t>(header.NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
  if (count > IMAGE_DIRECTORY_ENTRY_IMPORT) {
    directories.imports = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  }
  if (count > IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT) {
    directories.delay_imports = header.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
  }
  return directories;
}

}  // namespace

std::vector<std::string> ReadPeImportNames(const PeByteReader& read) {
  IMAGE_DOS_HEADER dos;
  if (!read(0, &dos, sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) {
    return {};
  }
  const uint64_t pe_offset = static_cast<uint64_t>(dos.e_lfanew);
  DWORD signature = 0;
  IMAGE_FILE_HEADER file;
  if (!read(pe_offset, &signature, sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
      !read(pe_offset + sizeof signature, &file, sizeof file)) {
    return {};
  }
  const uint64_t optional_offset = pe_offset + sizeof signature + sizeof file;
  WORD magic = 0;
  if (file.SizeOfOptionalHeader < sizeof magic || !read(optional_offset, &magic, sizeof magic)) {
    return {};
  }
  std::optional<Directories> directories;
  if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    directories =
        ReadDirectories<IMAGE_OPTIONAL_HEADER32>(read, optional_offset, file.SizeOfOptionalHeader);
  } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    directories =
        ReadDirectories<IMAGE_OPTIONAL_HEADER64>(read, optional_offset, file.SizeOfOptionalHeader);
  }
  if (!directories || file.NumberOfSections > kMaxSections) return {};

  SectionMap map;
  map.header_bytes = directories->header_bytes;
  map.sections.resize(file.NumberOfSections);
  if (!map.sections.empty() &&
      !read(optional_offset + file.SizeOfOptionalHeader, map.sections.data(),
            map.sections.size() * sizeof(IMAGE_SECTION_HEADER))) {
    return {};
  }

  std::vector<std::string> names;
  if (directories->imports.VirtualAddress != 0 &&
      !ReadTable<IMAGE_IMPORT_DESCRIPTOR>(
          read, map, directories->imports.VirtualAddress,
          [](const IMAGE_IMPORT_DESCRIPTOR& d) { return std::optional<uint32_t>(d.Name); },
          &names)) {
    return {};
  }
  // Old linkers wrote delay-load tables with addresses where newer ones write
  // offsets from the image base; the first attribute bit tells which.
  const uint64_t image_base = directories->image_base;
  if (directories->delay_imports.VirtualAddress != 0 &&
      !ReadTable<IMAGE_DELAYLOAD_DESCRIPTOR>(
          read, map, directories->delay_imports.VirtualAddress,
          [image_base](const IMAGE_DELAYLOAD_DESCRIPTOR& d) -> std::optional<uint32_t> {
            if ((d.Attributes.AllAttributes & 1) != 0) return d.DllNameRVA;
            if (d.DllNameRVA < image_base || d.DllNameRVA - image_base > UINT32_MAX) {
              return std::nullopt;
            }
            return static_cast<uint32_t>(d.DllNameRVA - image_base);
          },
          &names)) {
    return {};
  }
  return names;
}

std::vector<std::string> ReadPeImportNamesFromFile(const std::string& path) {
  const HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::vector<std::string> names;
  BY_HANDLE_FILE_INFORMATION info;
  // A device name ("NUL", "COM1") opens a device, not a file.
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const uint64_t file_size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    names = ReadPeImportNames([&](uint64_t offset, void* out, size_t size) {
      if (offset > file_size || size > file_size - offset || size > MAXDWORD) return false;
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      return ReadFile(file, out, static_cast<DWORD>(size), &got, &at) && got == size;
    });
  }
  CloseHandle(file);
  return names;
}

}  // namespace platform
