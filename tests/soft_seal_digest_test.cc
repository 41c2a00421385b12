// Digests of the software seal provider: one-shot and incremental digests
// agree with each other and with the openssl command line, method texts,
// the session's default method, and digest handles per session.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;

// Shared steps for the digest tests. Expected values come from the openssl command line, so a
// mistake in the provider cannot also be in what it is compared with.
class SoftSealDigestTest : public SoftSealFixture {
 protected:
  // Expects success, so tests of refused methods call OESV4_Digest_Init directly. A failure is
  // recorded without stopping the test, since gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  int Init(int session, const std::string& method) {
    int handle = 0;
    const int code = api().OESV4_Digest_Init(session, U(method), N(method), &handle);
    EXPECT_EQ(code, 0) << method;
    return handle;
  }
  // Hands the code back unchecked, because some tests expect a refusal here.
  int Update(int session, int handle, const std::string& data) {
    return api().OESV4_Digest_Update(session, handle, U(data), N(data));
  }
  // Fetches the digest and thereby uses up the handle: after a successful call, further Updates on
  // it are refused.
  Outputs Final(int session, int handle) {
    return QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_Digest_Final(session, handle, b[0], &l[0]);
    });
  }
  // The digest the openssl command line computes of `data`.
  std::string OpenSslDigest(const std::string& openssl_name, const std::string& data) {
    // Each call writes the same file name, so calls must not overlap; the thread test computes its
    // expected value before starting its threads.
    const std::string file = library_.folder() + "/data.bin";
    WriteFileBytes(file, data);
    // With -binary openssl prints the raw digest bytes instead of hex text, so they compare
    // directly with the provider's output.
    const CommandResult result = RunCommand("openssl dgst -" + openssl_name + " -binary " + file);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
};

TEST_F(SoftSealDigestTest, IncrementalEqualsOneShotEqualsOpenSsl) {
  struct Method {
    const char* text;
    const char* openssl_name;
  };
  const std::vector<Method> methods = {{"SM3", "sm3"}, {"SHA256", "sha256"}};
  std::string data;
  // 31 is odd, so each run of 256 bytes holds every byte value once (0, 31, 62, ...). The zero
  // bytes among them show that data is taken by length, not up to a terminator.
  for (int i = 0; i < 5000; ++i) data += static_cast<char>(i * 31 % 256);
  const int s = OpenSession();
  for (const Method& method : methods) {
    SCOPED_TRACE(method.text);
    const std::string expected = OpenSslDigest(method.openssl_name, data);
    // Both methods give 32 bytes. Stopping here keeps an openssl error text from serving as the
    // expected digest.
    ASSERT_EQ(expected.size(), 32u);
    EXPECT_EQ(Digest(s, data, method.text).values, std::vector<std::string>{expected});

    const int handle = Init(s, method.text);
    EXPECT_GT(handle, 0);
    // Pieces of growing size, then an absent one of length 0.
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1) {
      // Pieces are 1, 4, 13, 40, 121, 364, 1093 and 3280 bytes, 4916 together; substr cuts the
      // next, 9841, to the remaining 84. The uneven sizes cross the hash's 64-byte blocks at
      // varying places.
      ASSERT_EQ(Update(s, handle, data.substr(at, piece)), 0);
    }
    ASSERT_EQ(api().OESV4_Digest_Update(s, handle, nullptr, 0), 0);
    EXPECT_EQ(Final(s, handle).values, std::vector<std::string>{expected});
  }
  // Nothing added: the digest of no data.
  EXPECT_EQ(Final(s, Init(s, "SM3")).values, std::vector<std::string>{OpenSslDigest("sm3", "")});
}

