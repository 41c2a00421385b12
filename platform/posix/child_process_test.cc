#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/process_table.h"

namespace {

// A child started with its channel; this side's end goes to `*ours` (when
// not null) or is closed at once.
std::unique_ptr<platform::ChildProcess> StartChild(const std::string& program,
                                                   const std::vector<std::string>& arguments,
                                                   int* ours = nullptr) {
  int our_end = -1;
  platform::SystemError error;
  std::unique_ptr<platform::ChildProcess> child =
      platform::ChildProcess::Start(program, arguments, &our_end, &error);
  if (ours != nullptr) {
    *ours = our_end;
  } else {
    platform::CloseDescriptor(our_end);
  }
  EXPECT_NE(child, nullptr) << error.text;
  return child;
}

// The processes of the group `group` that have not ended.
int RunningInGroup(int group) {
  int running = 0;
  platform::ForEachProcess([&](const platform::ProcessEntry& process) {
    if (process.group == group && process.state != 'Z') ++running;
  });
  return running;
}

// Waits up to 20 s for RunningInGroup(group) to become `count`.
bool GroupReaches(int group, int count) {
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (RunningInGroup(group) != count) {
    if (std::chrono::steady_clock::now() > give_up_at) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The memory watch reads a host's size and kills it from its own thread
// while the host's owner may collect it: once collected, neither may reach
// the process number again.
TEST(ChildProcessTest, KilledWithoutWaitingItIsCollectedByItsOwnerAndThenLeftAlone) {
  std::unique_ptr<platform::ChildProcess> child = StartChild("/bin/sleep", {"30"});
  ASSERT_NE(child, nullptr);

  // Right after the start the child may still be becoming its program, with
  // no memory of its own yet: its group shows some within a few seconds.
  std::optional<uint64_t> resident;
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    resident = child->GroupResidentBytes(platform::ResidentBytesOfGroups());
    if (resident.value_or(0) > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < give_up_at);
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*resident, 0u);

  child->KillWithoutWaiting();
  platform::ChildStatus status;
  ASSERT_TRUE(child->WaitFor(5000, &status));
  EXPECT_TRUE(status.signaled);
  EXPECT_EQ(status.code, SIGKILL);

  EXPECT_FALSE(child->GroupResidentBytes(platform::ResidentBytesOfGroups()).has_value());
  child->KillWithoutWaiting();  // collected: must not signal anything
  EXPECT_EQ(child->Kill().code, SIGKILL);
}

// The child leads a group of its own, which the processes it starts join;
// however the child ends, they end with it, and the group's memory counts
// theirs.
TEST(ChildProcessTest, TheProcessesAChildStartsEndWithIt) {
  enum class Ending { kKilled, kKilledWithoutWaiting, kExited };
  for (const Ending ending : {Ending::kKilled, Ending::kKilledWithoutWaiting, Ending::kExited}) {
    SCOPED_TRACE(static_cast<int>(ending));
    // Two sleeping children, then the shell waits for a line on its
    // channel and exits with status 3.
    int channel = -1;
    std::unique_ptr<platform::ChildProcess> child =
        StartChild("/bin/sh", {"-c", "sleep 60 & sleep 60 & read line <&3; exit 3"}, &channel);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(getpgid(child->id()), child->id());
    ASSERT_TRUE(GroupReaches(child->id(), 3));

    const platform::GroupMemory groups = platform::ResidentBytesOfGroups();
    platform::ProcessEntry shell;
    platform::ForEachProcess([&](const platform::ProcessEntry& process) {
      if (process.id == child->id()) shell = process;
    });
    ASSERT_TRUE(child->GroupResidentBytes(groups).has_value());
    EXPECT_GT(*child->GroupResidentBytes(groups), shell.resident_bytes);

    platform::ChildStatus status;
    switch (ending) {
      case Ending::kKilled:
        status = child->Kill();
        break;
      case Ending::kKilledWithoutWaiting:
        child->KillWithoutWaiting();
        ASSERT_TRUE(child->WaitFor(20000, &status));
        break;
      case Ending::kExited:
        ASSERT_EQ(write(channel, "\n", 1), 1);
        ASSERT_TRUE(child->WaitFor(20000, &status));
        EXPECT_FALSE(status.signaled);
        EXPECT_EQ(status.code, 3);
        break;
    }
    EXPECT_TRUE(GroupReaches(child->id(), 0)) << RunningInGroup(child->id()) << " still run";
    platform::CloseDescriptor(channel);
  }
}

}  // namespace
