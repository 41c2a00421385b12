#include "util/logging.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/RollingFileAppender.hh>
#include <memory>
#include <stdexcept>

#include "util/console.h"
#include "util/escaping_layout.h"
#include "util/file_utils.h"

namespace {

constexpr char kLogFileName[] = "TvRUVUrazar.log";
constexpr char kTempSubfolderName[] = "TvRUVUrazar";
constexpr char kCategoryName[] = "q4rframe";
constexpr char kAppenderName[] = "q4r";
constexpr char kConversionPattern[] = "%p\t%d{%Y-%m-%d %H:%M:%S,%l} %m\n";
constexpr size_t kMaxFileSize = 10485760;
constexpr unsigned int kMaxBackupIndex = 1;
constexpr mode_t kFileMode = 0644;

// Set when SetupLogging starts and never cleared: the category lives until
// process exit. Everything that logs tests it first, so messages produced
// before the log file is known are dropped.
std::atomic<log4cpp::Category*> g_category{nullptr};

void ShutDownLogging() { log4cpp::Category::shutdown(); }

void LogWithPriority(log4cpp::Priority::Value priority, const char* format, va_list args) {
  log4cpp::Category* category = g_category.load(std::memory_order_acquire);
  if (category != nullptr) category->logva(priority, format, args);
}

// Opens the file for reading and appending, creating it when missing, and
// closes it again: the cheapest honest test that the log can be written there.
bool CanOpenForAppend(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "a+");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

log4cpp::Priority::Value PriorityOfLevel(int level) {
  switch (level) {
    case 0:
      return log4cpp::Priority::ERROR;
    case 1:
      return log4cpp::Priority::WARN;
    case 3:
      return log4cpp::Priority::DEBUG;
    default:
      return log4cpp::Priority::INFO;
  }
}

}  // namespace

std::string ChooseLogPath(const std::string& log_folder, const std::string& program_folder) {
  std::string path;
  if (!log_folder.empty()) {
    // A folder given on the command line is used as it is: not created, not tested.
    path = log_folder.back() == '/' ? log_folder + kLogFileName : log_folder + "/" + kLogFileName;
  } else {
    path = program_folder + kLogFileName;
    if (!CanOpenForAppend(path)) {
      // Without a safe temporary folder the program folder stays; the log
      // then simply receives nothing.
      const std::string temp_folder = GetTempSubfolder(kTempSubfolderName);
      if (!temp_folder.empty()) {
        path = temp_folder + kLogFileName;
        CanOpenForAppend(path);
      }
    }
  }
  PrintLine("LogConf: " + path);
  return path;
}

void SetupLogging(const std::string& log_path) {
  log4cpp::Category* category = g_category.load(std::memory_order_acquire);
  if (category == nullptr) {
    category = &log4cpp::Category::getInstance(kCategoryName);
    category->setAdditivity(false);
    // Closes the log file when the process ends.
    std::atexit(&ShutDownLogging);
    g_category.store(category, std::memory_order_release);
  }

  auto appender = std::make_unique<log4cpp::RollingFileAppender>(
      kAppenderName, log_path, kMaxFileSize, kMaxBackupIndex, /*append=*/true, kFileMode);
  auto layout = std::make_unique<EscapingLayout>();
  layout->setConversionPattern(kConversionPattern);
  appender->setLayout(layout.release());
  // A repeated setup moves the log to the new file instead of writing every
  // message to both files.
  category->removeAllAppenders();
  category->addAppender(appender.release());
  category->setPriority(log4cpp::Priority::INFO);
}

void setLogLevel(const std::string& priority_name) {
  log4cpp::Category* category = g_category.load(std::memory_order_acquire);
  // Before SetupLogging there is no category yet, and SetupLogging sets INFO anyway.
  if (category == nullptr) return;
  try {
    category->setPriority(log4cpp::Priority::getPriorityValue(priority_name));
  } catch (const std::invalid_argument&) {
    LogWarn("setLogLevel error. invalid level value");
  }
}

void LogDebug(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWithPriority(log4cpp::Priority::DEBUG, format, args);
  va_end(args);
}

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWithPriority(log4cpp::Priority::INFO, format, args);
  va_end(args);
}

void LogWarn(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWithPriority(log4cpp::Priority::WARN, format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogWithPriority(log4cpp::Priority::ERROR, format, args);
  va_end(args);
}

void LogSink(int level, std::string message) {
  log4cpp::Category* category = g_category.load(std::memory_order_acquire);
  // The message is data, never a format: it goes through "%s".
  if (category != nullptr) category->log(PriorityOfLevel(level), "%s", message.c_str());
}
