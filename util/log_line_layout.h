// The log file's layout. Every line is
//   priority name, TAB, local date and time "YYYY-mm-dd HH:MM:SS,mmm", blank,
//   message, line feed
// with control characters in the message (TAB excepted) written escaped
// (util/text_utils.h, EscapeControlCharacters), so text a client or a
// provider chose can never start a line of its own that looks like one the
// server wrote: one message is always exactly one line.
// These are the bytes log4cpp's PatternLayout writes for
// "%p\t%d{%Y-%m-%d %H:%M:%S,%l} %m\n"; this layout writes them without
// formatting the date of every line: each thread makes the date text of a
// second once and reuses it for every line of that second it formats.
// Threads: format may be called from several threads at once; they share
// nothing, so lines logged side by side never wait for each other here.
#pragma once

#include <log4cpp/Layout.hh>
#include <string>

class LogLineLayout : public log4cpp::Layout {
 public:
  std::string format(const log4cpp::LoggingEvent& event) override;
};
