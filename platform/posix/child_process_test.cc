#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <memory>
#include <optional>

namespace {

// The memory watch reads a host's size and kills it from its own thread
// while the host's owner may collect it: once collected, neither may reach
// the process number again.
TEST(ChildProcessTest, KilledWithoutWaitingItIsCollectedByItsOwnerAndThenLeftAlone) {
  int ours = -1;
  int theirs = -1;
  platform::SystemError error;
  ASSERT_TRUE(platform::CreateSocketPair(&ours, &theirs, &error)) << error.text;
  std::unique_ptr<platform::ChildProcess> child =
      platform::ChildProcess::Start("/bin/sleep", {"30"}, theirs, &error);
  platform::CloseDescriptor(theirs);
  ASSERT_NE(child, nullptr) << error.text;

  const std::optional<uint64_t> resident = child->ResidentBytes();
  ASSERT_TRUE(resident.has_value());
  EXPECT_GT(*resident, 0u);

  child->KillWithoutWaiting();
  platform::ChildStatus status;
  ASSERT_TRUE(child->WaitFor(5000, &status));
  EXPECT_TRUE(status.signaled);
  EXPECT_EQ(status.code, SIGKILL);

  EXPECT_FALSE(child->ResidentBytes().has_value());
  child->KillWithoutWaiting();  // collected: must not signal anything
  EXPECT_EQ(child->Kill().code, SIGKILL);
  platform::CloseDescriptor(ours);
}

}  // namespace
