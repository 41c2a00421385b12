// file_system.h on Windows: the wide-character calls, with UTF-8 paths
// converted at the call.
#include <aclapi.h>
#include <openssl/crypto.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <random>

#include "providers/soft_seal/file_system.h"
#include "providers/soft_seal/wide_text_windows.h"

namespace soft_seal {
namespace {

// The attributes of `path`, INVALID_FILE_ATTRIBUTES when there is nothing.
DWORD Attributes(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()); }

bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The account the process runs as, as SID text ("S-1-5-21-..."); "" when
// the system does not tell.
std::wstring OwnAccount() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"";
  alignas(TOKEN_USER) BYTE user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  wchar_t* text = nullptr;
  std::wstring account;
  if (GetTokenInformation(token, TokenUser, user, sizeof user, &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &text)) {
    account = text;
    LocalFree(text);
  }
  CloseHandle(token);
  return account;
}

// What a POSIX mode without any bit for group and others (0600, 0700) means
// here: the process's account owns the new file or folder, and only it,
// SYSTEM and the Administrators may open it, none of it inherited from the
// folder above; what a new folder holds inherits the same. Null attributes
// (the list the folder passes on) for any other mode.
class CreationSecurity {
 public:
  explicit CreationSecurity(mode_t mode) {
    static const std::wstring account = OwnAccount();
    if ((mode & 077) != 0 || account.empty()) return;
    const std::wstring text =
        L"O:" + account + L"D:P(A;OICI;FA;;;" + account + L")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
      descriptor_.reset(descriptor);
      attributes_.lpSecurityDescriptor = descriptor;
    }
  }

  // For CreateFileW and CreateDirectoryW.
  SECURITY_ATTRIBUTES* get() { return descriptor_ ? &attributes_ : nullptr; }

 private:
  std::unique_ptr<void, decltype(&LocalFree)> descriptor_{nullptr, &LocalFree};
  SECURITY_ATTRIBUTES attributes_{sizeof attributes_, nullptr, FALSE};
};

// Opens `path` with CreateFileW; null when it cannot be opened. `mode`
// matters only for a file the call creates.
UniqueHandle OpenFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags = 0,
                      mode_t mode = 0644) {
  CreationSecurity security(mode);
  const HANDLE handle = CreateFileW(
      Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      security.get(), disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

bool MakeFolder(const std::string& folder, mode_t mode) {
  CreationSecurity security(mode);
  return CreateDirectoryW(Wide(folder).c_str(), security.get()) != 0;
}

bool WriteAll(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

// A well-known account, e.g. WinLocalSystemSid.
struct KnownSid {
  explicit KnownSid(WELL_KNOWN_SID_TYPE type) {
    DWORD size = sizeof bytes;
    valid = CreateWellKnownSid(type, nullptr, bytes, &size) != 0;
  }
  bool Is(PSID sid) const { return valid && EqualSid(const_cast<BYTE*>(bytes), sid); }
  BYTE bytes[SECURITY_MAX_SID_SIZE];
  bool valid = false;
};

}  // namespace

const std::string& ThisLibraryPath() {
  static const std::string path = [] {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ThisLibraryPath), &module)) {
      return std::string();
    }
    // Long paths need more than MAX_PATH: grow until the name fits.
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length = GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
      if (length == 0) return std::string();
      if (length < name.size()) {
        name.resize(length);
        break;
      }
      name.resize(name.size() * 2);
    }
    return Utf8Path(name);
  }();
  return path;
}

bool IsAbsolutePath(const std::string& path) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
         separator(path[2]);
}

std::string FolderVariable(const char* name) {
  const wchar_t* folder = _wgetenv(Wide(name).c_str());
  return folder == nullptr ? std::string() : Utf8Path(folder);
}

std::string UserDataFolder() { return FolderVariable("LOCALAPPDATA"); }

bool IsWritableFolder(const std::string& folder) {
  // The access list decides, and only trying tells: a probe file that
  // goes away when closed.
  if (!IsFolder(folder)) return false;
  std::random_device random;
  const std::string probe = folder + "/.write-probe-" + std::to_string(random());
  return OpenFile(probe, GENERIC_WRITE, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE) != nullptr;
}

bool MakeFolders(const std::string& folder, mode_t mode) {
  const DWORD attributes = Attributes(folder);
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string parent = ParentFolder(folder);
  if (parent != folder && !MakeFolders(parent, mode)) return false;
  if (MakeFolder(folder, mode)) return true;
  // Another process may have made it in the meantime.
  return GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(folder);
}

