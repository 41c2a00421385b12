/*
 * Runs PIN checks one at a time and turns the count of wrong answers into a waiting time. Attempt
 * works out what is left of the delay before it calls check_pin, and only the code that comes back
 * changes the count. No timer runs: the delay is worked out anew from the count, the time of the
 * last wrong PIN and the limits passed in.
 */
#include "providers/soft_seal/login_delay.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "providers/soft_seal/error_codes.h"

namespace soft_seal {
namespace {

// The delay after `wrong` wrong PINs in a row.
std::chrono::seconds DelayAfter(int wrong, const SessionLimits& limits) {
  const std::chrono::seconds longest(limits.login_delay_max_seconds);
  if (wrong < limits.login_delay_after) return std::chrono::seconds::zero();
  const int doublings = wrong - limits.login_delay_after;
  // 2^31 s is far beyond any longest delay an int can name.
  if (doublings >= 31) return longest;
  // With login_delay_after at 3, the fifth wrong PIN gives 1 << 2 = 4 s, unless the longest delay
  // is shorter.
  return std::min(std::chrono::seconds(int64_t{1} << doublings), longest);
}

}  // namespace

int LoginDelay::Attempt(const SessionLimits& limits, const std::function<int()>& check_pin) {
  const std::lock_guard lock(lock_);
  const Clock::duration remaining = RemainingLocked(limits);
  if (remaining > Clock::duration::zero()) {
    told_wait_seconds_ = std::chrono::ceil<std::chrono::seconds>(remaining).count();
    return kLoginDelayed;
  }
  // Runs with lock_ held, so check_pin must not call Attempt or Remaining on this object: the
  // mutex is not recursive.
  const int code = check_pin();
  if (code == kOk) wrong_in_a_row_ = 0;
  if (code == kWrongPin) {
    if (wrong_in_a_row_ < std::numeric_limits<int>::max()) ++wrong_in_a_row_;
    last_wrong_ = now_();
  }
  return code;
}

LoginDelay::Clock::duration LoginDelay::Remaining(const SessionLimits& limits) const {
  const std::lock_guard lock(lock_);
  return RemainingLocked(limits);
}

LoginDelay::Clock::duration LoginDelay::RemainingLocked(const SessionLimits& limits) const {
  const Clock::time_point free_at = last_wrong_ + DelayAfter(wrong_in_a_row_, limits);
  return std::max(free_at - now_(), Clock::duration::zero());
}

LoginDelay& ProviderLoginDelay() {
  static LoginDelay delay;
  return delay;
}

}  // namespace soft_seal
