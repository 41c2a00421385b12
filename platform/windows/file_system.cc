// Windows implementation of platform/file_system.h.
//
// Paths come in as UTF-8 and go to the ...W functions as UTF-16; paths given
// back use backslashes, and folders end with one. "/" in a given path is
// taken as the system takes it, as a backslash.
//
// What the POSIX contract calls a symbolic link is any reparse point here
// (symbolic links and junctions alike): opens that refuse links open with
// FILE_FLAG_OPEN_REPARSE_POINT and refuse what has that attribute. What it
// calls permissions maps onto access control lists: permissions that grant
// nothing to group and others (0600, 0400) make a new file private (see
// PrivateSecurity), other permissions let it inherit its folder's entries.
// "The user the process runs as" is the token's user, or the owner the token
// gives new objects (Administrators for an elevated administrator).
#include "platform/file_system.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <psapi.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/dynamic_library.h"
#include "platform/windows/file_security.h"
#include "platform/windows/user_number.h"
#include "platform/windows/wide_text.h"

namespace platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The longest path the crash hook converts; its buffer lives on the stack.
constexpr size_t kMaxCrashPathUnits = 4096;

// Rights that let an account take an object away or give itself any right.
constexpr ACCESS_MASK kReplaceRights = DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL;
// Rights that let an account change a file's bytes.
constexpr ACCESS_MASK kFileWriteRights =
    kReplaceRights | FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE;
// The folder that holds a code file must not take new entries from others
// either: the loader looks there first for the DLLs the file imports, so a
// DLL planted beside it would be loaded.
constexpr ACCESS_MASK kOwnFolderWriteRights = kFileWriteRights | FILE_DELETE_CHILD;
// Above that folder, only taking an entry away or renaming it (FILE_DELETE_CHILD)
// can change what the checked path names. Adding entries cannot, as in a
// POSIX folder with the sticky bit: the root of a Windows drive lets every
// user add folders, and the entries are checked themselves.
constexpr ACCESS_MASK kFolderWriteRights = kReplaceRights | FILE_DELETE_CHILD;

// Closes a handle at the end of a scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// The system's description of error `code`, never empty.
std::string ErrorDescription(DWORD code) {
  const std::string text = SystemErrorText(static_cast<int>(code));
  return text.empty() ? "error " + std::to_string(code) : text;
}

// The errno value that tells the caller of a descriptor-returning open why
// it failed.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    default:
      return EIO;
  }
}

bool IsNotFound(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
         error == ERROR_INVALID_NAME || error == ERROR_DIRECTORY || error == ERROR_BAD_NETPATH;
}

// Opens what `path` names, links followed, for looking at it only.
HANDLE OpenForQuery(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The same without following a reparse point at the end of `path`.
HANDLE OpenItselfForQuery(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// `path` without the "\\?\" prefix of long paths: "\\?\C:\x" is "C:\x" and
// "\\?\UNC\server\share" is "\\server\share".
std::wstring WithoutLongPathPrefix(std::wstring path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The full path of the open file, every link and "." or ".." resolved, the
// drive-letter form; empty with `*error` set when the system cannot tell.
std::wstring FinalPath(HANDLE file, DWORD* error) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(
        file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      *error = GetLastError();
      return L"";
    }
    if (length < path.size()) {
      path.resize(length);
      return WithoutLongPathPrefix(std::move(path));
    }
    path.resize(length);  // the size it needs, its terminating zero included
  }
}

// A module's full path; empty when the system cannot tell.
std::wstring ModulePath(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return L"";
    // A result that fills the buffer may have been cut short.
    if (length < path.size()) {
      path.resize(length);
      return WithoutLongPathPrefix(std::move(path));
    }
    if (path.size() >= 32768) return L"";
    path.resize(path.size() * 2);
  }
}

// How long the root of the absolute `path` is: "C:\" or "\\server\share\".
size_t RootLength(const std::wstring& path) {
  if (path.rfind(L"\\\\", 0) == 0) {
    const size_t server_end = path.find(L'\\', 2);
    const size_t share_end =
        server_end == std::wstring::npos ? server_end : path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? path.size() : share_end + 1;
  }
  return std::min<size_t>(path.size(), 3);
}

// The folder holding `path` (absolute, resolved); the root for the root.
std::wstring ParentFolder(const std::wstring& path) {
  const size_t root = RootLength(path);
  const size_t separator = path.rfind(L'\\');
  if (separator == std::wstring::npos || separator < root) return path.substr(0, root);
  return path.substr(0, separator);
}

CodeFileTrust Untrusted(std::string reason) { return CodeFileTrust{false, "", std::move(reason)}; }

