// The program's log: one log4cpp category "q4rframe" writing to a rolling
// file, plus the printf-style wrappers and LogSink, the callback the registry
// and the adapters log through. Messages before SetupLogging are dropped.
// Each message is one line of the file: control characters in it (line
// breaks included; TAB excepted) are written escaped, as "\n", "\r" or "\xNN".
// Lines are collected in memory and written out by FlushLog, by a background
// flush every 100 ms, when 64 KiB are collected, at exit and by the crash
// hook (WriteLogAtCrash); held standard-output lines go out with them.
// Safe to call from any thread (log4cpp serialises its appenders).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Log file path from the command line's log folder, or from the program
// folder with the private temporary folder as fallback. Prints "LogConf: "
// and the path to standard output.
std::string ChooseLogPath(const std::string& log_folder, const std::string& program_folder);

// Attaches the rolling appender "q4r" on `log_path`, makes logging available
// and writes messages of INFO and more severe ones. Session numbers are
// logged, so the file and the one it rolls over to are readable and writable
// by the process's user alone (0600): created so, and narrowed to it when an
// existing file of this user grants more, here, on ReopenLog and at each
// roll-over.
void SetupLogging(const std::string& log_path);

// Replaces the appender with a new one on `log_path`, which opens (and
// creates) the file again: after the file was moved away, logging goes on in
// a new file of that name. Messages logged meanwhile by other threads go to
// the old file or the new one. Does nothing before SetupLogging.
void ReopenLog(const std::string& log_path);

// Writes the lines logged so far to the file now, and the standard-output
// lines held (util/console.h). Any thread.
void FlushLog();

// For the crash hook: writes the lines not yet in the file, and the
// standard-output lines held, with write(2) alone, taking no lock and
// allocating nothing (async-signal-tolerant).
void WriteLogAtCrash();

// Sets the threshold from a log4cpp priority name ("DEBUG", ...).
void setLogLevel(const std::string& priority_name);

// The log4cpp priority that a LogLevel setting names: ERROR, WARN, INFO or
// DEBUG in any letter case, or their log4cpp numbers 300, 400, 600 and 700.
// Empty for any other text.
std::optional<int> ParseLogLevel(std::string_view text);

// From now on writes messages of `priority` (a log4cpp number) and more
// severe ones; any thread may change it while others log.
void SetLogThreshold(int priority);

void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Levels: 0 ERROR, 1 WARN, 2 INFO, 3 DEBUG, anything else INFO.
void LogSink(int level, std::string message);

// The callback type adapters and the registry receive.
using LogCallback = void (*)(int level, std::string message);
