// The software seal provider under calls from many threads at once, as a
// host with ParallelCalls above 1 makes them: every export used by 16
// threads in sessions of their own, threads sharing one session (their
// two-call queries kept apart, and a call going on while another of that
// session waits inside the provider), sessions opened and closed while
// others are used, and wrong PINs sent at once. The
// answers must be what one thread would get; the ThreadSanitizer build
// (TVR_SANITIZE=thread) runs these to find the races that answers alone do
// not show. Every thread makes a bounded number of calls.
#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;

constexpr int kThreads = 16;

// Runs `body(i)` on kThreads threads at once, i from 0, and waits for all.
void OnThreads(const std::function<void(int)>& body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

// Data to digest that differs per thread and round, over a few digest blocks.
std::string DataOf(int thread, int round) {
  return std::string(300 + thread, static_cast<char>('a' + round)) + std::to_string(thread);
}

class SoftSealConcurrencyTest : public SoftSealFixture {
 protected:
  explicit SoftSealConcurrencyTest(const std::string& more_lines = "")
      : SoftSealFixture(SoftSealLibrary::PluginIni("store", kPin, more_lines)) {}

  // The digest of `parts` through a handle of `session`, fetched with the
  // two-call query, which ends the handle.
  Outputs HandleDigest(int session, const std::vector<std::string>& parts) {
    int handle = 0;
    const std::string method = "SM3";
    Outputs result;
    result.code = api().OESV4_Digest_Init(session, U(method), N(method), &handle);
    for (const std::string& part : parts) {
      if (result.code != kOk) return result;
      result.code = api().OESV4_Digest_Update(session, handle, U(part), N(part));
    }
    if (result.code != kOk) return result;
    return QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_Digest_Final(session, handle, b[0], &l[0]);
    });
  }

  int Close(int session) { return api().OESV4_CloseSession(session); }
};

TEST_F(SoftSealConcurrencyTest, SixteenThreadsInSessionsOfTheirOwnGetWhatOneThreadWould) {
  // The store starts empty: the threads' first calls race to make the demo
  // seal, and exactly one is made.
  constexpr int kRounds = 3;
  std::vector<std::set<std::string>> seals_seen(kThreads);
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
      const int s = OpenSession();
      ASSERT_EQ(Login(s, kPin), kOk);
      const std::vector<std::string> ids = SealIds(s);
      ASSERT_EQ(ids.size(), 1u);
      seals_seen[t].insert(ids[0]);

      const std::string digest = TestDigest(static_cast<char>(t * kRounds + round));
      const std::string doc = "thread " + std::to_string(t);
      const Outputs value = Sign(s, ids[0], digest, doc);
      ASSERT_EQ(value.code, kOk);
      EXPECT_EQ(Verify(s, digest, value.values[0]), kOk);
      EXPECT_EQ(Verify(s, TestDigest(static_cast<char>(100 + t)), value.values[0]),
                kDigestMismatch);
      const Outputs info = SignInfo(s, value.values[0]);
      ASSERT_EQ(info.code, kOk);
      EXPECT_EQ(info.values[1], ids[0]);   // SealID
      EXPECT_EQ(info.values[14], digest);  // DigestValue
      EXPECT_EQ(info.values[15], doc);     // DocProperty

      const std::string data = DataOf(t, round);
      const Outputs once = Digest(s, data, "SM3");
      ASSERT_EQ(once.code, kOk);
      const Outputs by_handle = HandleDigest(s, {data.substr(0, 100), data.substr(100)});
      ASSERT_EQ(by_handle.code, kOk);
      EXPECT_EQ(by_handle.values, once.values);
      EXPECT_EQ(ErrorText(s, kWrongPin), "The PIN is wrong");

      EXPECT_EQ(api().OESV4_Logout(s), kOk);
      EXPECT_EQ(Close(s), kOk);
      EXPECT_EQ(Verify(s, digest, value.values[0]), kUnknownSession);
    }
  });
  std::set<std::string> all;
  for (const std::set<std::string>& seen : seals_seen) all.insert(seen.begin(), seen.end());
  EXPECT_EQ(all.size(), 1u) << "the threads saw more than one demo seal";
}

