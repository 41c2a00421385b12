// Progress lines on standard output. Every write is flushed at once, so a
// caller that captures the stream sees each line as it happens, also when the
// process ends abruptly. stdio locks the stream, so threads may call these.
#pragma once

#include <string_view>

// Writes every byte of `text` and a line break.
void PrintLine(std::string_view text);

// Writes "TvRUVUrazar: ", every byte of `text` and a line break to standard
// error, for what an administrator must see even without the log.
void PrintError(std::string_view text);

// printf-style write; a line break appears only when the format has one.
void PrintFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
