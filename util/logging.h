// The program's log: one log4cpp category "q4rframe" writing to a rolling
// file, plus the printf-style wrappers and LogSink, the callback the registry
// and the adapters log through. Messages before SetupLogging are dropped.
// Each message is one line of the file: control characters in it (line
// breaks included; TAB excepted) are written escaped, as "\n", "\r" or "\xNN".
// Safe to call from any thread (log4cpp serialises its appenders).
#pragma once

#include <string>

// Log file path from the command line's log folder, or from the program
// folder with the private temporary folder as fallback. Prints "LogConf: "
// and the path to standard output.
std::string ChooseLogPath(const std::string& log_folder, const std::string& program_folder);

// Attaches the rolling appender "q4r" on `log_path` and makes logging available.
void SetupLogging(const std::string& log_path);

// Sets the category's priority from a log4cpp priority name ("DEBUG", ...).
void setLogLevel(const std::string& priority_name);

void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Levels: 0 ERROR, 1 WARN, 2 INFO, 3 DEBUG, anything else INFO.
void LogSink(int level, std::string message);

// The callback type adapters and the registry receive.
using LogCallback = void (*)(int level, std::string message);