TEST_F(SoftSealConcurrencyTest, ThreadsSharingOneSessionKeepTheirDigestHandlesApart) {
  const int shared = LoggedInSession();
  const std::string seal = DemoSealId(shared);
  const std::string digest = TestDigest();
  const Outputs value = Sign(shared, seal, digest);
  ASSERT_EQ(value.code, kOk);
  constexpr int kRounds = 4;
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
      const std::string data = DataOf(t, round);
      // Deterministic answers: another thread's size query in between
      // changes nothing.
      const Outputs once = Digest(shared, data, "SM3");
      ASSERT_EQ(once.code, kOk);
      const Outputs by_handle =
          HandleDigest(shared, {data.substr(0, 7), data.substr(7, 150), data.substr(157)});
      ASSERT_EQ(by_handle.code, kOk);
      EXPECT_EQ(by_handle.values, once.values);
      EXPECT_EQ(Verify(shared, digest, value.values[0]), kOk);
    }
  });
  EXPECT_EQ(Close(shared), kOk);
}

TEST_F(SoftSealConcurrencyTest, ThreadsVerifyingAtOnceAgreeWithOneThread) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const Outputs signed_value = Sign(s, seal, digest);
  const Outputs raw_value = RawSign(s, seal, digest);
  ASSERT_EQ(signed_value.code, kOk);
  ASSERT_EQ(raw_value.code, kOk);
  const std::string& value = signed_value.values[0];
  const Outputs certificate = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetCertById(s, U(seal), N(seal), b[0], &l[0]);
  });
  ASSERT_EQ(certificate.code, kOk);
  const size_t certificate_at = value.find(certificate.values[0]);
  ASSERT_NE(certificate_at, std::string::npos);
  auto flipped = [&](size_t position) {
    std::string changed = value;
    changed[position] ^= 0x01;
    return changed;
  };
  // Nothing was verified yet: the threads' first calls find no certificate
  // checked before and race to keep it.
  std::vector<std::pair<std::string, int>> cases = {
      {value, kOk},
      {raw_value.values[0], kOk},
      {flipped(value.size() - 1), kSignatureInvalid},
      {flipped(value.find("Demo Seal", certificate_at) + 1), kSignerCertificateInvalid},
      {flipped(certificate_at + 4), kNotASignatureValue},
  };
  // More certificates than the provider keeps (64), so that threads push
  // out certificates that other threads are still verifying with.
  for (size_t length_bytes = 3; length_bytes < 3 + 80; ++length_bytes) {
    std::string other_bytes = WithCertificate(value, certificate.values[0],
                                              WithLongLength(certificate.values[0], length_bytes));
    if (length_bytes % 8 == 0) {
      other_bytes.back() ^= 0x01;
      cases.emplace_back(std::move(other_bytes), kSignatureInvalid);
    } else {
      cases.emplace_back(std::move(other_bytes), kOk);
    }
  }
  constexpr int kRounds = 2;
  OnThreads([&](int t) {
    const int own = OpenSession();
    for (int round = 0; round < kRounds; ++round) {
      for (size_t i = 0; i < cases.size(); ++i) {
        // Each thread starts elsewhere in the list.
        const auto& [signature, expected] = cases[(i + static_cast<size_t>(t)) % cases.size()];
        SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round << " case "
                                        << (i + static_cast<size_t>(t)) % cases.size());
        EXPECT_EQ(Verify(own, digest, signature), expected);
      }
    }
    EXPECT_EQ(Close(own), kOk);
  });
}