// Why the folder `folder` (absolute, resolved) could let someone else change
// what lies below it; "" when it cannot. `holds_file`: the folder that holds
// the code file itself.
std::string FolderProblem(const std::wstring& folder, bool holds_file) {
  const std::string name = "folder " + Narrow(folder);
  const ScopedHandle handle(OpenItselfForQuery(folder, READ_CONTROL | FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
    return name + " cannot be examined: " + ErrorDescription(GetLastError());
  }
  // The resolved path had no links; one now means it was changed meanwhile.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return name + " is not a folder";
  }
  const FileSecurity security(handle.get());
  if (!security.read()) return name + " cannot be examined: " + ErrorDescription(security.error());
  if (!IsTrustedAccount(security.owner())) {
    return name + " is owned by " + AccountName(security.owner());
  }
  if (const PSID writer =
          security.OtherAccountAllowed(holds_file ? kOwnFolderWriteRights : kFolderWriteRights)) {
    return name + " is writable by " + AccountName(writer);
  }
  return "";
}

// What an opened file turned out to be, for the opens that look before they
// use it. Told without allocating (the crash hook opens files too).
enum class Opened { kUsable, kLink, kNotRegular, kOtherOwner, kSeveralNames, kUnreadable };

// Looks at the file `handle` opened without following a reparse point.
// `own` asks for a file of this user with one name, which nobody else can
// have put in its place.
Opened LookAtOpened(HANDLE handle, bool own, BY_HANDLE_FILE_INFORMATION* info) {
  // A device name ("NUL", "CON") in the path opens a device, not a file.
  if (GetFileType(handle) != FILE_TYPE_DISK) return Opened::kNotRegular;
  if (!GetFileInformationByHandle(handle, info)) return Opened::kUnreadable;
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return Opened::kLink;
  if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Opened::kNotRegular;
  if (!own) return Opened::kUsable;
  const FileSecurity security(handle);
  if (!security.read()) return Opened::kUnreadable;
  if (!IsOwnAccount(security.owner())) return Opened::kOtherOwner;
  if (info->nNumberOfLinks != 1) return Opened::kSeveralNames;
  return Opened::kUsable;
}

bool EmptyFile(HANDLE handle) {
  LARGE_INTEGER start{};
  return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

// The descriptor of the runtime library for `handle`, which it then owns;
// -1, with the handle closed, when it has no room for another.
int DescriptorOf(HANDLE handle, int flags) {
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (descriptor < 0) CloseHandle(handle);
  return descriptor;
}

// Whether `permissions` grant nothing beyond the owner, which makes a new
// file private.
bool OwnerOnly(unsigned permissions) { return (permissions & 077) == 0; }

// Security attributes for a new file: private, or inheriting the folder's
// entries; never inheritable handles.
class NewFileSecurity {
 public:
  explicit NewFileSecurity(unsigned permissions)
      : private_(/*folder=*/false), owner_only_(OwnerOnly(permissions)) {}
  SECURITY_ATTRIBUTES* attributes() { return owner_only_ ? private_.attributes() : &inherited_; }

 private:
  PrivateSecurity private_;
  SECURITY_ATTRIBUTES inherited_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  bool owner_only_;
};

// Opens `path` without following a reparse point at its end. Null
// `security` (a private descriptor that could not be built) opens nothing.
HANDLE OpenItself(const wchar_t* path, DWORD access, DWORD disposition,
                  SECURITY_ATTRIBUTES* security) {
  if (security == nullptr) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, kShareAll, security, disposition,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// An open that failed with `error`, as CheckedFile tells it. A folder cannot
// be opened as a file at all; what the path names then tells why.
CheckedFile RefusedOpen(const std::wstring& path, DWORD error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return CheckedFile{-1, "it is a symbolic link"};
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return CheckedFile{-1, "it is not a regular file"};
    }
  }
  return CheckedFile{-1, ErrorDescription(error)};
}

