#include "platform/socket_transfer.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "platform/socket_pair.h"

namespace {

using namespace std::chrono_literals;

struct Pair {
  int ours = -1;
  int theirs = -1;
  Pair() {
    platform::SystemError error;
    EXPECT_TRUE(platform::CreateSocketPair(&ours, &theirs, &error)) << error.text;
  }
  ~Pair() {
    platform::CloseDescriptor(ours);
    platform::CloseDescriptor(theirs);
  }
};

TEST(SocketTransferTest, RangesGoOutInOrderAndTheDeadlineEndsAWait) {
  Pair pair;
  ASSERT_GE(pair.ours, 0);
  // More than the socket buffers take, so that sending waits for the reader.
  std::vector<char> big(8 << 20, 'b');
  const platform::ByteRange ranges[] = {{"head", 4}, {big.data(), big.size()}, {"tail", 4}};
  std::thread sender([&] {
    EXPECT_EQ(platform::SendRanges(pair.theirs, ranges, platform::Deadline::After(60s)),
              platform::TransferResult::kDone);
  });
  std::vector<char> got;
  std::vector<char> buffer(65536);
  while (got.size() < big.size() + 8) {
    size_t received = 0;
    ASSERT_EQ(platform::ReceiveSome(pair.ours, buffer.data(), buffer.size(), &received,
                                    platform::Deadline::After(60s)),
              platform::TransferResult::kDone);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(received));
  }
  sender.join();
  EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "head");
  EXPECT_EQ(std::string(got.end() - 4, got.end()), "tail");
  EXPECT_EQ(std::count(got.begin(), got.end(), 'b'), static_cast<long>(big.size()));

  // Nothing more comes: the deadline ends the wait, not sooner.
  const auto start = std::chrono::steady_clock::now();
  size_t received = 0;
  EXPECT_EQ(platform::ReceiveSome(pair.ours, buffer.data(), buffer.size(), &received,
                                  platform::Deadline::After(300ms)),
            platform::TransferResult::kTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
  // The peer's end of sending is told.
  platform::ShutdownSending(pair.theirs);
  EXPECT_EQ(platform::ReceiveSome(pair.ours, buffer.data(), buffer.size(), &received,
                                  platform::Deadline::After(20s)),
            platform::TransferResult::kClosed);
}

// Last words wait for room as a blocking send would: the channel is
// non-blocking, and they are more than its buffers hold.
TEST(SocketTransferTest, LastWordsArriveWhole) {
  Pair pair;
  ASSERT_GE(pair.ours, 0);
  const std::string words(32 << 20, 'w');
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the buffers fill
    char buffer[65536];
    size_t received = 0;
    while (got.size() < words.size() &&
           platform::ReceiveSome(pair.ours, buffer, sizeof buffer, &received,
                                 platform::Deadline::After(60s)) ==
               platform::TransferResult::kDone) {
      got.append(buffer, received);
    }
  });
  platform::SendLastWords(pair.theirs, words.data(), words.size());
  reader.join();
  EXPECT_EQ(got, words);
}

// The time this thread has run on a processor (std::clock tells the time
// since the start on Windows).
std::chrono::microseconds ThreadCpuTime() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  const auto ticks = [](const FILETIME& time) {  // in 100 ns
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return std::chrono::microseconds((ticks(kernel) + ticks(user)) / 10);
}

// The abort cannot be undone, so it is raised in a child of the test
// process: the exit code tells which of the checks failed (0: none).
int ReceiveAfterAbort() {
  Pair pair;
  Pair spare;
  if (pair.ours < 0 || spare.ours < 0) return 10;
  // A wait in progress ends too, from another thread.
  char byte = 0;
  size_t received = 0;
  std::thread aborter([] {
    std::this_thread::sleep_for(100ms);
    platform::AbortTransfers();
  });
  const platform::TransferResult waited = platform::ReceiveSome(
      pair.ours, &byte, 1, &received, platform::Deadline::After(20s), /*wait_first=*/true);
  aborter.join();
  if (waited != platform::TransferResult::kAborted) return 11;
  // An ordinary wait ends at once, even with a byte to read.
  if (send(static_cast<SOCKET>(pair.theirs), "x", 1, 0) != 1) return 12;
  if (platform::ReceiveSome(pair.ours, &byte, 1, &received, platform::Deadline::After(10s)) !=
      platform::TransferResult::kAborted) {
    return 13;
  }
  // A final one still reads what comes, also after waiting for it...
  if (platform::ReceiveSome(pair.ours, &byte, 1, &received, platform::Deadline::FinalAfter(10s)) !=
          platform::TransferResult::kDone ||
      byte != 'x') {
    return 14;
  }
  std::thread late([&pair] {
    std::this_thread::sleep_for(50ms);
    send(static_cast<SOCKET>(pair.theirs), "y", 1, 0);
    platform::ShutdownSending(pair.theirs);
  });
  const platform::TransferResult late_byte = platform::ReceiveSome(
      pair.ours, &byte, 1, &received, platform::Deadline::FinalAfter(10s), /*wait_first=*/true);
  late.join();
  if (late_byte != platform::TransferResult::kDone || byte != 'y') return 15;
  // ...sees the peer's end of sending...
  if (platform::ReceiveSome(pair.ours, &byte, 1, &received, platform::Deadline::FinalAfter(10s)) !=
      platform::TransferResult::kClosed) {
    return 16;
  }
  // ...and gives up at its time, without spinning on the raised abort.
  const auto start = std::chrono::steady_clock::now();
  const auto cpu_start = ThreadCpuTime();
  if (platform::ReceiveSome(spare.ours, &byte, 1, &received,
                            platform::Deadline::FinalAfter(300ms)) !=
      platform::TransferResult::kTimedOut) {
    return 17;
  }
  if (std::chrono::steady_clock::now() - start < 250ms) return 18;
  if (ThreadCpuTime() - cpu_start > 100ms) return 19;
  return 0;
}

TEST(SocketTransferTest, AFinalDeadlineOutlastsTheAbortAndOnlyIt) {
  EXPECT_EXIT(std::exit(ReceiveAfterAbort()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
