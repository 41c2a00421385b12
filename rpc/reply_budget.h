// How much memory the replies that their clients have not read yet may hold.
// A reply stays in memory until it has been written out, and a client that
// never reads keeps it until the connection time-out: a thousand such
// clients of megabyte replies would hold gigabytes. Each connection keeps
// one reply of up to kReplyAllowanceBytes uncounted (2,048 connections hold
// 128 MiB of them at most); a larger reply counts, whole, against
// kUnsentRepliesBudgetBytes, shared by every connection. A reply that does
// not fit makes room: the connections of the counted replies whose clients
// have taken nothing for the longest are closed until it fits. A client
// that reads its reply keeps it, however large, and is the last to lose it;
// a reply larger than the whole budget goes out alone.
// Threads: any. The cut of a connection runs under the budget's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

inline constexpr std::size_t kReplyAllowanceBytes = 64u << 10;
inline constexpr std::size_t kUnsentRepliesBudgetBytes = 64u << 20;

class ReplyBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // One reply's place in the budget, from Admit until it is Released or
  // destroyed. Empty while its reply is uncounted.
  class Entry {
   public:
    Entry() = default;
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    ~Entry() { Release(); }
    void Release();

   private:
    friend class ReplyBudget;
    ReplyBudget* owner_ = nullptr;  // set by Admit, on the reply's own thread
    bool counted_ = false;          // under the owner's lock, like the rest
    std::function<void()> cut_;
    std::size_t bytes_ = 0;
    Clock::time_point taken_{};  // when its client last took bytes of it
  };

  ReplyBudget(std::size_t allowance_bytes, std::size_t budget_bytes)
      : allowance_bytes_(allowance_bytes), budget_bytes_(budget_bytes) {}

  // Counts a reply of `bytes` into `*entry` unless it is within the
  // allowance; `cut` closes its connection from any thread while the entry
  // is counted. Counted replies that stalled longest are cut (and no longer
  // counted) until it fits or no other is counted.
  void Admit(Entry* entry, std::size_t bytes, std::function<void()> cut, Clock::time_point now);

  // The entry's client has taken bytes of its reply at `now`.
  void Taken(Entry* entry, Clock::time_point now);

  // The bytes of the replies counted now.
  std::size_t counted_bytes();

 private:
  void Uncount(Entry* entry);  // under mutex_

  const std::size_t allowance_bytes_;
  const std::size_t budget_bytes_;
  std::mutex mutex_;
  std::vector<Entry*> counted_;    // under mutex_
  std::size_t counted_bytes_ = 0;  // under mutex_
};