// Opens `path` without following a reparse point, and keeps it only when
// LookAtOpened finds nothing against it; emptied then unless `keep`.
CheckedFile OpenChecked(const std::string& path, DWORD access, DWORD disposition,
                        SECURITY_ATTRIBUTES* security, bool own, bool keep, int descriptor_flags) {
  const std::wstring wide = Widen(path);
  ScopedHandle handle(OpenItself(wide.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                 disposition, security));
  if (!handle.valid()) return RefusedOpen(wide, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  switch (LookAtOpened(handle.get(), own, &info)) {
    case Opened::kUsable:
      break;
    case Opened::kLink:
      return CheckedFile{-1, "it is a symbolic link"};
    case Opened::kNotRegular:
      return CheckedFile{-1, "it is not a regular file"};
    case Opened::kOtherOwner: {
      const FileSecurity owner(handle.get());
      return CheckedFile{-1, "it is owned by " + AccountName(owner.owner())};
    }
    case Opened::kSeveralNames:
      return CheckedFile{-1, "it has " + std::to_string(info.nNumberOfLinks) + " names"};
    case Opened::kUnreadable:
      return CheckedFile{-1, ErrorDescription(GetLastError())};
  }
  // Emptied only now: the open itself must not cut a file that is not ours.
  if (!keep && !EmptyFile(handle.get())) return CheckedFile{-1, ErrorDescription(GetLastError())};
  const int descriptor = DescriptorOf(handle.release(), descriptor_flags);
  if (descriptor < 0) return CheckedFile{-1, "no descriptor is free"};
  return CheckedFile{descriptor, ""};
}

// The rights `permissions` leave to accounts other than the owner, SYSTEM
// and Administrators: their group and others bits, as one set.
ACCESS_MASK RightsOfOthers(unsigned permissions) {
  ACCESS_MASK rights = 0;
  if ((permissions & 044) != 0) rights |= FILE_GENERIC_READ;
  if ((permissions & 022) != 0) rights |= FILE_GENERIC_WRITE | DELETE;
  if ((permissions & 011) != 0) rights |= FILE_GENERIC_EXECUTE;
  return rights;
}

// The process environment in UTF-8, as one thread last read it.
struct EnvironmentSnapshot {
  std::wstring block;  // the system's block it was made from
  std::vector<std::string> entries;
  std::vector<const char*> pointers;  // into `entries`, ending with null
};

// The system's environment block, up to its final empty entry.
std::wstring EnvironmentBlock() {
  std::wstring block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return block;
  const wchar_t* end = strings;
  while (*end != L'\0') end += std::wcslen(end) + 1;
  block.assign(strings, static_cast<size_t>(end - strings));
  FreeEnvironmentStringsW(strings);
  return block;
}

}  // namespace

bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::wstring pattern = Widen(folder);
  if (pattern.empty()) return false;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE listing = FindFirstFileW(pattern.c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) {
    // Only a drive's root can be a folder without even "." in it.
    return GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  do {
    const bool is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    entries->push_back(FolderEntry{Narrow(found.cFileName), is_folder});
  } while (FindNextFileW(listing, &found));
  FindClose(listing);
  return true;
}

bool PathExists(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return false;
  const ScopedHandle target(OpenForQuery(wide, 0));
  if (target.valid()) return true;
  // Something that cannot be opened, even for no access (a file the system
  // keeps to itself), still exists; a link whose target is missing does not.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

std::string FileIdentity(const std::string& path) {
  const ScopedHandle file(OpenForQuery(Widen(path), 0));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return "";
  const uint64_t index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  const uint64_t size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  const uint64_t written =
      uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  return std::to_string(info.dwVolumeSerialNumber) + ":" + std::to_string(index) + ":" +
         std::to_string(size) + ":" + std::to_string(written);
}

// Windows form of the check: the file and every folder above it up to the
// drive's root must be owned by Administrators, SYSTEM, TrustedInstaller or
// the account the process runs as, and no other account may be allowed to
// change them (kFileWriteRights, kOwnFolderWriteRights, kFolderWriteRights
// above). Reasons name accounts as the system does ("folder C:\x is
// writable by Everyone").
CodeFileTrust CheckTrustedCodeFile(const std::string& path) {
  const std::wstring wide = Widen(path);
  if (wide.empty()) return Untrusted("no such file");
  const ScopedHandle file(OpenForQuery(wide, READ_CONTROL | FILE_READ_ATTRIBUTES));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (IsNotFound(error)) return Untrusted("no such file");
    return Untrusted("the path cannot be resolved: " + ErrorDescription(error));
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return Untrusted("not a regular file");
  }
  DWORD error = ERROR_SUCCESS;
  const std::wstring resolved = FinalPath(file.get(), &error);
  if (resolved.empty()) return Untrusted("the path cannot be resolved: " + ErrorDescription(error));
  const FileSecurity security(file.get());
  if (!security.read()) {
    return Untrusted("file cannot be examined: " + ErrorDescription(security.error()));
  }
  if (!IsTrustedAccount(security.owner())) {
    return Untrusted("file is owned by " + AccountName(security.owner()));
  }
  if (const PSID writer = security.OtherAccountAllowed(kFileWriteRights)) {
    return Untrusted("file is writable by " + AccountName(writer));
  }
  const size_t root = RootLength(resolved);
  bool holds_file = true;
  for (std::wstring folder = ParentFolder(resolved);; folder = ParentFolder(folder)) {
    std::string problem = FolderProblem(folder, holds_file);
    if (!problem.empty()) return Untrusted(std::move(problem));
    if (folder.size() <= root) break;
    holds_file = false;
  }
  return CodeFileTrust{true, Narrow(resolved), ""};
}

