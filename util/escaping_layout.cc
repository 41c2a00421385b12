#include "util/escaping_layout.h"

#include <log4cpp/LoggingEvent.hh>

#include "util/text_utils.h"

std::string EscapingLayout::format(const log4cpp::LoggingEvent& event) {
  // Most messages hold no control character; they are formatted as they are.
  if (!HasControlCharacters(event.message)) return PatternLayout::format(event);
  log4cpp::LoggingEvent escaped(event.categoryName, EscapeControlCharacters(event.message),
                                event.ndc, event.priority);
  // The copy must show when the message was logged, not when it was escaped.
  escaped.timeStamp = event.timeStamp;
  return PatternLayout::format(escaped);
}
