#include "util/config_reader.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "util/text_utils.h"

namespace {

// The six C white-space bytes. Decided by value rather than with isspace(),
// whose answer for bytes 128-255 depends on the locale and on the sign of char.
bool IsWhiteSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string WithoutWhiteSpace(const char* piece) {
  std::string kept;
  for (const char* p = piece; *p != '\0'; ++p) {
    if (!IsWhiteSpaceByte(*p)) kept.push_back(*p);
  }
  return kept;
}

// The file's non-comment lines with every white-space byte removed. The file is
// read in pieces of at most 1023 bytes, so a longer line yields several lines.
std::vector<std::string> ReadKeptLines(const std::string& file_path) {
  std::vector<std::string> lines;
  std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(file_path.c_str(), "r"),
                                                     &std::fclose);
  if (!file) return lines;

  char piece[1024];
  while (std::fgets(piece, sizeof(piece), file.get()) != nullptr) {
    // A lone line break, or a last line of one byte, carries nothing to use.
    if (std::strlen(piece) < 2) continue;
    std::string line = WithoutWhiteSpace(piece);
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

std::string ReadConfigValue(const std::string& file_path, const std::string& key) {
  for (const std::string& line : ReadKeptLines(file_path)) {
    // Only the start of the line is compared: "PortNumber=7" answers "Port".
    if (!line.starts_with(key)) continue;
    std::vector<std::string> tokens = SplitString(line, "=");
    if (tokens.size() == 2) return tokens[1];
  }
  return "";
}

std::vector<std::string> ReadConfigKeys(const std::string& file_path) {
  std::vector<std::string> keys;
  for (const std::string& line : ReadKeptLines(file_path)) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos) keys.push_back(line.substr(0, equals));
  }
  return keys;
}
