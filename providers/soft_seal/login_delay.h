// Slows PIN guessing down. After LoginDelayAfter wrong PINs in a row, a
// Login's PIN is checked only once a delay has passed since the last wrong
// one: 1 s, doubling with each further wrong PIN, up to LoginDelayMaxSeconds.
// A right PIN ends the run. The count belongs to the provider, not to a
// session, since anyone may open new sessions at will.
//
// A Login that comes too early is answered at once with kLoginDelayed: its
// PIN is not looked at and it is no try. Waiting inside the call instead
// would hold its session, and every client when the server runs one call of
// a provider at a time.
// Threads: safe from any thread. PINs are checked one at a time, under the
// delay's lock: Logins sent at once in many sessions would otherwise all be
// checked before the first wrong one counted, so a guesser would get as many
// tries per delay as calls in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "providers/soft_seal/session_limits.h"

namespace soft_seal {

class LoginDelay {
 public:
  using Clock = std::chrono::steady_clock;
  using ClockReading = std::function<Clock::time_point()>;

  // Reads the time from `now` (tests give a clock of their own).
  explicit LoginDelay(ClockReading now = Clock::now) : now_(std::move(now)) {}

  // kLoginDelayed while a delay runs, else the code of `check_pin`, whose
  // kWrongPin counts as a wrong PIN (the delay runs from when it was
  // answered) and whose kOk ends the run; any other code (the store cannot be
  // read, ...) leaves the count as it is.
  int Attempt(const SessionLimits& limits, const std::function<int()>& check_pin);

  // What remains of the delay now; zero when a PIN would be checked.
  Clock::duration Remaining(const SessionLimits& limits) const;

  // The whole seconds the last delayed Login was told to wait (rounded up),
  // kept for its error message, which the server asks for with two calls
  // that must get the same text; 0 before any Login was delayed.
  // Read without the lock, so a message is not held up by a PIN check.
  long long told_wait_seconds() const { return told_wait_seconds_; }

 private:
  // Remaining() of the caller that holds lock_.
  Clock::duration RemainingLocked(const SessionLimits& limits) const;

  const ClockReading now_;
  mutable std::mutex lock_;  // guards the count and the time of the last wrong PIN
  int wrong_in_a_row_ = 0;
  Clock::time_point last_wrong_;
  std::atomic<long long> told_wait_seconds_ = 0;
};

// The provider's LoginDelay.
LoginDelay& ProviderLoginDelay();

}  // namespace soft_seal
