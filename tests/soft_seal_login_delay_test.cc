// The delay the software seal provider puts between wrong PINs: first its
// rules on a clock the test moves, then the loaded library, where Logins
// that come too early are refused in every session without their PIN being
// looked at.
#include <chrono>
#include <string>
#include <vector>

#include "providers/soft_seal/login_delay.h"
#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;
using std::chrono::milliseconds;
using std::chrono::seconds;

// ---- The rules, on a clock of the test's own ----

class LoginDelayRulesTest : public ::testing::Test {
 protected:
  // One PIN check answering `code`, counting how often it ran.
  int Try(int code) {
    return delay_.Attempt(limits_, [&] {
      ++checks_;
      return code;
    });
  }
  // Moves the clock on by what remains of the delay.
  void WaitOut() { now_ += delay_.Remaining(limits_); }

  LoginDelay::Clock::time_point now_{std::chrono::hours(1)};
  LoginDelay delay_{[this] { return now_; }};
  SessionLimits limits_;  // the defaults: delays after 3 wrong PINs, 60 s at most
  int checks_ = 0;
};

TEST_F(LoginDelayRulesTest, DelayStartsAtOneSecondAfterTheThirdWrongPinAndDoublesUpToAMinute) {
  const std::vector<int> expected_seconds = {0, 0, 1, 2, 4, 8, 16, 32, 60, 60, 60};
  for (size_t i = 0; i < expected_seconds.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "wrong PIN " << i + 1);
    WaitOut();
    EXPECT_EQ(Try(kWrongPin), kWrongPin);
    EXPECT_EQ(delay_.Remaining(limits_), seconds(expected_seconds[i]));
  }
  EXPECT_EQ(checks_, static_cast<int>(expected_seconds.size()));
}

TEST_F(LoginDelayRulesTest, LoginBeforeTheDelayIsAnsweredWithoutCheckAndIsNoTry) {
  for (int i = 0; i < 3; ++i) Try(kWrongPin);
  ASSERT_EQ(checks_, 3);
  const LoginDelay::Clock::time_point third_wrong = now_;
  for (const milliseconds later : {milliseconds(0), milliseconds(400), milliseconds(999)}) {
    SCOPED_TRACE(later.count());
    now_ = third_wrong + later;
    EXPECT_EQ(Try(kOk), kLoginDelayed);
    EXPECT_EQ(delay_.told_wait_seconds(), 1);
  }
  EXPECT_EQ(checks_, 3) << "a delayed Login checked its PIN";
  // The refused Logins neither counted nor moved the delay on.
  now_ = third_wrong + seconds(1);
  EXPECT_EQ(delay_.Remaining(limits_), seconds(0));
  EXPECT_EQ(Try(kWrongPin), kWrongPin);
  EXPECT_EQ(delay_.Remaining(limits_), seconds(2));
}

TEST_F(LoginDelayRulesTest, RightPinEndsTheRunAndOtherFailuresLeaveIt) {
  for (int i = 0; i < 4; ++i) {
    WaitOut();
    Try(kWrongPin);
  }
  ASSERT_EQ(delay_.Remaining(limits_), seconds(2));
  WaitOut();
  // A store that cannot be read says nothing about the PIN.
  for (const int code : {kStoreUnreadable, kStoreEmpty, kInternalFailure}) {
    EXPECT_EQ(Try(code), code);
    EXPECT_EQ(delay_.Remaining(limits_), seconds(0));
  }
  EXPECT_EQ(Try(kWrongPin), kWrongPin);
  EXPECT_EQ(delay_.Remaining(limits_), seconds(4)) << "the fifth wrong PIN in a row";
  WaitOut();
  EXPECT_EQ(Try(kOk), kOk);
  // Counted from nothing again: two wrong PINs go without a delay.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Try(kWrongPin), kWrongPin);
    EXPECT_EQ(delay_.Remaining(limits_), seconds(0));
  }
  EXPECT_EQ(Try(kWrongPin), kWrongPin);
  EXPECT_EQ(delay_.Remaining(limits_), seconds(1));
}

TEST_F(LoginDelayRulesTest, ToldWaitIsWhatRemainsRoundedUpToWholeSeconds) {
  for (int i = 0; i < 5; ++i) {
    WaitOut();
    Try(kWrongPin);
  }
  ASSERT_EQ(delay_.Remaining(limits_), seconds(4));
  const LoginDelay::Clock::time_point fifth_wrong = now_;
  struct Case {
    milliseconds later;
    long long told;
  };
  for (const Case c : {Case{milliseconds(0), 4}, Case{milliseconds(1), 4},
                       Case{milliseconds(1500), 3}, Case{milliseconds(3999), 1}}) {
    SCOPED_TRACE(c.later.count());
    now_ = fifth_wrong + c.later;
    EXPECT_EQ(Try(kOk), kLoginDelayed);
    EXPECT_EQ(delay_.told_wait_seconds(), c.told);
  }
}