bool WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
  UniqueHandle file = OpenFile(path, GENERIC_WRITE, CREATE_NEW, 0, mode);
  if (!file) return false;
  const bool written = WriteAll(file.get(), bytes) && FlushFileBuffers(file.get());
  const bool closed = CloseHandle(file.release()) != 0;
  if (written && closed) return true;
  DeleteFileW(Wide(path).c_str());
  return false;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueHandle file = OpenFile(path, GENERIC_READ, OPEN_EXISTING);
  LARGE_INTEGER size{};
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS.
  if (!file || GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size)) {
    return std::nullopt;
  }
  // One byte more than the file holds, so the read that finds its end has
  // room and the buffer never moves for a file that kept its size.
  std::string content(static_cast<size_t>(size.QuadPart) + 1, '\0');
  size_t filled = 0;
  bool complete = false;
  for (;;) {
    if (filled == content.size()) {
      // A file that grew since its size was taken: read on in larger steps
      // (this once a copy may be left behind).
      content.resize(content.size() * 2 + 4096);
    }
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(content.size() - filled, 1 << 30));
    DWORD count = 0;
    if (!ReadFile(file.get(), content.data() + filled, wanted, &count, nullptr)) break;
    if (count == 0) {
      complete = true;
      break;
    }
    filled += count;
  }
  content.resize(filled);
  if (!complete) {
    OPENSSL_cleanse(content.data(), content.size());
    return std::nullopt;
  }
  return content;
}

bool IsRegularFile(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

std::optional<OthersAccess> AccessByOthers(const std::string& path) {
  PSID owner = nullptr;
  PACL access_list = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::wstring wide = Wide(path);
  if (GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &access_list, nullptr, &descriptor) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::unique_ptr<void, decltype(&LocalFree)> kept(descriptor, &LocalFree);
  // No access list at all lets everybody in.
  bool granted = access_list == nullptr;
  const KnownSid owner_rights(WinCreatorOwnerRightsSid);  // whoever owns the file
  const KnownSid system(WinLocalSystemSid);
  const KnownSid administrators(WinBuiltinAdministratorsSid);
  for (DWORD i = 0; access_list != nullptr && i < access_list->AceCount && !granted; ++i) {
    void* entry = nullptr;
    if (!GetAce(access_list, i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (allowed->Mask == 0 || EqualSid(sid, owner) || owner_rights.Is(sid) || system.Is(sid) ||
        administrators.Is(sid)) {
      continue;
    }
    granted = true;
  }
  return OthersAccess{
      granted,
      granted ? "its access list lets other accounts in" : "its access list lets only its owner in",
      "icacls \"" + path + "\" /inheritance:r /grant:r \"%USERNAME%:F\""};
}

std::optional<std::vector<std::string>> ListSubfolders(const std::string& folder) {
  WIN32_FIND_DATAW entry{};
  const HANDLE search = FindFirstFileW(Wide(folder + "/*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  do {
    const std::string name = Utf8Path(entry.cFileName);
    if (name == "." || name == "..") continue;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) names.push_back(name);
  } while (FindNextFileW(search, &entry));
  const bool listed = GetLastError() == ERROR_NO_MORE_FILES;
  FindClose(search);
  if (!listed) return std::nullopt;
  return names;
}

std::string MakeTemporaryFolder(const std::string& parent, const std::string& prefix) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  // As mkdtemp(): six random characters, another draw while the name is taken.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string folder = parent + "/" + prefix;
    for (int i = 0; i < 6; ++i) folder += kLetters[random() % (sizeof kLetters - 1)];
    if (MakeFolder(folder, 0700)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
}

bool RenameFolder(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when `to` exists.
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), 0) != 0;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(Wide(path)), ignored);
}

FileLock::FileLock(const std::string& path) {
  UniqueHandle file = OpenFile(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, 0, 0600);
  if (!file) return;
  OVERLAPPED whole_file{};
  locked_ =
      LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole_file) != 0;
  file_ = reinterpret_cast<std::intptr_t>(file.release());
}

FileLock::~FileLock() {
  // Closing the handle releases the lock.
  if (file_ != -1) CloseHandle(reinterpret_cast<HANDLE>(file_));
}

}  // namespace soft_seal
