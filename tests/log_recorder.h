// Captures what the adapters and the registry send to their LogCallback, for
// tests. LogCallback is a plain function address, so the lines are kept in
// one process-wide list: a test clears it first (LogRecorder::Clear()) and
// installs LogRecorder::Callback. Tests run one at a time; not thread-safe.
#pragma once

#include <ostream>
#include <string>
#include <vector>

class LogRecorder {
 public:
  struct Line {
    int level;
    std::string text;
    bool operator==(const Line&) const = default;
    friend void PrintTo(const Line& line, std::ostream* out) {
      *out << "{" << line.level << ", \"" << line.text << "\"}";
    }
  };

  static void Callback(int level, std::string text) { Lines().push_back({level, std::move(text)}); }
  static std::vector<Line>& Lines() {
    static std::vector<Line> lines;
    return lines;
  }
  static void Clear() { Lines().clear(); }

  // The texts alone, in order.
  static std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }
};
