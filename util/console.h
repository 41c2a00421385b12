// Progress lines on standard output. Each line is written out at once, so a
// caller that captures the stream sees it as it happens, except while lines
// are held (HoldConsoleLines): then they are collected and written out
// together by FlushLog (util/logging.h): before each reply, by the log's
// background flush, at exit, and by the crash hook; also when 64 KiB are
// collected and before a provider host starts. stdio and the collection are
// locked, so threads may call these.
#pragma once

#include <string_view>

// Writes every byte of `text` and a line break.
void PrintLine(std::string_view text);

// Writes "TvRUVUrazar: ", every byte of `text` and a line break to standard
// error, for what an administrator must see even without the log. Never held.
void PrintError(std::string_view text);

// printf-style write; a line break appears only when the format has one.
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// From `hold` true on, standard-output lines are collected instead of
// written one by one; false writes out what was collected and ends that.
// A server holds them while it serves, so a call costs one write for all
// its lines.
void HoldConsoleLines(bool hold);
// Writes out the lines collected so far.
void WriteHeldConsoleLines();
// For the crash hook: writes the collected lines, taking no lock and
// allocating nothing (async-signal-tolerant).
void WriteHeldConsoleLinesAtCrash();