std::string ExecutablePath() { return Narrow(ModulePath(nullptr)); }

std::string LoadedModulePath(const std::string& file_name) {
  if (file_name.empty()) return "";
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  for (;;) {
    const DWORD room = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModules(GetCurrentProcess(), modules.data(), room, &needed)) return "";
    if (needed <= room) break;
    modules.resize(needed / sizeof(HMODULE));
  }
  modules.resize(needed / sizeof(HMODULE));
  // The list is in load order, the executable first.
  for (const HMODULE module : modules) {
    const std::string path = Narrow(ModulePath(module));
    const size_t separator = path.find_last_of("\\/");
    if (path.compare(separator == std::string::npos ? 0 : separator + 1, std::string::npos,
                     file_name) == 0) {
      return path;
    }
  }
  return "";
}

// Windows form: the folder GetTempPathW names (TMP, TEMP, the profile's
// own), ending with "\".
std::string TempFolder() {
  wchar_t folder[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
  if (length == 0 || length > MAX_PATH) return "";
  std::string text = Narrow(std::wstring(folder, length));
  if (!text.empty() && text.back() != '\\') text += '\\';
  return text;
}

// Windows form: the new folder's owner is the account the process runs as,
// and only it, SYSTEM and Administrators have access (PrivateSecurity).
bool CreatePrivateFolder(const std::string& path) {
  PrivateSecurity security(/*folder=*/true);
  return security.attributes() != nullptr &&
         CreateDirectoryW(Widen(path).c_str(), security.attributes());
}

bool IsFolderOwnedByCurrentUser(const std::string& path) {
  const ScopedHandle folder(OpenItselfForQuery(Widen(path), READ_CONTROL | FILE_READ_ATTRIBUTES));
  BY_HANDLE_FILE_INFORMATION info;
  if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return false;
  }
  const FileSecurity security(folder.get());
  return security.read() && IsOwnAccount(security.owner());
}

// Windows form: the user's relative id (platform/windows/user_number.h); 0
// when the system does not tell.
unsigned long CurrentUserId() { return UserNumberOfProcess(GetCurrentProcess()).value_or(0); }

// Windows form: the system's environment block in UTF-8, without the
// entries whose names start with "=" (the current folders of drives), in
// the system's order. Each thread keeps its own copy, made anew when the
// environment has changed since that thread's last call.
const char* const* EnvironmentEntries() {
  thread_local EnvironmentSnapshot snapshot;
  std::wstring block = EnvironmentBlock();
  if (snapshot.pointers.empty() || block != snapshot.block) {
    snapshot.entries.clear();
    for (size_t start = 0; start < block.size();) {
      const size_t end = block.find(L'\0', start);
      const size_t stop = end == std::wstring::npos ? block.size() : end;
      if (block[start] != L'=')
        snapshot.entries.push_back(Narrow(block.substr(start, stop - start)));
      start = stop + 1;
    }
    snapshot.pointers.clear();
    for (const std::string& entry : snapshot.entries) snapshot.pointers.push_back(entry.c_str());
    snapshot.pointers.push_back(nullptr);
    snapshot.block = std::move(block);
  }
  return snapshot.pointers.data();
}

