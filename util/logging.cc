#include "util/logging.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/file_system.h"
#include "util/buffered_rolling_file_appender.h"
#include "util/console.h"
#include "util/file_utils.h"
#include "util/log_line_layout.h"
#include "util/periodic_task.h"

namespace {

constexpr char kLogFileName[] = "TvRUVUrazar.log";
constexpr char kTempSubfolderName[] = "TvRUVUrazar";
constexpr char kCategoryName[] = "q4rframe";
constexpr char kAppenderName[] = "q4r";
constexpr size_t kMaxFileSize = 10485760;
constexpr unsigned int kMaxBackupIndex = 1;
// Session numbers are written to the log: only the server's user reads it.
constexpr mode_t kFileMode = 0600;
// Lines wait in memory at most this long before they are written out.
constexpr std::chrono::milliseconds kFlushPause{100};

// Set when SetupLogging starts and never cleared: the category lives until
// process exit. Everything that logs tests it first, so messages produced
// before the log file is known are dropped.
std::atomic<log4cpp::Category*> g_category{nullptr};
// The least severe priority written. Kept here rather than as the category's
// priority, which is a plain field that a reload would change while other
// threads read it.
std::atomic<int> g_threshold{log4cpp::Priority::INFO};

// The appender the category writes to, for FlushLog. The category owns it;
// ReopenLog replaces it and the shutdown at exit ends it, both under
// g_appender_mutex, so FlushLog never meets one that is being destroyed.
std::mutex g_appender_mutex;
BufferedRollingFileAppender* g_appender = nullptr;  // guarded by g_appender_mutex
// The same appender for the crash hook, which may not take a lock.
std::atomic<BufferedRollingFileAppender*> g_crash_appender{nullptr};
// Writes the lines out while the program runs; from SetupLogging until exit.
std::unique_ptr<PeriodicTask> g_periodic_flush;

// The category when logging is available and `priority` is written.
log4cpp::Category* CategoryFor(log4cpp::Priority::Value priority) {
  if (priority > g_threshold.load(std::memory_order_relaxed)) return nullptr;
  return g_category.load(std::memory_order_acquire);
}

void ShutDownLogging() {
  g_periodic_flush.reset();
  WriteHeldConsoleLines();
  const std::lock_guard<std::mutex> lock(g_appender_mutex);
  g_crash_appender.store(nullptr, std::memory_order_release);
  g_appender = nullptr;
  // Destroys the appenders, which write out what they still hold.
  log4cpp::Category::shutdown();
}

void LogWithPriority(log4cpp::Priority::Value priority, const char* format, va_list args) {
  log4cpp::Category* category = CategoryFor(priority);
  if (category != nullptr) category->logva(priority, format, args);
}

// Opens the file for reading and appending, creating it when missing, and
// closes it again: the cheapest honest test that the log can be written there.
bool CanOpenForAppend(const std::string& path) {
  return platform::CanOpenForAppending(path, kFileMode);
}

// ASCII letters compared without their case.
bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) return false;
  }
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
    // A folder given on the command line is used as it is: not created, not
    // tested. Windows takes "/" as a separator too.
    const char last = log_folder.back();
    const bool ends_with_separator = last == platform::kPathSeparator || last == '/';
    path = ends_with_separator ? log_folder + kLogFileName
                               : log_folder + platform::kPathSeparator + kLogFileName;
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
    // Everything passes the category; g_threshold decides.
    category->setPriority(log4cpp::Priority::DEBUG);
    g_periodic_flush = std::make_unique<PeriodicTask>(kFlushPause, &FlushLog);
    // Writes out and closes the log file when the process ends.
    std::atexit(&ShutDownLogging);
    g_category.store(category, std::memory_order_release);
  }
  ReopenLog(log_path);
  SetLogThreshold(log4cpp::Priority::INFO);
}

void ReopenLog(const std::string& log_path) {
  log4cpp::Category* category = g_category.load(std::memory_order_acquire);
  if (category == nullptr) return;
  auto appender = std::make_unique<BufferedRollingFileAppender>(
      kAppenderName, log_path, kMaxFileSize, kMaxBackupIndex, /*append=*/true, kFileMode);
  appender->setLayout(new LogLineLayout());
  // What the old file holds so far is written there before the switch; the
  // old appender writes the rest, logged meanwhile, when it is destroyed.
  FlushLog();
  const std::lock_guard<std::mutex> lock(g_appender_mutex);
  g_appender = appender.get();
  g_crash_appender.store(g_appender, std::memory_order_release);
  // The log moves to the new appender instead of writing every message to
  // both files. log4cpp holds the category's appender lock while it writes,
  // so a message never meets a half-replaced set.
  category->removeAllAppenders();
  category->addAppender(appender.release());
}

void FlushLog() {
  WriteHeldConsoleLines();
  const std::lock_guard<std::mutex> lock(g_appender_mutex);
  if (g_appender != nullptr) g_appender->Flush();
}

void WriteLogAtCrash() {
  WriteHeldConsoleLinesAtCrash();
  BufferedRollingFileAppender* appender = g_crash_appender.load(std::memory_order_acquire);
  if (appender != nullptr) appender->WritePendingAtCrash();
}

void SetLogThreshold(int priority) { g_threshold.store(priority, std::memory_order_relaxed); }

std::optional<int> ParseLogLevel(std::string_view text) {
  struct Level {
    const char* name;
    const char* number;
    int priority;
  };
  static constexpr Level kLevels[] = {{"ERROR", "300", log4cpp::Priority::ERROR},
                                      {"WARN", "400", log4cpp::Priority::WARN},
                                      {"INFO", "600", log4cpp::Priority::INFO},
                                      {"DEBUG", "700", log4cpp::Priority::DEBUG}};
  for (const Level& level : kLevels) {
    if (EqualsIgnoringCase(text, level.name) || text == level.number) return level.priority;
  }
  return std::nullopt;
}

void setLogLevel(const std::string& priority_name) {
  log4cpp::Category* category = g_category.load(std::memory_order_acquire);
  // Before SetupLogging there is no category yet, and SetupLogging sets INFO anyway.
  if (category == nullptr) return;
  try {
    SetLogThreshold(log4cpp::Priority::getPriorityValue(priority_name));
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
  const log4cpp::Priority::Value priority = PriorityOfLevel(level);
  log4cpp::Category* category = CategoryFor(priority);
  if (category == nullptr) return;
  // The message is data, never a format, and goes to the category as it is
  // rather than through "%s", which would format it once more; the line ends
  // at a zero byte all the same.
  const std::size_t zero = message.find('\0');
  if (zero != std::string::npos) message.resize(zero);
  category->log(priority, message);
}
