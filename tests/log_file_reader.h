// Reads a log file written by the server's logging back as lines, checking
// that every line has the layout's shape: priority, tab, local date and time
// with milliseconds, blank, message (and on Windows the CR of the line end).
// Test code; one thread.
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
#ifdef _WIN32
    // log4cpp opens its files in text mode, where a line ends with CR LF.
    if (text.empty() || text.back() != '\r') {
      ADD_FAILURE() << "log line without its CR: " << text;
      continue;
    }
    text.pop_back();
#endif
    std::smatch match;
    if (std::regex_match(text, match, kShape)) {
      lines.push_back({match[1], match[2]});
    } else {
      ADD_FAILURE() << "log line of unexpected shape: " << text;
    }
  }
  return lines;
}

// Lets the test remove the log file: the logging keeps its file open, and
// Windows removes no open file, so there the log moves to the null device.
inline void ReleaseLogFile() {
#ifdef _WIN32
  SetupLogging("NUL");
#endif
}
