#include "util/file_utils.h"

#include <cstdint>
#include <fstream>

#include "platform/file_system.h"
#include "util/text_utils.h"

namespace {

void SearchFolder(const std::string& folder, const std::string& file_name,
                  std::vector<std::string>* found) {
  std::vector<platform::FolderEntry> entries;
  if (!platform::ListFolder(folder, &entries)) return;
  for (const platform::FolderEntry& entry : entries) {
    const std::string path = folder + "/" + entry.name;
    if (entry.is_folder) {
      if (entry.name != "." && entry.name != "..") SearchFolder(path, file_name, found);
    } else if (entry.name == file_name) {
      found->push_back(path);
    }
  }
}

// Reads `size` bytes at `offset`; false when the file ends first.
bool ReadAt(std::ifstream& file, std::uint64_t offset, char* bytes, std::streamsize size) {
  file.clear();
  file.seekg(static_cast<std::streamoff>(offset));
  return file.read(bytes, size).gcount() == size;
}

// Where a folder is usable as a private temporary folder: it is created when
// missing, and whatever is there must be a real folder of this user.
bool PreparePrivateFolder(const std::string& path) {
  platform::CreatePrivateFolder(path);
  return platform::IsFolderOwnedByCurrentUser(path);
}

}  // namespace

void FindFilesNamed(const std::string& folder, const std::string& file_name,
                    std::vector<std::string>* found) {
  if (folder.empty()) return;
  std::string normalised = folder;
  ReplaceAll(normalised, "\\", "/");
  ReplaceAll(normalised, "//", "/");
  SearchFolder(normalised, file_name, found);
}

std::string GetEnvValue(const std::string& name) {
  if (name.empty()) return "";
  for (const char* const* entry = platform::EnvironmentEntries(); *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.size() > name.size() && text.compare(0, name.size(), name) == 0 &&
        text[name.size()] == '=') {
      return std::string(text.substr(name.size() + 1));
    }
  }
  return "";
}

bool FileExists(const std::string& path) { return platform::PathExists(path); }

int ReadLinkerMajorVersion(const char* path) {
  if (path == nullptr) return 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) return 0;
  unsigned char dos_header[64];
  if (!ReadAt(file, 0, reinterpret_cast<char*>(dos_header), sizeof dos_header)) return 0;
  // Offset of the PE header, 32-bit little-endian at 60; the major linker
  // version is byte 26 of the PE header.
  const std::uint64_t pe_offset =
      std::uint64_t{dos_header[60]} | std::uint64_t{dos_header[61]} << 8 |
      std::uint64_t{dos_header[62]} << 16 | std::uint64_t{dos_header[63]} << 24;
  char version = 0;
  if (!ReadAt(file, pe_offset + 26, &version, 1)) return 0;
  return static_cast<unsigned char>(version);
}

bool IsPeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char mark[2];
  return file && ReadAt(file, 0, mark, sizeof mark) && mark[0] == 'M' && mark[1] == 'Z';
}

std::string PathFolder(const std::string& path) {
  const size_t slash = path.rfind(platform::kPathSeparator);
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string GetModuleFolder(const std::string& module_file_name) {
  std::string path = platform::LoadedModulePath(module_file_name);
  if (path.empty()) path = platform::ExecutablePath();
  return PathFolder(path);
}

std::string GetTempSubfolder(const std::string& name) {
  for (const std::string& candidate : TempSubfolderCandidates(name)) {
    if (PreparePrivateFolder(candidate)) return candidate + platform::kPathSeparator;
  }
  return "";
}

std::vector<std::string> TempSubfolderCandidates(const std::string& name) {
  const std::string temp_folder = platform::TempFolder();
  // The shared temporary folder may hold a link or folder another user
  // planted under the well-known name; then this user's own name is used.
  return {temp_folder + name, temp_folder + name + "-" + std::to_string(platform::CurrentUserId())};
}
