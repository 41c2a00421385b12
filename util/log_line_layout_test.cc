/*
 * Checks the layout against log4cpp's own PatternLayout instead of against fixed text, so the
 * expected dates follow the time zone of the machine. Event builds events with a chosen time,
 * SampleEvents combines them into a varied list, and PatternLayoutLine gives the line expected for
 * each. The tests then reuse one layout over many events, first in sequence, then alternating
 * between two seconds, then from several threads, because the date text it keeps between calls is
 * what could go wrong.
 */
#include "util/log_line_layout.h"

#include <gtest/gtest.h>

#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <string>
#include <thread>
#include <vector>

#include "util/text_utils.h"

namespace {

// The pattern the log file was written with before this layout, whose bytes
// the layout must keep.
constexpr char kPattern[] = "%p\t%d{%Y-%m-%d %H:%M:%S,%l} %m\n";

log4cpp::LoggingEvent Event(log4cpp::Priority::Value priority, const std::string& message,
                            unsigned int seconds, unsigned int microseconds) {
  log4cpp::LoggingEvent event("q4rframe", message, "", priority);
  // A new event carries the time of its construction; replacing it makes the result repeatable.
  event.timeStamp = log4cpp::TimeStamp(seconds, microseconds);
  return event;
}

// What log4cpp's PatternLayout writes for `event`, its message escaped first
// as the log has always had it.
std::string PatternLayoutLine(const log4cpp::LoggingEvent& event) {
  log4cpp::PatternLayout pattern;
  pattern.setConversionPattern(kPattern);
  log4cpp::LoggingEvent escaped(event.categoryName, EscapeControlCharacters(event.message),
                                event.ndc, event.priority);
  // Without this the copy would show its own construction time and the lines would differ.
  escaped.timeStamp = event.timeStamp;
  return pattern.format(escaped);
}

// Events of every priority the log writes, over a second boundary and back,
// a minute, an hour, a day and a year boundary, with plain messages and
// messages holding control characters.
std::vector<log4cpp::LoggingEvent> SampleEvents() {
  constexpr unsigned int kNewYear2026 = 1767225600;  // 2026-01-01 00:00:00 UTC
  const log4cpp::Priority::Value priorities[] = {
      log4cpp::Priority::ERROR, log4cpp::Priority::WARN,  log4cpp::Priority::INFO,
      log4cpp::Priority::DEBUG, log4cpp::Priority::FATAL, log4cpp::Priority::NOTICE};
  const std::string messages[] = {"plain",
                                  "",
                                  "two\nlines\r\n",
                                  "tab\tstays",
                                  "bell\x07 and \x1b",
                                  "high \xc3\xa9 bytes",
                                  "trailing blank "};
  // Microseconds are cut to milliseconds, not rounded: 999999 shows as 999, 999 as 000 and 10000
  // as 010.
  const std::pair<unsigned int, unsigned int> times[] = {
      {kNewYear2026 - 1, 999999}, {kNewYear2026, 0},        {kNewYear2026, 1000},
      {kNewYear2026, 999},        {kNewYear2026 - 1, 5},    {kNewYear2026 + 59, 123456},
      {kNewYear2026 + 60, 10000}, {kNewYear2026 + 3600, 7}, {1700000000, 500000}};
  std::vector<log4cpp::LoggingEvent> events;
  std::size_t n = 0;
  for (const auto& [seconds, microseconds] : times) {
    for (const log4cpp::Priority::Value priority : priorities) {
      // Seven messages against six priorities shift the pairing at each time: ERROR gets message
      // 0, then 6, then 5. Nine times are enough for every priority to meet every message.
      events.push_back(Event(priority, messages[n++ % std::size(messages)], seconds, microseconds));
    }
  }
  return events;
}

TEST(LogLineLayoutTest, WritesTheBytesOfThePatternLayoutWithEscapedMessages) {
  LogLineLayout layout;
  for (const log4cpp::LoggingEvent& event : SampleEvents()) {
    EXPECT_EQ(layout.format(event), PatternLayoutLine(event)) << event.message;
  }
}

// Each call finds the other event's second in the layout, so the date text must be rebuilt every
// time, backwards as well as forwards.
TEST(LogLineLayoutTest, ShowsEachLinesOwnSecondWhenSecondsAlternate) {
  LogLineLayout layout;
  const log4cpp::LoggingEvent earlier = Event(log4cpp::Priority::INFO, "a", 1767225599, 999000);
  const log4cpp::LoggingEvent later = Event(log4cpp::Priority::INFO, "b", 1767225600, 1000);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(layout.format(earlier), PatternLayoutLine(earlier));
    EXPECT_EQ(layout.format(later), PatternLayoutLine(later));
  }
}

TEST(LogLineLayoutTest, ThreadsFormattingDifferentSecondsAtOnceGetTheirOwnDates) {
  LogLineLayout layout;
  const std::vector<log4cpp::LoggingEvent> events = SampleEvents();
  std::vector<std::string> expected;
  // Worked out before the threads start, which then only read it.
  for (const log4cpp::LoggingEvent& event : events) expected.push_back(PatternLayoutLine(event));
  // One counter per thread, so none is written by two threads; they are compared only after the
  // joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    // `t` is captured by value because the loop changes it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // Each thread walks the events from its own starting point.
        for (std::size_t i = 0; i < events.size(); ++i) {
          // The threads start at events 0, 7, 14 and 21 and wrap at the end of the list. Six
          // events share each entry of `times`, so a step of seven puts threads at the same `i` on
          // different entries.
          const std::size_t k = (i + t * 7) % events.size();
          if (layout.format(events[k]) != expected[k]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
}

}  // namespace
