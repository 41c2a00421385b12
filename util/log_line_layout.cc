#include "util/log_line_layout.h"

#include <ctime>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

#include "platform/local_clock.h"
#include "util/text_utils.h"

namespace {

// Room for the date and time of any year the system's time can hold.
constexpr std::size_t kDateTextCapacity = 64;

// The local date and time of one second, as the lines show it.
struct DateText {
  long long second = -1;  // the second `text` shows; -1 for none yet
  std::string text;
};

// Appends the local date and time of `second` (seconds since the epoch),
// made afresh only when the thread's last line showed another second.
void AppendDateAndTime(long long second, std::string& line) {
  thread_local DateText date;
  if (second != date.second) {
    const std::time_t time = static_cast<std::time_t>(second);
    std::tm local;
    char text[kDateTextCapacity];
    const std::size_t size = platform::ToLocalTime(time, &local)
                                 ? std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)
                                 : 0;
    date.text.assign(text, size);
    date.second = second;
  }
  line += date.text;
}

}  // namespace

std::string LogLineLayout::format(const log4cpp::LoggingEvent& event) {
  const std::string& priority = log4cpp::Priority::getPriorityName(event.priority);
  // Most messages hold no control character; they are placed as they are.
  const bool escape = HasControlCharacters(event.message);
  // Declared outside the choice below because `message` may refer to it until the line is
  // complete.
  const std::string escaped = escape ? EscapeControlCharacters(event.message) : std::string();
  const std::string& message = escape ? escaped : event.message;

  std::string line;
  // The fixed parts take 26 characters with a four-digit year: 19 for date and time, three digits,
  // tab, comma, blank and line feed.
  line.reserve(priority.size() + message.size() + 32);
  line += priority;
  line += '\t';
  AppendDateAndTime(event.timeStamp.getSeconds(), line);
  const int milliseconds = event.timeStamp.getMilliSeconds();
  line += ',';
  // Keeps leading zeros: 7 gives "007".
  line += static_cast<char>('0' + milliseconds / 100 % 10);
  line += static_cast<char>('0' + milliseconds / 10 % 10);
  line += static_cast<char>('0' + milliseconds % 10);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}
