/*
 * Picks both spin times by one processor count taken on first use; an unknown count, reported as
 * 0, disables spinning.
 */
#include "isolation/channel_spin.h"

#include <thread>

namespace {

bool SpinPays() {
  static const bool pays = std::thread::hardware_concurrency() >= 4;
  return pays;
}

}  // namespace

std::chrono::microseconds ReplySpin() { return std::chrono::microseconds(SpinPays() ? 60 : 0); }

std::chrono::microseconds RequestSpin() { return std::chrono::microseconds(SpinPays() ? 150 : 0); }
