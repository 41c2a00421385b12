// Reads one value from a small key=value text file ("TvRUVUrazar.conf",
// "plugin.ini"). The file is read anew on every call; nothing is cached.
#pragma once

#include <string>

// Value of the first usable line whose start equals `key` byte for byte; ""
// when the file cannot be opened or no line yields a value.
std::string ReadConfigValue(const std::string& file_path, const std::string& key);
