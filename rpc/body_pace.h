// How long a request body may take to arrive. A client that stalls sends
// nothing and meets the connection time-out; one that trickles a byte now
// and then would keep its connection (and, for a large body, the room of
// rpc/body_budget.h) for ever, since every byte restarts that count. So a
// body has the connection time-out from its headers, plus one second for
// every kMinBodyBytesPerSecond it has received: it must arrive at that rate
// once the first time-out is spent. Any client that sends its body as fast
// as it can, even over a slow network, stays far inside; a 64 MiB body has
// 79 seconds at most. Time spent waiting for room in the server is not the
// client's and is added back.
// Threads: one connection's thread; no shared state.
#pragma once

#include <chrono>
#include <cstddef>

inline constexpr std::size_t kMinBodyBytesPerSecond = 1u << 20;

class BodyPace {
 public:
  using Clock = std::chrono::steady_clock;

  BodyPace(Clock::time_point start, Clock::duration first_allowance)
      : start_(start), first_allowance_(first_allowance) {}

  // Moves the start on by a wait that was the server's.
  void Excuse(Clock::duration waited) { start_ += waited; }

  // The time the body has left once `received` bytes of it have arrived; at
  // or below zero, it is late.
  Clock::duration Left(std::size_t received, Clock::time_point now) const {
    const auto earned = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(received) / kMinBodyBytesPerSecond));
    return start_ + first_allowance_ + earned - now;
  }

 private:
  Clock::time_point start_;
  Clock::duration first_allowance_;
};
