// Path, environment and file helpers. They report failure only through their
// result (empty text, nothing appended, false or 0) and never throw.
// The operating-system calls behind them live in platform/. Safe to call from
// any thread, except that GetEnvValue must not race with changes to the
// environment.
#pragma once

#include <string>
#include <vector>

// Appends folder + "/" + name for every file called exactly `file_name`
// (case counts) below `folder`, depth first in listing order. The folder is
// normalised first (backslashes to slashes, runs of slashes to one). Symbolic
// links are never descended into, so a link to an ancestor cannot loop; a link
// with the wanted name is reported like a file. Folders that cannot be listed,
// and an empty `folder`, add nothing.
void FindFilesNamed(const std::string& folder, const std::string& file_name,
                    std::vector<std::string>* found);

// Value of the first environment entry "NAME=value" whose name is exactly
// `name` (case counts); "" when unset or when `name` is empty.
std::string GetEnvValue(const std::string& name);

// True when the path exists (a folder counts).
bool FileExists(const std::string& path);

// Major linker version byte of a PE file (offset at 60, then +26); 0 when the
// path is null, the file cannot be read or is too short.
int ReadLinkerMajorVersion(const char* path);

// True when the file's first two bytes are "MZ", the mark of a PE file (a
// Windows executable or library); false for anything else, including files
// that cannot be read.
bool IsPeFile(const std::string& path);

// `path` up to and including its last separator of the system's paths
// (platform::kPathSeparator: "/", or "\\" on Windows, where a "/" does not
// count); "" when it has none.
std::string PathFolder(const std::string& path);

// Folder of the loaded module called `module_file_name` (the running
// executable when no such module is loaded), ending with the separator; ""
// on failure.
std::string GetModuleFolder(const std::string& module_file_name);

// Private folder `name` in the temporary folder ($TMPDIR when absolute, else
// /tmp; %TEMP% on Windows), created with owner-only access when missing,
// ending with the separator. What
// already exists there is used only when it is a real folder of this user:
// never a symbolic link, a file or another user's folder. Otherwise the
// folder `name`-<numeric user id> beside it is used, checked the same way.
// Returns "" when neither is usable; callers treat "" as "no folder".
std::string GetTempSubfolder(const std::string& name);

// The folders GetTempSubfolder tries for `name`, in its order, without a
// trailing separator: `name` in the temporary folder, then `name`-<user id>.
std::vector<std::string> TempSubfolderCandidates(const std::string& name);
