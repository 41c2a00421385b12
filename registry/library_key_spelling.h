// The key a plugin.ini names its folder's provider library with, and the
// near misses of it an administrator may have written instead. Providers'
// installers write the key with this spelling, so the scan reads only it; a
// near miss is pointed out rather than read, so both kinds of file keep
// meaning what they meant. Pure; safe from any thread.
#pragma once

#include <string>
#include <vector>

// The plugin.ini key that names the library, compared from the start of a line.
inline constexpr char kLibraryKey[] = "PluinLib1";

// Those of `keys` (from util/config_reader.h, ReadConfigKeys) that look
// meant as kLibraryKey but are not read as it: "PluginLib1", "PluinLib" and
// "PluginLib" in any letter case, and kLibraryKey itself in another case.
std::vector<std::string> MisspelledLibraryKeys(const std::vector<std::string>& keys);

// The hint for `key` found in the plugin.ini at `ini_path`:
// "<ini_path>: <key>= is not read; the key is PluinLib1".
std::string MisspelledLibraryKeyHint(const std::string& ini_path, const std::string& key);