TEST_F(SoftSealConcurrencyTest, ThreadsSharingOneSessionEachGetTheAnswersOfTheirOwnQueries) {
  // Every thread asks for the size of its signature, and only when all have
  // asked do they fetch. Signatures are randomised and differ in length, so
  // a fetch answered from another thread's pending answer, or one that signs
  // anew because its answer was dropped, shows as another length than the
  // one told, a small buffer, or a signature of another thread's digest and
  // document.
  const int shared = LoggedInSession();
  const std::string seal = DemoSealId(shared);
  constexpr int kRounds = 4;
  std::barrier between_calls(kThreads);
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
      const std::string digest = TestDigest(static_cast<char>(t * kRounds + round));
      const std::string doc = "thread " + std::to_string(t) + " round " + std::to_string(round);
      const auto sign = [&](unsigned char* buffer, int* length) {
        return api().OESV4_Sign(shared, U(seal), N(seal), U(doc), N(doc), U(digest), N(digest),
                                buffer, length);
      };
      int told = 0;
      EXPECT_EQ(sign(nullptr, &told), kOk);
      between_calls.arrive_and_wait();  // every thread's size query is pending now
      std::string value(static_cast<size_t>(told) + 1, '\0');
      int length = told;
      EXPECT_EQ(sign(reinterpret_cast<unsigned char*>(value.data()), &length), kOk);
      EXPECT_EQ(length, told);
      EXPECT_EQ(value.back(), '\0') << "the fetch wrote past the length it was told";
      value.resize(static_cast<size_t>(told));

      EXPECT_EQ(Verify(shared, digest, value), kOk);
      EXPECT_EQ(SealIds(shared), std::vector<std::string>{seal});
      // No ASSERT in this loop: a thread that left early would keep the
      // others waiting at the barrier.
      const Outputs info = SignInfo(shared, value);
      EXPECT_EQ(info.code, kOk);
      if (info.code != kOk) continue;
      EXPECT_EQ(info.values[14], digest);  // DigestValue
      EXPECT_EQ(info.values[15], doc);     // DocProperty
    }
  });
  EXPECT_EQ(Close(shared), kOk);
}

TEST_F(SoftSealConcurrencyTest, LoggingOutAndClosingWhileTheSessionSignsFreesNoKeyInUse) {
  // Signing goes on without the session's lock, with keys that a Logout or
  // a close drops meanwhile: the sanitizer builds see a key freed in use;
  // the answers must be those of some order of the calls.
  const int shared = LoggedInSession();
  const int checker = LoggedInSession();
  const std::string seal = DemoSealId(shared);
  constexpr int kRounds = 12;
  const auto sign_and_check = [&](int t, int round, std::initializer_list<int> allowed) {
    const std::string digest = TestDigest(static_cast<char>(t * kRounds + round));
    const Outputs value = Sign(shared, seal, digest);
    EXPECT_TRUE(std::find(allowed.begin(), allowed.end(), value.code) != allowed.end())
        << value.code;
    if (value.code == kOk) {
      EXPECT_EQ(Verify(checker, digest, value.values[0]), kOk);
    }
  };
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
      if (t == 0) {
        EXPECT_EQ(api().OESV4_Logout(shared), kOk);
        EXPECT_EQ(Login(shared, kPin), kOk);
      } else {
        sign_and_check(t, round, {kOk, kNotLoggedIn});
      }
    }
  });
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
      if (t == 0 && round == kRounds / 2) {
        EXPECT_EQ(Close(shared), kOk);
      }
      if (t != 0) sign_and_check(t, round, {kOk, kUnknownSession});
    }
  });
  EXPECT_EQ(Sign(shared, seal, TestDigest()).code, kUnknownSession);
  EXPECT_EQ(Close(checker), kOk);
}

#ifdef __linux__
// Whether the thread `tid` of this process is blocked opening `path`: it is
// in the openat system call, and the path that call was given reads `path`.
// The path is read through /proc/self/mem, which never faults, in case the
// thread moved on and its memory went meanwhile.
bool BlockedOpening(pid_t tid, const std::string& path) {
  std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string directory;
  std::string address;
  if (!(call >> number >> directory >> address) || number != SYS_openat) return false;
  const int memory = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
  if (memory < 0) return false;
  std::string named(path.size() + 1, '\x01');
  const off_t at = static_cast<off_t>(std::strtoull(address.c_str(), nullptr, 16));
  const bool read_all =
      pread(memory, named.data(), named.size(), at) == static_cast<ssize_t>(named.size());
  close(memory);
  return read_all && named == path + '\0';
}
#endif