TEST_F(SoftSealDigestTest, MethodTextsAreAcceptedWhateverTheirCase) {
  const int s = OpenSession();
  const std::string data = "abc";
  const std::string sm3 = OpenSslDigest("sm3", data);
  const std::string sha256 = OpenSslDigest("sha256", data);
  struct Case {
    // A std::string, since one case holds a zero byte that a plain C string would end at.
    std::string text;
    const std::string* expected;  // null: refused
  };
  // The refused texts are near misses: a trailing space, an underscore, an identifier one digit
  // short, and "SM3" plus a zero byte passed with length 4. A match on a prefix or up to the
  // terminator would let some of them through.
  const std::vector<Case> cases = {
      {"SM3", &sm3},
      {"sm3", &sm3},
      {"1.2.156.10197.1.401", &sm3},
      {"SHA256", &sha256},
      {"sha256", &sha256},
      {"SHA-256", &sha256},
      {"Sha-256", &sha256},
      {"2.16.840.1.101.3.4.2.1", &sha256},
      {"SHA1", nullptr},
      {"SM3 ", nullptr},
      {"SHA_256", nullptr},
      {"1.2.156.10197.1.40", nullptr},
      {std::string("SM3\0", 4), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Outputs digest = Digest(s, data, c.text);
    int handle = 0;
    const int init = api().OESV4_Digest_Init(s, U(c.text), N(c.text), &handle);
    if (c.expected != nullptr) {
      EXPECT_EQ(digest.values, std::vector<std::string>{*c.expected});
      ASSERT_EQ(init, 0);
      ASSERT_EQ(Update(s, handle, data), 0);
      EXPECT_EQ(Final(s, handle).values, std::vector<std::string>{*c.expected});
    } else {
      EXPECT_EQ(digest.code, kUnknownDigestMethod);
      EXPECT_EQ(init, kUnknownDigestMethod);
      // Handles count from 1, so 0 means that none was given out.
      EXPECT_EQ(handle, 0);
    }
  }
  EXPECT_EQ(ErrorText(s, kUnknownDigestMethod), "Unknown digest method; use SM3 or SHA256");
}

TEST_F(SoftSealDigestTest, AnEmptyMethodMeansTheSessionsSetting) {
  const int s = OpenSession();
  const std::string data = "document bytes";
  // Before the session sets anything, an empty method gives SM3.
  EXPECT_EQ(Digest(s, data, "").values, std::vector<std::string>{OpenSslDigest("sm3", data)});
  const std::string name = "DigestMethod", value = "SHA256";
  ASSERT_EQ(api().OESV4_SetExtendParam(s, U(name), N(name), U(value), N(value)), 0);
  const std::string sha256 = OpenSslDigest("sha256", data);
  EXPECT_EQ(Digest(s, data, "").values, std::vector<std::string>{sha256});
  // The method is now a null pointer with length 0, which must act like the empty text above.
  const Outputs absent_method = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_Digest(s, U(data), N(data), nullptr, 0, b[0], &l[0]);
  });
  EXPECT_EQ(absent_method.values, std::vector<std::string>{sha256});
  int handle = 0;
  ASSERT_EQ(api().OESV4_Digest_Init(s, nullptr, 0, &handle), 0);
  ASSERT_EQ(Update(s, handle, data), 0);
  EXPECT_EQ(Final(s, handle).values, std::vector<std::string>{sha256});
}

