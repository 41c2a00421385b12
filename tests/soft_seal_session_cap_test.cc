// The cap on the software seal provider's open sessions (MaxSessions of its
// plugin.ini): a new session closes the oldest one that is not logged in, a
// logged-in session is never closed, and when all are logged in no new
// session opens.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;

class SoftSealSessionCapTest : public SoftSealFixture {
 protected:
  explicit SoftSealSessionCapTest(const std::string& more_lines = "MaxSessions=4\n")
      : SoftSealFixture(SoftSealLibrary::PluginIni("store", kPin, more_lines)) {}

  bool IsOpen(int session) {
    int length = 0;
    const int code = api().OESV4_GetDigestMethod(session, nullptr, &length);
    EXPECT_TRUE(code == kOk || code == kUnknownSession) << code;
    return code == kOk;
  }
  // Those of `sessions` that are open, in the order given.
  std::vector<int> OpenOnes(const std::vector<int>& sessions) {
    std::vector<int> open;
    std::copy_if(sessions.begin(), sessions.end(), std::back_inserter(open),
                 [&](int session) { return IsOpen(session); });
    return open;
  }
};

TEST_F(SoftSealSessionCapTest, NewSessionClosesTheOldestThatIsNotLoggedIn) {
  const int a = LoggedInSession();
  const int b = OpenSession();
  const int c = OpenSession();
  const int d = OpenSession();
  ASSERT_EQ(OpenOnes({a, b, c, d}), (std::vector<int>{a, b, c, d}));

  const int e = OpenSession();
  EXPECT_EQ(OpenOnes({a, b, c, d, e}), (std::vector<int>{a, c, d, e}));
  const int f = OpenSession();
  EXPECT_EQ(OpenOnes({a, b, c, d, e, f}), (std::vector<int>{a, d, e, f}));
  // Logged in later than the others opened: still never closed.
  EXPECT_EQ(Login(e, kPin), kOk);
  const int g = OpenSession();
  const int h = OpenSession();
  EXPECT_EQ(OpenOnes({a, b, c, d, e, f, g, h}), (std::vector<int>{a, e, g, h}));
  // Logged out, the oldest session is the first to go.
  EXPECT_EQ(api().OESV4_Logout(a), kOk);
  const int i = OpenSession();
  EXPECT_EQ(OpenOnes({a, e, g, h, i}), (std::vector<int>{e, g, h, i}));
  EXPECT_EQ(Sign(e, DemoSealId(e), TestDigest()).code, kOk);
}

TEST_F(SoftSealSessionCapTest, WhenAllAreLoggedInNoSessionOpens) {
  std::vector<int> logged_in;
  for (int i = 0; i < 4; ++i) logged_in.push_back(LoggedInSession());
  int session = 12345;
  EXPECT_EQ(api().OESV4_OpenSession(&session), kTooManySessions);
  EXPECT_EQ(session, 12345) << "a refused OpenSession wrote a number";
  EXPECT_EQ(ErrorText(0, kTooManySessions),
            "Too many open sessions, all of them logged in: close or log out one first");
  EXPECT_EQ(OpenOnes(logged_in), logged_in);
  const std::string seal = DemoSealId(logged_in[0]);
  for (const int s : logged_in) EXPECT_EQ(Sign(s, seal, TestDigest()).code, kOk);

  // Room again once one is closed, or logged out (which then goes).
  EXPECT_EQ(api().OESV4_CloseSession(logged_in[0]), kOk);
  const int opened = OpenSession();
  EXPECT_TRUE(IsOpen(opened));
  EXPECT_EQ(Login(opened, kPin), kOk);
  EXPECT_EQ(api().OESV4_OpenSession(&session), kTooManySessions);
  EXPECT_EQ(api().OESV4_Logout(logged_in[1]), kOk);
  const int after_logout = OpenSession();
  EXPECT_EQ(OpenOnes({logged_in[1], logged_in[2], logged_in[3], opened, after_logout}),
            (std::vector<int>{logged_in[2], logged_in[3], opened, after_logout}));
}

TEST_F(SoftSealSessionCapTest, LoweredCapClosesTheOldestUntilThereIsRoom) {
  const int logged_in = LoggedInSession();
  std::vector<int> others;
  for (int i = 0; i < 3; ++i) others.push_back(OpenSession());
  // plugin.ini is read again after it changed.
  WriteFileBytes(library_.folder() + "/plugin.ini",
                 SoftSealLibrary::PluginIni("store", kPin, "MaxSessions=2\n"));
  const int newest = OpenSession();
  EXPECT_EQ(OpenOnes({logged_in, others[0], others[1], others[2], newest}),
            (std::vector<int>{logged_in, newest}));
}

// Without a valid MaxSessions, 1024 sessions stay open.
class SoftSealDefaultSessionCapTest : public SoftSealSessionCapTest,
                                      public ::testing::WithParamInterface<std::string> {
 protected:
  SoftSealDefaultSessionCapTest() : SoftSealSessionCapTest(GetParam()) {}
};

TEST_P(SoftSealDefaultSessionCapTest, ThousandAndTwentyFourSessionsStayOpen) {
  std::vector<int> sessions;
  for (int i = 0; i < 1025; ++i) sessions.push_back(OpenSession());
  const std::vector<int> open = OpenOnes(sessions);
  EXPECT_EQ(open, std::vector<int>(sessions.begin() + 1, sessions.end()));
}

INSTANTIATE_TEST_SUITE_P(AbsentOrInvalid, SoftSealDefaultSessionCapTest,
                         ::testing::Values("", "MaxSessions=0\n", "MaxSessions=-5\n",
                                           "MaxSessions=lots\n"));

}  // namespace
