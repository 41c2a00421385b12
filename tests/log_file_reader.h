// Reads a log file written by the server's logging back as lines, checking
// that every line has the layout's shape: priority, tab, local date and time
// with milliseconds, blank, message. Test code; one thread.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "util/logging.h"

// One line of the log file: its priority name and its message.
struct LogLine {
  std::string priority;
  std::string message;
  bool operator==(const LogLine&) const = default;
  friend void PrintTo(const LogLine& line, std::ostream* out) {
    *out << line.priority << " \"" << line.message << "\"";
  }
};

// Every line of the file; a line of another shape is a test failure.
// Lines the logging still holds in memory are written out first.
inline std::vector<LogLine> ReadLogFile(const std::filesystem::path& path) {
  FlushLog();
  static const std::regex kShape(R"(^([A-Z]+)\t\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (.*)$)");
  std::vector<LogLine> lines;
  std::ifstream file(path, std::ios::binary);
  std::string text;
  while (std::getline(file, text)) {
    std::smatch match;
    if (std::regex_match(text, match, kShape)) {
      lines.push_back({match[1], match[2]});
    } else {
      ADD_FAILURE() << "log line of unexpected shape: " << text;
    }
  }
  return lines;
}
