// The local clock: the current date and time in the machine's time zone, as
// text. Used where a provider has no date-time export of its own.
//
// Each platform has one implementation file of ToLocalTime
// (platform/posix/local_clock.cc, platform/windows/local_clock.cc);
// FormatLocalTime, built on it, is shared (platform/local_clock.cc).
// Keeps no state; safe to call from any thread.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// `time` in the machine's time zone into `*local`; false when the system
// cannot tell.
bool ToLocalTime(std::time_t time, std::tm* local);

// The current local date and time formatted with the strftime `format`; ""
// when the system cannot tell the local time or the text would not fit in
// 255 bytes.
std::string FormatLocalTime(const char* format);

}  // namespace platform
