// Deadline's arithmetic (see platform/socket_transfer.h), the same on both
// systems; the transfers themselves are in platform/posix/socket_transfer.cc
// and platform/windows/socket_transfer.cc.
#include "platform/socket_transfer.h"

#include <algorithm>
#include <climits>

namespace platform {

int Deadline::PollTimeout() const {
  if (at == std::chrono::steady_clock::time_point::max()) return -1;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX));
}

}  // namespace platform
