// The log file's layout: log4cpp's pattern layout, except that control
// characters in the message are written escaped (util/text_utils.h,
// EscapeControlCharacters) before the pattern places it. Every message of the
// log passes through here, so text a client or a provider chose can never
// start a line of its own that looks like one the server wrote: one message
// is always exactly one line.
// Threads: as log4cpp's PatternLayout; the appender that owns it serialises
// its calls.
#pragma once

#include <log4cpp/PatternLayout.hh>
#include <string>

class EscapingLayout : public log4cpp::PatternLayout {
 public:
  std::string format(const log4cpp::LoggingEvent& event) override;
};
