// The operating system's files and folders, as the rest of the server needs
// them: folder listings, existence tests, whether a file may be loaded as
// code, where the executable and loaded modules live, the private temporary
// folders, and opening files for writing without being redirected by a
// symbolic link planted in a shared folder.
//
// Each platform has one implementation file (platform/posix/file_system.cc,
// platform/windows/file_system.cc, which tells how POSIX terms map there);
// nothing outside it makes these system calls. Functions keep no state and are
// safe to call from any thread, except where a contract says otherwise.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The separator of the system's own paths: what folders handed out here end
// with, and what a program's folder is cut at. Windows accepts "/" as well.
// kProgramSuffix ends the file name of a program ("" on POSIX).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr char kProgramSuffix[] = ".exe";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr char kProgramSuffix[] = "";
#endif

// One entry of a folder listing. `is_folder` describes the entry itself, not
// what it points to: a symbolic link to a folder is not a folder here, so
// walks that descend only into folders never follow a link into a loop.
struct FolderEntry {
  std::string name;
  bool is_folder = false;
};

// Replaces `*entries` with every entry of `folder` in the order the system
// lists them, "." and ".." included. Returns false, leaving `*entries` empty,
// when the folder cannot be opened.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// True when `path` exists (any kind of file, folder included; a symbolic link
// counts when its target exists). Never fails otherwise.
bool PathExists(const std::string& path);

// A text that changes whenever the file at `path` is replaced or written
// (device, file number, size and modification time); "" when it cannot be
// read. Only compared with an earlier value of the same path.
std::string FileIdentity(const std::string& path);

// What CheckTrustedCodeFile found out about one file.
struct CodeFileTrust {
  bool trusted = false;
  // The file's absolute path with every symbolic link, "." and ".." resolved;
  // set only when trusted. Loading this path, not the one given, loads the
  // very file that was checked: nobody but root and this process's user can
  // change what it names.
  std::string resolved_path;
  // Why the file is not trusted, such as "no such file", "not a regular
  // file", "file is owned by uid 1001" or "folder /srv/x is writable by
  // others"; "" when trusted.
  std::string reason;
};

// Whether the file at `path` may be loaded as code into this process: no
// other user can have put it there or changed it. The path is resolved first;
// then the file must be a regular file, and it and every folder above it up
// to "/" must be owned by root or by the user the process runs as (the
// effective id) and writable by neither group nor others. A folder with the
// sticky bit (such as /tmp) may be writable by others: its entries can then
// be renamed or removed only by their owners, and the entries themselves are
// checked. Access control lists are not examined.
// On Windows the file and every folder above it up to the drive's root must
// be owned by Administrators, SYSTEM, TrustedInstaller or the process's user,
// and their access control lists may let no other account change them
// ("folder C:\srv\x is writable by Everyone").
CodeFileTrust CheckTrustedCodeFile(const std::string& path);

// Full path of the running executable; "" when the system cannot tell.
std::string ExecutablePath();

// Full path of the loaded module (shared library) whose file name is exactly
// `file_name` (the last path component, case counting); the first such
// module in load order wins. "" when none is loaded or `file_name` is empty.
std::string LoadedModulePath(const std::string& file_name);

// The user's temporary folder, ending with "/": $TMPDIR when it is set to an
// absolute path, else "/tmp/". On Windows the folder GetTempPathW names,
// ending with "\". Read anew on every call.
std::string TempFolder();

// Creates the folder `path` (one level) readable, writable and searchable by
// its owner only (on Windows: by its owner, SYSTEM and Administrators). Returns false when it was not created, including when
// something already exists at `path`; the caller checks what is there.
bool CreatePrivateFolder(const std::string& path);

// True when `path` itself (a symbolic link is not followed) is a folder owned
// by the user the process runs as. False for links, other kinds of files,
// other owners and paths that do not exist.
bool IsFolderOwnedByCurrentUser(const std::string& path);

// Numeric id of the user the process runs as (the effective id, the one that
// owns the folders and files the process creates; on Windows the relative id
// of the user's SID, platform/windows/user_number.h).
unsigned long CurrentUserId();

// The process environment: entries "NAME=value" in the runtime library's
// order, ending with a null pointer. Borrowed: valid until the environment is
// changed; the caller must not modify or free it.
const char* const* EnvironmentEntries();

// Opens `path` for writing, creating it with `permissions` (e.g. 0600, less
// the process's umask) when missing. `append` adds to an existing file,
// otherwise the file is emptied. A symbolic link at `path` makes the open fail
// instead of writing through it; the descriptor is not inherited by child
// processes. Returns the file descriptor, which the caller owns and releases
// with CloseFile, or -1 on failure (errno tells why). Async-signal-safe, so the
// crash handler may call it.
int OpenForWritingNoFollow(const char* path, unsigned permissions, bool append);

// Releases a descriptor from OpenForWritingNoFollow, OpenOwnFileForWriting
// or OpenRegularFileForReading. Async-signal-safe.
void CloseFile(int descriptor);

// Whether `path` can be opened for reading and appending, creating it with
// `permissions` (less the process's umask) when missing; the file is closed
// again at once. A symbolic link is followed.
bool CanOpenForAppending(const std::string& path, unsigned permissions);

// Takes away from the open file `descriptor` every access right that
// `permissions` (e.g. 0600) does not grant, when the file belongs to the user
// the process runs as; no right is added. False when the file is another
// user's or could not be changed.
bool NarrowPermissions(int descriptor, unsigned permissions);

// True when a write to `descriptor` puts every "\n" into the file as CR LF:
// a descriptor in text mode on Windows, the runtime library's default for
// files opened with open() (log4cpp's are). Always false on POSIX.
bool WritesLineEndsAsCrLf(int descriptor);

// A file opened with the care a folder that other users share needs, from
// OpenOwnFileForWriting or OpenRegularFileForReading.
struct CheckedFile {
  // The open file, which the caller owns and releases with CloseFile; -1
  // when the file was refused.
  int descriptor = -1;
  // Why it was refused, such as "it is a symbolic link", "it is not a regular
  // file", "it is owned by uid 1001", "it has 2 names" or the system's text;
  // "" when it is open.
  std::string refusal;
};

// Opens `path` for writing where another user may have put something in its
// place first, creating it with `permissions` (less the umask) when missing.
// A symbolic link is refused, never followed; a FIFO or a device never makes
// the open wait. What was opened is used only when it is a regular file with
// one name (no hard link to a file elsewhere) that belongs to the user the
// process runs as; only then is it emptied, unless `append`. The descriptor
// is not inherited by child processes.
CheckedFile OpenOwnFileForWriting(const std::string& path, unsigned permissions, bool append);

// Opens `path` for reading with the same care: a symbolic link is refused, a
// FIFO or a device never makes the open wait, and anything but a regular file
// is refused. Any owner's file is read (an administrator reads a service's).
CheckedFile OpenRegularFileForReading(const std::string& path);

// Writes all of `bytes` to `descriptor`; false when the system refused some.
bool WriteWhole(int descriptor, const std::string& bytes);

// Appends what is left to read of `descriptor` to `*bytes`; false on a read
// error (what was read before it stays appended).
bool ReadToEnd(int descriptor, std::string* bytes);

}  // namespace platform
