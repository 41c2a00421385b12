// A LogCallback for tests whose lines come from several threads: the lines
// are kept in one process-wide list under a lock. A test clears it first.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

class SharedLog {
 public:
  static void Callback(int, std::string text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().push_back(std::move(text));
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().clear();
  }
  static std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines();
  }
  static size_t Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(Mutex());
    return static_cast<size_t>(std::count(Lines().begin(), Lines().end(), text));
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
};