int OpenForWritingNoFollow(const char* path, unsigned permissions, bool append) {
  wchar_t wide[kMaxCrashPathUnits];
  if (!WidenInto(path, wide, kMaxCrashPathUnits)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  NewFileSecurity security(permissions);
  const HANDLE handle = OpenItself(wide, append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE,
                                   OPEN_ALWAYS, security.attributes());
  if (handle == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const Opened opened = LookAtOpened(handle, /*own=*/false, &info);
  if (opened != Opened::kUsable || (!append && !EmptyFile(handle))) {
    errno = opened == Opened::kLink ? ELOOP : opened == Opened::kNotRegular ? EISDIR : EIO;
    CloseHandle(handle);
    return -1;
  }
  return DescriptorOf(handle, _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0));
}

void CloseFile(int descriptor) { _close(descriptor); }

bool CanOpenForAppending(const std::string& path, unsigned permissions) {
  NewFileSecurity security(permissions);
  if (security.attributes() == nullptr) return false;
  const ScopedHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                      kShareAll, security.attributes(), OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid();
}

// Windows form: the accounts other than the owner, SYSTEM and Administrators
// keep only what the group and others bits of `permissions` grant (read,
// write, execute, taken together); the entries are then the file's own,
// no longer inherited from its folder. A file without an access control list
// gets one that keeps the owner's full access.
bool NarrowPermissions(int descriptor, unsigned permissions) {
  const HANDLE opened = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  if (opened == INVALID_HANDLE_VALUE) return false;
  // The descriptor's handle may lack the right to change the list.
  const ScopedHandle file(ReOpenFile(opened, READ_CONTROL | WRITE_DAC, kShareAll, 0));
  if (!file.valid()) return false;
  const FileSecurity security(file.get());
  if (!security.read() || !IsOwnAccount(security.owner())) return false;
  const ACCESS_MASK others_keep = RightsOfOthers(permissions);

  // A copy of the list in which the entries that allow other accounts keep
  // only `others_keep`, and none is inherited any more.
  const PACL old_list = security.dacl();
  ACL_SIZE_INFORMATION size{};
  if (old_list != nullptr && !GetAclInformation(old_list, &size, sizeof size, AclSizeInformation)) {
    return false;
  }
  std::vector<unsigned char> bytes(sizeof(ACL) + size.AclBytesInUse +
                                   2 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE));
  const PACL new_list = reinterpret_cast<PACL>(bytes.data());
  if (!InitializeAcl(new_list, static_cast<DWORD>(bytes.size()), ACL_REVISION)) return false;
  bool narrowed = old_list == nullptr;
  if (old_list == nullptr &&
      (!AddAccessAllowedAce(new_list, ACL_REVISION, FILE_ALL_ACCESS, security.owner()) ||
       (others_keep != 0 &&
        !AddAccessAllowedAce(new_list, ACL_REVISION, others_keep, ProcessAccounts().everyone)))) {
    return false;
  }
  for (DWORD index = 0; old_list != nullptr && index < old_list->AceCount; ++index) {
    ACE_HEADER* entry = nullptr;
    if (!GetAce(old_list, index, reinterpret_cast<void**>(&entry)) ||
        !AddAce(new_list, ACL_REVISION, MAXDWORD, entry, entry->AceSize) ||
        !GetAce(new_list, new_list->AceCount - 1, reinterpret_cast<void**>(&entry))) {
      return false;
    }
    entry->AceFlags &= ~INHERITED_ACE;
    if (entry->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(entry);
    const PSID sid = &allowed->SidStart;
    if (IsTrustedAccount(sid) || IsOwnAccount(sid) || (allowed->Mask & ~others_keep) == 0) continue;
    narrowed = true;
    allowed->Mask &= others_keep;
    if (allowed->Mask == 0 && !DeleteAce(new_list, new_list->AceCount - 1)) return false;
  }
  if (!narrowed) return true;
  return SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, new_list, nullptr) == ERROR_SUCCESS;
}

bool WritesLineEndsAsCrLf(int descriptor) {
  // The runtime library tells a descriptor's mode only by setting a new one;
  // the old mode is put back at once.
  const int mode = _setmode(descriptor, _O_TEXT);
  if (mode != -1 && mode != _O_TEXT) _setmode(descriptor, mode);
  return mode == _O_TEXT;
}

CheckedFile OpenOwnFileForWriting(const std::string& path, unsigned permissions, bool append) {
  NewFileSecurity security(permissions);
  return OpenChecked(path, append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE, OPEN_ALWAYS,
                     security.attributes(), /*own=*/true, /*keep=*/append,
                     _O_WRONLY | _O_BINARY | (append ? _O_APPEND : 0));
}

CheckedFile OpenRegularFileForReading(const std::string& path) {
  SECURITY_ATTRIBUTES not_inherited{sizeof not_inherited, nullptr, FALSE};
  return OpenChecked(path, GENERIC_READ, OPEN_EXISTING, &not_inherited, /*own=*/false,
                     /*keep=*/true, _O_RDONLY | _O_BINARY);
}

bool WriteWhole(int descriptor, const std::string& bytes) {
  for (std::size_t written = 0; written < bytes.size();) {
    const unsigned chunk =
        static_cast<unsigned>(std::min<std::size_t>(bytes.size() - written, INT_MAX));
    const int count = _write(descriptor, bytes.data() + written, chunk);
    if (count <= 0) return false;
    written += static_cast<std::size_t>(count);
  }
  return true;
}

bool ReadToEnd(int descriptor, std::string* bytes) {
  char buffer[4096];
  for (;;) {
    const int count = _read(descriptor, buffer, sizeof buffer);
    if (count < 0) return false;
    if (count == 0) return true;
    bytes->append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace platform