TEST_F(SoftSealDigestTest, HandlesBelongToTheirSessionAndSurviveInterleaving) {
  const int first = OpenSession();
  const int second = OpenSession();
  const int a = Init(first, "SM3");
  const int b = Init(second, "SHA256");
  // Opened in the first session so that its number is 2, which the second session has not given
  // out. Handle a would not do for the refusals below: its number 1 is also valid in the second
  // session.
  const int c = Init(first, "SHA256");
  // Each session numbers its handles from 1.
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 2);
  // Interleaved pieces in both sessions.
  for (const char* piece : {"alpha ", "beta ", "gamma"}) {
    ASSERT_EQ(Update(first, a, piece), 0);
    ASSERT_EQ(Update(second, b, piece), 0);
    // The added "!" gives c other data than a, so pieces landing in the wrong digest of the same
    // session would show.
    ASSERT_EQ(Update(first, c, std::string(piece) + "!"), 0);
  }
  // A handle of one session means nothing in another.
  EXPECT_EQ(Update(second, c, "x"), kUnknownDigestHandle);
  int length = 0;
  EXPECT_EQ(api().OESV4_Digest_Final(second, c, nullptr, &length), kUnknownDigestHandle);
  EXPECT_EQ(Update(first, 9999, "x"), kUnknownDigestHandle);

  EXPECT_EQ(Final(first, a).values,
            std::vector<std::string>{OpenSslDigest("sm3", "alpha beta gamma")});
  EXPECT_EQ(Final(second, b).values,
            std::vector<std::string>{OpenSslDigest("sha256", "alpha beta gamma")});
  EXPECT_EQ(Final(first, c).values,
            std::vector<std::string>{OpenSslDigest("sha256", "alpha !beta !gamma!")});

  // Closing a session ends its digests.
  const int d = Init(second, "SM3");
  ASSERT_EQ(api().OESV4_CloseSession(second), 0);
  // The answer names the session, not the handle, as what is unknown.
  EXPECT_EQ(Update(second, d, "x"), kUnknownSession);
}

TEST_F(SoftSealDigestTest, OnlyTheDeliveringCallEndsTheDigest) {
  const int s = OpenSession();
  const int handle = Init(s, "SM3");
  ASSERT_EQ(Update(s, handle, "first "), 0);
  int length = 0;
  ASSERT_EQ(api().OESV4_Digest_Final(s, handle, nullptr, &length), 0);
  EXPECT_EQ(length, 32);
  // A buffer too small does not end it either.
  unsigned char small[8] = {};
  // The length goes both ways: in, the buffer's 8 bytes; out, the 32 bytes needed.
  int small_length = sizeof small;
  EXPECT_EQ(api().OESV4_Digest_Final(s, handle, small, &small_length), kBufferTooSmall);
  EXPECT_EQ(small_length, 32);
  // The digest still takes data after the size queries.
  ASSERT_EQ(Update(s, handle, "second"), 0);
  // Data from before and after the two size queries is in the result, so neither query closed or
  // reset the digest.
  EXPECT_EQ(Final(s, handle).values,
            std::vector<std::string>{OpenSslDigest("sm3", "first second")});
  // The delivery freed the handle.
  EXPECT_EQ(Update(s, handle, "x"), kUnknownDigestHandle);
  EXPECT_EQ(api().OESV4_Digest_Final(s, handle, nullptr, &length), kUnknownDigestHandle);
}

// A host may call from several threads at once (ParallelCalls); sessions and
// handles stay intact.
TEST_F(SoftSealDigestTest, CallsFromSeveralThreadsKeepSessionsAndHandlesIntact) {
  const std::string data = "piece of a document; ";
  const std::string expected = OpenSslDigest("sm3", data + data + data);
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  // Threads count failures here instead of using gtest's macros, which are not thread-safe on
  // every platform.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        int session = 0, handle = 0;
        if (api().OESV4_OpenSession(&session) != 0 ||
            api().OESV4_Digest_Init(session, nullptr, 0, &handle) != 0) {
          ++wrong;
          continue;
        }
        for (int piece = 0; piece < 3; ++piece) {
          if (api().OESV4_Digest_Update(session, handle, U(data), N(data)) != 0) ++wrong;
        }
        unsigned char digest[32] = {};
        int length = sizeof digest;
        // The checks run in order and stop at the first failure, so a round adds at most one here,
        // and the session is closed only after a correct digest.
        if (api().OESV4_Digest_Final(session, handle, digest, &length) != 0 ||
            std::string(reinterpret_cast<char*>(digest), length) != expected ||
            api().OESV4_CloseSession(session) != 0) {
          ++wrong;
        }
      }
    });
  }
  // Joining comes before reading the count and before the locals captured by reference go away;
  // destroying a thread still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
