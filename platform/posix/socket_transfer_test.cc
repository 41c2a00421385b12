#include "platform/socket_transfer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/child_process.h"
#include "platform/socket_pair.h"

namespace {

using namespace std::chrono_literals;

// The abort cannot be undone, so it is raised in a child of the test
// process: the exit code tells which of the checks failed (0: none).
int ReceiveAfterAbort() {
  int ours = -1;
  int theirs = -1;
  platform::SystemError error;
  if (!platform::CreateSocketPair(&ours, &theirs, &error)) return 10;
  platform::AbortTransfers();
  char byte = 0;
  size_t received = 0;
  // An ordinary wait ends at once, even with a byte to read.
  if (write(theirs, "x", 1) != 1) return 11;
  if (platform::ReceiveSome(ours, &byte, 1, &received, platform::Deadline::After(10s)) !=
      platform::TransferResult::kAborted) {
    return 12;
  }
  // A final one still reads what comes, also after waiting for it...
  if (platform::ReceiveSome(ours, &byte, 1, &received, platform::Deadline::FinalAfter(10s)) !=
          platform::TransferResult::kDone ||
      byte != 'x') {
    return 13;
  }
  std::thread late([theirs] {
    std::this_thread::sleep_for(50ms);
    [[maybe_unused]] const ssize_t written = write(theirs, "y", 1);
    platform::ShutdownSending(theirs);
  });
  const platform::TransferResult late_byte = platform::ReceiveSome(
      ours, &byte, 1, &received, platform::Deadline::FinalAfter(10s), /*wait_first=*/true);
  late.join();
  if (late_byte != platform::TransferResult::kDone || byte != 'y') return 14;
  // ...sees the peer's end of sending...
  if (platform::ReceiveSome(ours, &byte, 1, &received, platform::Deadline::FinalAfter(10s)) !=
      platform::TransferResult::kClosed) {
    return 15;
  }
  // ...and gives up at its time, without spinning on the raised abort.
  int spare[2];
  if (!platform::CreateSocketPair(&spare[0], &spare[1], &error)) return 16;
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpu_start = std::clock();
  if (platform::ReceiveSome(spare[0], &byte, 1, &received, platform::Deadline::FinalAfter(300ms)) !=
      platform::TransferResult::kTimedOut) {
    return 17;
  }
  if (std::chrono::steady_clock::now() - start < 250ms) return 18;
  if (std::clock() - cpu_start > CLOCKS_PER_SEC / 10) return 19;
  return 0;
}

TEST(SocketTransferTest, AFinalDeadlineOutlastsTheAbortAndOnlyIt) {
  EXPECT_EXIT(std::exit(ReceiveAfterAbort()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
