// The log file's layout. Every line is
//   priority name, TAB, local date and time "YYYY-mm-dd HH:MM:SS,mmm", blank,
//   message, line feed
// with control characters in the message (TAB excepted) written escaped
// (util/text_utils.h, EscapeControlCharacters), so text a client or a
// provider chose can never start a line of its own that looks like one the
// server wrote: one message is always exactly one line.
// These are the bytes log4cpp's PatternLayout writes for
// "%p\t%d{%Y-%m-%d %H:%M:%S,%l} %m\n"; this layout writes them without
// formatting the date of every line: the date text of a second is made once
// and reused for every line of that second.
// Threads: format may be called from several threads at once.
#pragma once

#include <log4cpp/Layout.hh>
#include <mutex>
#include <string>

class LogLineLayout : public log4cpp::Layout {
 public:
  std::string format(const log4cpp::LoggingEvent& event) override;

 private:
  // Appends the local date and time of `second` (seconds since the epoch).
  void AppendDateAndTime(long long second, std::string& line);

  std::mutex date_mutex_;
  long long date_second_ = -1;  // the second `date_text_` shows; -1 for none yet
  std::string date_text_;
};