TEST_F(LoginDelayRulesTest, SettingsChooseWhereDelaysStartAndTheirLongest) {
  limits_.login_delay_after = 1;
  limits_.login_delay_max_seconds = 5;
  const std::vector<int> expected_seconds = {1, 2, 4, 5, 5};
  for (const int expected : expected_seconds) {
    WaitOut();
    Try(kWrongPin);
    EXPECT_EQ(delay_.Remaining(limits_), seconds(expected));
  }
  // With the longest an int can name, doubling goes on to 2^30 s and then
  // stops at that longest, without overflow (the five wrong PINs above
  // count; the clock, like a system's since it started, stays far from its
  // end).
  limits_.login_delay_max_seconds = 2147483647;
  for (int wrong = 6; wrong <= 33; ++wrong) {
    SCOPED_TRACE(wrong);
    WaitOut();
    Try(kWrongPin);
    const seconds expected = wrong <= 31 ? seconds(int64_t{1} << (wrong - 1)) : seconds(2147483647);
    EXPECT_EQ(delay_.Remaining(limits_), expected);
  }
}

// ---- The loaded library ----

class SoftSealLoginDelayTest : public SoftSealFixture {
 protected:
  using Clock = std::chrono::steady_clock;

  explicit SoftSealLoginDelayTest(const std::string& more_lines = "")
      : SoftSealFixture(SoftSealLibrary::PluginIni("store", kPin, more_lines)) {}

  // Gives wrong PINs in `session` until a Login is delayed, at most `most`
  // of them: how many were answered as wrong. The first delay is 1 s, so a
  // machine that stalls that long between two Logins would have them both
  // checked; stalled() then says the count proves nothing.
  int WrongPinsBeforeDelay(int session, int most) {
    Clock::time_point previous_start = Clock::now();
    for (int wrong = 0; wrong <= most; ++wrong) {
      const Clock::time_point start = Clock::now();
      const int code = Login(session, "wrong");
      if (Clock::now() - previous_start >= seconds(1)) stalled_ = true;
      previous_start = start;
      if (code == kLoginDelayed) return wrong;
      EXPECT_EQ(code, kWrongPin);
    }
    return most + 1;
  }
  bool stalled() const { return stalled_; }

 private:
  bool stalled_ = false;
};

TEST_F(SoftSealLoginDelayTest, LoginAfterThreeWrongPinsIsRefusedAtOnceInEverySession) {
  const int first = OpenSession();
  const std::string seal = DemoSealId(first);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Login(first, "wrong"), kWrongPin);
  const Clock::time_point started = Clock::now();  // before the delay can begin
  EXPECT_EQ(Login(first, "wrong"), kWrongPin);
  // The right PIN too: the PIN of a delayed Login is not looked at, so the
  // answer tells nothing about it. New sessions are no way around it.
  const std::vector<int> codes = {Login(first, kPin), Login(OpenSession(), kPin),
                                  Login(OpenSession(), "wrong")};
  const std::string message = ErrorText(first, kLoginDelayed);
  if (Clock::now() - started >= seconds(1)) GTEST_SKIP() << "the machine stalled for 1 s";
  EXPECT_EQ(codes, std::vector<int>(3, kLoginDelayed));
  EXPECT_EQ(message, "Too many wrong PINs: try again in 1 s");
  EXPECT_EQ(Sign(first, seal, TestDigest()).code, kNotLoggedIn);
  // Other calls go on as before.
  EXPECT_EQ(SealIds(first), std::vector<std::string>{seal});
}

TEST_F(SoftSealLoginDelayTest, RightPinBeforeTheThirdWrongOneStartsTheCountAgain) {
  const int session = OpenSession();
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Login(session, "wrong"), kWrongPin);
    EXPECT_EQ(Login(session, "wrong"), kWrongPin);
    EXPECT_EQ(Login(OpenSession(), kPin), kOk);
  }
  const int wrong = WrongPinsBeforeDelay(session, 5);
  if (stalled()) GTEST_SKIP() << "the machine stalled for 1 s";
  EXPECT_EQ(wrong, 3);
}

class SoftSealLoginDelayAfterTest : public SoftSealLoginDelayTest {
 protected:
  SoftSealLoginDelayAfterTest() : SoftSealLoginDelayTest("LoginDelayAfter=5\n") {}
};

TEST_F(SoftSealLoginDelayAfterTest, PluginIniSetsTheWrongPinsBeforeDelays) {
  const int wrong = WrongPinsBeforeDelay(OpenSession(), 8);
  if (stalled()) GTEST_SKIP() << "the machine stalled for 1 s";
  EXPECT_EQ(wrong, 5);
  // Each copy of the library counts for itself.
  SoftSealLibrary other(SoftSealLibrary::PluginIni("store", kPin));
  ASSERT_TRUE(other.loaded());
  int session = 0;
  ASSERT_EQ(other.api().OESV4_OpenSession(&session), kOk);
  EXPECT_EQ(other.api().OESV4_Login(session, U(std::string(kPin)), N(kPin)), kOk);
}

}  // namespace
