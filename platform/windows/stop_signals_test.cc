/*
 * Sends stop and reload requests by port text and checks that they reach the callbacks installed
 * for that port and no other. The callbacks only set events, on which the test waits with a time
 * limit. After RestoreStopSignals the same port must be refused like an unknown one.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

// What the callbacks saw: each sets its own event.
struct Seen {
  // Auto-reset: a successful wait clears the event. So the stop of the first round, once waited
  // for, cannot spoil the second round, where `stop` must stay unset.
  HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~Seen() {
    CloseHandle(stop);
    CloseHandle(reload);
  }
  static void OnStop(void* seen) { SetEvent(static_cast<Seen*>(seen)->stop); }
  static void OnReload(void* seen) { SetEvent(static_cast<Seen*>(seen)->reload); }
};

TEST(StopSignalsTest, ARequestByPortReachesItsServerOnly) {
  // A port text of this test process alone, so that parallel runs keep apart.
  const std::string port = "test" + std::to_string(GetCurrentProcessId());
  // One digit longer ("test12" gives "test120"), so matching by prefix would fail the test.
  const std::string other_port = port + "0";
  Seen seen;
  InstallStopSignals(&Seen::OnStop, &Seen::OnReload, &seen, port);
  struct Case {
    ServerRequest request;
    HANDLE expected;
    HANDLE not_expected;
  };
  for (const Case& test : {Case{ServerRequest::kStop, seen.stop, seen.reload},
                           Case{ServerRequest::kReload, seen.reload, seen.stop}}) {
    std::string error;
    ASSERT_TRUE(SendServerRequest(port, test.request, &error)) << error;
    EXPECT_EQ(WaitForSingleObject(test.expected, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(test.not_expected, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(SendServerRequest(other_port, test.request, &error));
    EXPECT_EQ(error, "no server serves port " + other_port);
  }
  RestoreStopSignals();
  std::string error;
  EXPECT_FALSE(SendServerRequest(port, ServerRequest::kStop, &error));
  EXPECT_EQ(error, "no server serves port " + port);
  EXPECT_EQ(WaitForSingleObject(seen.stop, 100), static_cast<DWORD>(WAIT_TIMEOUT));
}

}  // namespace
