// Reads one value from a small key=value text file ("TvRUVUrazar.conf",
// "plugin.ini"). The file is read anew on every call; nothing is cached.
#pragma once

#include <string>
#include <vector>

// Value of the first usable line whose start equals `key` byte for byte; ""
// when the file cannot be opened or no line yields a value.
std::string ReadConfigValue(const std::string& file_path, const std::string& key);

// The key of every usable line that holds a "=": the text before its first
// "=", white space removed, in file order. Empty when the file cannot be
// opened. Lets a caller notice a key it does not read, such as a misspelling.
std::vector<std::string> ReadConfigKeys(const std::string& file_path);
