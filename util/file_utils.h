// Path, environment and file helpers. They report failure only through their
// result (empty text, nothing appended, false or 0) and never throw.
// The operating-system calls behind them live in platform/.
#pragma once

#include <string>
#include <vector>

// Appends folder + "/" + name for every file called exactly `file_name`
// below `folder`, depth first in listing order. The folder is normalised
// first (backslashes to slashes, runs of slashes to one).
void FindFilesNamed(const std::string& folder, const std::string& file_name,
                    std::vector<std::string>* found);

// Value of the environment variable `name` (case counts), "" when unset.
std::string GetEnvValue(const std::string& name);

// True when the path exists (a folder counts).
bool FileExists(const std::string& path);

// Major linker version byte of a PE file (offset at 60, then +26); 0 when the
// path is null, the file cannot be read or is too short.
int ReadLinkerMajorVersion(const char* path);

// Folder of the loaded module called `module_file_name` (the running
// executable when no such module is loaded), ending with "/"; "" on failure.
std::string GetModuleFolder(const std::string& module_file_name);

// Private per-user folder `name` in the temporary folder, created when
// missing, ending with "/". Never a symlink or another user's folder.
std::string GetTempSubfolder(const std::string& name);
