#include "platform/process_privacy.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/windows/access_list_test_support.h"

namespace {

// Whether this process may be opened, by its id, for `access`.
bool CanOpen(DWORD access) {
  const HANDLE process = OpenProcess(access, FALSE, GetCurrentProcessId());
  if (process != nullptr) CloseHandle(process);
  return process != nullptr;
}

TEST(KeepProcessPrivateTest, OthersMayWatchAndEndTheProcessButNotEnterIt) {
  ASSERT_TRUE(CanOpen(PROCESS_VM_READ)) << "open before";
  ASSERT_TRUE(platform::KeepProcessPrivate());
  for (const DWORD access : {DWORD{PROCESS_VM_READ}, DWORD{PROCESS_VM_WRITE},
                             DWORD{PROCESS_CREATE_THREAD}, DWORD{PROCESS_DUP_HANDLE}}) {
    EXPECT_FALSE(CanOpen(access)) << std::hex << access;
  }
  // The owner may always change the list unless an OWNER RIGHTS entry says
  // otherwise, which Wine does not know.
  if (!RunsOnWine()) {
    EXPECT_FALSE(CanOpen(WRITE_DAC)) << "the list could be changed back";
  }
  EXPECT_TRUE(CanOpen(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE));
  EXPECT_TRUE(CanOpen(PROCESS_TERMINATE));
}

}  // namespace
