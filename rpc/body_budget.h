// How much room the large request bodies held at once may take. A body of
// kLargeBodyBytes or more is admitted while the room taken by those admitted
// stays within the budget, and always when none is held; one that does not
// fit waits, unread, in its connection until earlier calls end. A body with a
// declared length takes its room at once; one without (chunked) takes room
// as its bytes arrive, and may always grow when it is the longest admitted,
// so that bodies growing side by side never wait for each other for ever.
// Calls to one provider run one at a time anyway, so receiving every large
// body at once only adds their memory: four 16 MiB payloads are four bodies
// of 21 MiB of base64, each then decoded next to its text.
//
// A body waits for room as long as room is given back now and then: it
// gives up once none has been given back for the patience the budget was
// made with (counted from its own start when that is later), since the calls
// that hold the room are then stuck.
// Threads: any; Take and Grow block their caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>

// Bodies smaller than this are never held back.
inline constexpr std::size_t kLargeBodyBytes = 1u << 20;
// The room the admitted large bodies share.
inline constexpr std::size_t kLargeBodiesBudgetBytes = 32u << 20;

class BodyBudget {
 public:
  using Clock = std::chrono::steady_clock;
  // True when the waiting body is to give up (the server stops, its
  // connection is closed); looked at every 100 ms.
  using GiveUp = std::function<bool()>;

  BodyBudget(std::size_t budget_bytes, Clock::duration patience)
      : budget_bytes_(budget_bytes), patience_(patience) {}

  // One admitted body's room, given back when the share is destroyed or
  // Released. An empty share holds nothing.
  class Share {
   public:
    Share() = default;
    Share(Share&& other) noexcept { *this = std::move(other); }
    Share& operator=(Share&& other) noexcept;
    ~Share() { Release(); }
    void Release();
    std::size_t bytes() const { return bytes_; }

   private:
    friend class BodyBudget;
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
    std::uint64_t ticket_ = 0;  // the order of admission
  };

  // Waits until a body of `bytes` fits beside the admitted ones (or none is
  // admitted) and admits it into `*share`, after giving back what the share
  // held. False when the body gave up (the share is then empty).
  bool Take(std::size_t bytes, const GiveUp& give_up, Share* share);

  // Grows the room of the admitted `*share` to `bytes`: at once when the
  // growth fits, or when the share is the longest admitted; otherwise waits
  // as Take does. An empty share is taken as Take does. False when the body
  // gave up (the share keeps what it held).
  bool Grow(std::size_t bytes, const GiveUp& give_up, Share* share);

 private:
  void Give(const Share& share);
  // Waits under `lock` until `fits`(); false when the body gave up.
  bool WaitUntil(std::unique_lock<std::mutex>& lock, const std::function<bool()>& fits,
                 const GiveUp& give_up);

  const std::size_t budget_bytes_;
  const Clock::duration patience_;
  std::mutex mutex_;
  std::condition_variable given_;
  std::size_t admitted_bytes_ = 0;    // under mutex_
  std::set<std::uint64_t> admitted_;  // tickets of the admitted, under mutex_
  std::uint64_t next_ticket_ = 1;     // under mutex_
  std::size_t waiting_bodies_ = 0;    // under mutex_
  Clock::time_point last_given_{};    // under mutex_
};