TEST_F(SoftSealConcurrencyTest, ACallInASessionGoesOnWhileAnotherOfItWaitsInside) {
#ifndef __linux__
  GTEST_SKIP() << "holds a call inside the provider with a FIFO and finds it waiting in /proc";
#else
  if (!std::ifstream("/proc/thread-self/syscall")) {
    GTEST_SKIP() << "/proc does not show a thread's system call here";
  }
  const int shared = LoggedInSession();
  const std::string seal = DemoSealId(shared);
  // A second seal whose key file is a FIFO: a Login opening it waits inside
  // the provider until a writer comes, which this test holds back.
  const std::string blocker = StoreFolder() + "/seals/blocker";
  std::filesystem::create_directory(blocker);
  std::filesystem::copy_file(StoreFolder() + "/seals/" + seal + "/certificate.pem",
                             blocker + "/certificate.pem");
  const std::string fifo = blocker + "/private_key.pem";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << errno;

  std::promise<pid_t> login_thread;
  int login_code = -1;
  std::thread login([&] {
    login_thread.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
    login_code = Login(shared, kPin);
  });
  const pid_t login_tid = login_thread.get_future().get();
  // Generous bounds: they only end a test that failed.
  constexpr auto kPatience = std::chrono::seconds(60);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!BlockedOpening(login_tid, fifo) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool login_waits = BlockedOpening(login_tid, fifo);
  EXPECT_TRUE(login_waits) << "the Login never came to open the FIFO key";

  // The Login is inside the provider now, in the same session.
  Outputs value;
  int verified = -1;
  std::promise<void> signed_done;
  std::thread signer([&] {
    value = Sign(shared, seal, TestDigest());
    if (value.code == kOk) verified = Verify(shared, TestDigest(), value.values[0]);
    signed_done.set_value();
  });
  const bool signed_meanwhile =
      login_waits && signed_done.get_future().wait_for(kPatience) == std::future_status::ready;
  EXPECT_TRUE(signed_meanwhile) << "the Sign waited for the Login of its session";

  // A writer that comes and goes lets the Login on: the FIFO is no key file,
  // so the blocker seal is left out, and the demo seal unlocks.
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) close(writer);
  login.join();
  signer.join();
  EXPECT_EQ(login_code, kOk);
  EXPECT_EQ(value.code, kOk);
  EXPECT_EQ(verified, kOk);
  EXPECT_EQ(Sign(shared, seal, TestDigest()).code, kOk);
  EXPECT_EQ(Close(shared), kOk);
#endif
}

class SoftSealConcurrentCapTest : public SoftSealConcurrencyTest {
 protected:
  SoftSealConcurrentCapTest() : SoftSealConcurrencyTest("MaxSessions=4\n") {}
};

TEST_F(SoftSealConcurrentCapTest, SessionsOpenedAndClosedAtOnceNeverEndALoggedInOne) {
  const int kept = LoggedInSession();
  const std::string seal = DemoSealId(kept);
  constexpr int kRounds = 20;
  OnThreads([&](int t) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << "thread " << t << " round " << round);
      // One of four sessions is logged in, so a new one always opens,
      // closing the oldest other one, perhaps another thread's.
      const int s = OpenSession();
      int length = 0;
      const int listed = api().OESV4_GetSealList(s, nullptr, &length);
      EXPECT_TRUE(listed == kOk || listed == kUnknownSession) << listed;
      const int closed = Close(s);
      EXPECT_TRUE(closed == kOk || closed == kUnknownSession) << closed;
      if (t == 0) {
        EXPECT_EQ(Sign(kept, seal, TestDigest()).code, kOk);
      }
    }
  });
  EXPECT_EQ(Sign(kept, seal, TestDigest()).code, kOk);
}

TEST_F(SoftSealConcurrencyTest, WrongPinsSentAtOnceAreCheckedNoFasterThanOneAfterAnother) {
  // Logged in first, so that every thread's Login below is a PIN check and
  // no demo seal is made in between.
  const int first = LoggedInSession();
  std::vector<int> sessions;
  for (int t = 0; t < kThreads; ++t) sessions.push_back(OpenSession());
  std::vector<int> codes(kThreads);
  const auto start = std::chrono::steady_clock::now();
  OnThreads([&](int t) { codes[t] = Login(sessions[t], "wrong PIN"); });
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

  int checked = 0;
  for (const int code : codes) {
    EXPECT_TRUE(code == kWrongPin || code == kLoginDelayed) << code;
    if (code == kWrongPin) ++checked;
  }
  // Three wrong PINs come free (LoginDelayAfter); then the delay is 1 s,
  // doubling with each further one: within `took` seconds at most
  // log2(took + 1) more were due. Checked all at once, all 16 would be.
  const int allowed = 3 + static_cast<int>(std::floor(std::log2(took.count() + 1)));
  EXPECT_LE(checked, allowed) << "in " << took.count() << " s";
  EXPECT_GE(checked, 3);
  EXPECT_EQ(Close(first), kOk);
}

}  // namespace
