// The software seal provider's calling contract: the two-call size query of
// every output, small buffers, the pending answer of randomised exports,
// sessions, argument checks and error texts.
#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;

// Calls the provider's exports through api() and checks the return codes, lengths and bytes a
// caller gets back. Calls with byte outputs are mostly wrapped in a lambda over an array of
// buffers and an array of lengths, so one helper serves exports with one output as well as those
// with nineteen. A null buffer asks for the size and a later call with a buffer collects the
// bytes. The provider keeps a pending answer between those two calls, so the order of calls within
// a session matters, and the later tests make them by hand to control it.
class SoftSealProviderTest : public SoftSealFixture {};

// One export with outputs, called with the buffers and lengths it gets.
struct ExportCall {
  const char* name;
  // Must be one more than the highest index the call uses: GetSignInfo reaches b[18] and l[18], so
  // its row says 19.
  size_t outputs;
  // The two arrays run in parallel: b[i] and l[i] are the buffer and the length of the same
  // output.
  OutputCall call;
};

// Real inputs are prepared first, then one table row per export goes through the same checks. The
// signature value comes from an actual Sign call because GetSignImage, GetSignInfo and
// GetRawSignInfo have to take it apart.
TEST_F(SoftSealProviderTest, EveryOutputOfEveryExportAnswersTheSizeQueryExactly) {
  const SoftSealExports& p = api();
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  // Must not be empty: it comes back as output 15 of GetSignInfo, and the loop at the end refuses
  // empty outputs.
  const std::string doc = "doc property";
  const Outputs signed_value = Sign(s, seal, digest, doc);
  ASSERT_EQ(signed_value.code, 0);
  const std::string value = signed_value.values[0];
  const std::string data = "data to digest";
  const std::string method = "SM3";
  const std::string render = R"({"RenderFlag":0})";
  int handle = 0;
  // No data is fed to this handle before Digest_Final, which still has a digest to answer, that of
  // an empty message.
  ASSERT_EQ(p.OESV4_Digest_Init(s, U(method), N(method), &handle), 0);

  // The lambdas capture by reference, so the session, the texts and the handle above must stay
  // alive and unchanged until the loop has run.
  const std::vector<ExportCall> calls = {
      {"GetProtocolVersion", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetProtocolVersion(b[0], &l[0]); }},
      {"GetProviderInfo", 4,
       [&](unsigned char* const* b, int* l) {
         return p.OESV4_GetProviderInfo(b[0], &l[0], b[1], &l[1], b[2], &l[2], b[3], &l[3]);
       }},
      {"GetErrMessage", 1,
       [&](unsigned char* const* b, int* l) {
         return p.OESV4_GetErrMessage(s, kWrongPin, b[0], &l[0]);
       }},
      {"GetSealList", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetSealList(s, b[0], &l[0]); }},
      {"GetCertList", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetCertList(s, b[0], &l[0]); }},
      {"GetCertById", 1,
       [&](unsigned char* const* b, int* l) {
         return p.OESV4_GetCertById(s, U(seal), N(seal), b[0], &l[0]);
       }},
      {"GetSealImageById", 2,
       [&](unsigned char* const* b, int* l) {
         // Width and height are plain numbers without a length of their own, so they do not count
         // among the two outputs. They still need real addresses, as a null one is refused with
         // kBadArgument.
         int width = 0, height = 0;
         return p.OESV4_GetSealImageById(s, U(seal), N(seal), b[0], &l[0], b[1], &l[1], &width,
                                         &height);
       }},
      {"GetSealImage", 2,
       [&](unsigned char* const* b, int* l) {
         int width = 0, height = 0;
         return p.OESV4_GetSealImage(s, U(seal), N(seal), U(render), N(render), b[0], &l[0], b[1],
                                     &l[1], &width, &height);
       }},
      {"GetSignImage", 2,
       [&](unsigned char* const* b, int* l) {
         int width = 0, height = 0;
         return p.OESV4_GetSignImage(s, U(value), N(value), nullptr, 0, b[0], &l[0], b[1], &l[1],
                                     &width, &height);
       }},
      {"GetSealInfoById", 11,
       [&](unsigned char* const* b, int* l) {
         return p.OESV4_GetSealInfoById(s, U(seal), N(seal), b[0], &l[0], b[1], &l[1], b[2], &l[2],
                                        b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6], b[7],
                                        &l[7], b[8], &l[8], b[9], &l[9], b[10], &l[10]);
       }},
      {"Sign", 1,
       [&](unsigned char* const* b, int* l) {
         // A signature differs each time it is made, so the size told by the query holds for the
         // delivery only because the inputs are the same and the pending answer is handed out.
         return p.OESV4_Sign(s, U(seal), N(seal), U(doc), N(doc), U(digest), N(digest), b[0],
                             &l[0]);
       }},
      {"RawSign", 1,
       [&](unsigned char* const* b, int* l) {
         return p.OESV4_RawSign(s, U(seal), N(seal), nullptr, 0, U(digest), N(digest), b[0], &l[0]);
       }},
      {"GetSignInfo", 19,
       [&](unsigned char* const* b, int* l) {
         // Other tests rely on two of these positions: output 15 is the document property and
         // output 16 the signer certificate.
         return p.OESV4_GetSignInfo(s, U(value), N(value), b[0], &l[0], b[1], &l[1], b[2], &l[2],
                                    b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6], b[7], &l[7],
                                    b[8], &l[8], b[9], &l[9], b[10], &l[10], b[11], &l[11], b[12],
                                    &l[12], b[13], &l[13], b[14], &l[14], b[15], &l[15], b[16],
                                    &l[16], b[17], &l[17], b[18], &l[18]);
       }},
      {"GetRawSignInfo", 7,
       [&](unsigned char* const* b, int* l) {
         // Reads the value made by Sign, not one from RawSign: both info exports are given the
         // same bytes.
         return p.OESV4_GetRawSignInfo(s, U(value), N(value), b[0], &l[0], b[1], &l[1], b[2], &l[2],
                                       b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6]);
       }},
      {"GetDateTime", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetDateTime(s, b[0], &l[0]); }},
      {"GetSignMethod", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetSignMethod(s, b[0], &l[0]); }},
      {"GetDigestMethod", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetDigestMethod(s, b[0], &l[0]); }},
      {"GetParamNameList", 1,
       [&](unsigned char* const* b, int* l) { return p.OESV4_GetParamNameList(s, b[0], &l[0]); }},
      {"Digest", 1,
       [&](unsigned char* const* b, int* l) {
         return p.OESV4_Digest(s, U(data), N(data), U(method), N(method), b[0], &l[0]);
       }},
      {"Digest_Final", 1,
       [&](unsigned char* const* b, int* l) {
         // The size query must leave the handle usable, otherwise the call that brings the buffer
         // would find the digest already finished.
         return p.OESV4_Digest_Final(s, handle, b[0], &l[0]);
       }},
  };
  for (const ExportCall& call : calls) {
    SCOPED_TRACE(call.name);
    const Outputs outputs = QueryOutputs(call.outputs, call.call);
    EXPECT_EQ(outputs.code, 0);
    // The loop below runs over the values that arrived, so a result with too few of them would
    // pass unnoticed without this check.
    ASSERT_EQ(outputs.values.size(), call.outputs);
    // Every output of these calls has something to say.
    for (size_t i = 0; i < outputs.values.size(); ++i) {
      EXPECT_FALSE(outputs.values[i].empty()) << "output " << i;
    }
  }
}

// Compares whole vectors, so the order of the outputs is fixed along with their texts. The
// provider information and the protocol version take no session at all.
TEST_F(SoftSealProviderTest, ProviderInfoProtocolVersionAndFixedTexts) {
  const Outputs info = QueryOutputs(4, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetProviderInfo(b[0], &l[0], b[1], &l[1], b[2], &l[2], b[3], &l[3]);
  });
  ASSERT_EQ(info.code, 0);
  EXPECT_EQ(info.values, (std::vector<std::string>{"SoftSeal", "TvRUVUrazar project", "1.0",
                                                   "SM2-with-SM3; digests SM3, SHA256"}));
  const Outputs version = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetProtocolVersion(b[0], &l[0]);
  });
  EXPECT_EQ(version.values, std::vector<std::string>{"4.0"});

  // Opened without a PIN: the signing method and the parameter names are answered before any
  // login.
  const int s = OpenSession();
  const Outputs sign_method = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetSignMethod(s, b[0], &l[0]);
  });
  EXPECT_EQ(sign_method.values, std::vector<std::string>{"SM2-with-SM3"});
  const Outputs names = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetParamNameList(s, b[0], &l[0]);
  });
  EXPECT_EQ(names.values, std::vector<std::string>{"DigestMethod"});
}

// Reads the clock on both sides of the call and expects the answer in between. If the second
// changes during the call, say from 100 to 101, both 100 and 101 are accepted.
TEST_F(SoftSealProviderTest, DateTimeIsTheCurrentUtcTimeInSlashColonForm) {
  const int s = OpenSession();
  const std::time_t before = std::time(nullptr);
  const Outputs now = QueryOutputs(
      1, [&](unsigned char* const* b, int* l) { return api().OESV4_GetDateTime(s, b[0], &l[0]); });
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(now.code, 0);
  const std::optional<std::time_t> shown = ParseUtcDateTime(now.values[0]);
  ASSERT_TRUE(shown) << now.values[0];
  // A terminating zero byte counted in the length would make this 20.
  EXPECT_EQ(now.values[0].size(), 19u);
  EXPECT_GE(*shown, before);
  EXPECT_LE(*shown, after);
}

TEST_F(SoftSealProviderTest, SessionsAreNumberedAboveOneAndClosedOnesAreUnknown) {
  const int first = OpenSession();
  const int second = OpenSession();
  // 0 and 1 mean "no session" to the server.
  EXPECT_GT(first, 1);
  EXPECT_GT(second, 1);
  EXPECT_NE(first, second);

  EXPECT_EQ(api().OESV4_CloseSession(first), 0);
  // Closing is not repeatable: the number is forgotten at once, so the second call gets the same
  // answer as for a number that was never given out.
  EXPECT_EQ(api().OESV4_CloseSession(first), kUnknownSession);
  // One number that was valid until just now, the two that mean "no session", and a negative one.
  for (const int session : {first, 0, 1, -1}) {
    SCOPED_TRACE(session);
    EXPECT_EQ(Login(session, kPin), kUnknownSession);
    int length = 0;
    EXPECT_EQ(api().OESV4_GetSealList(session, nullptr, &length), kUnknownSession);
    // "x" is no signature value either, yet the session is what gets reported: it is checked
    // before the signature is looked at.
    EXPECT_EQ(Verify(session, TestDigest(), "x"), kUnknownSession);
  }
  EXPECT_EQ(api().OESV4_OpenSession(nullptr), kBadArgument);
  // Closing the first session and the refused calls have left the second one working, and listing
  // seals needs no login.
  EXPECT_EQ(SealIds(second).size(), 1u);
}

// A session number is all a client shows, so the numbers must not be
// guessable from one's own: drawn at random over the positive 31-bit range.
TEST_F(SoftSealProviderTest, SessionNumbersAreRandomAndUniqueAmongOpenSessions) {
  // Must stay below the provider's cap on open sessions. Beyond it a new session closes the oldest
  // one not logged in, and the closing loop at the end would then find numbers already gone.
  constexpr int kSessions = 300;
  std::vector<int> numbers;
  for (int i = 0; i < kSessions; ++i) numbers.push_back(OpenSession());

  int consecutive = 0;
  // Adds the result of the comparison, 1 or 0: the numbers 7, 8, 20 would add 1 and then 0.
  for (size_t i = 1; i < numbers.size(); ++i) consecutive += numbers[i] - numbers[i - 1] == 1;
  // Counting up would make every pair consecutive; random draws almost never do.
  EXPECT_EQ(consecutive, 0);
  EXPECT_TRUE(std::all_of(numbers.begin(), numbers.end(), [](int n) { return n > 1; }));
  // 300 draws below 2^24 would be a chance of 2^-2100: the high bits are used.
  EXPECT_GE(*std::max_element(numbers.begin(), numbers.end()), 1 << 24);
  // Sorted as a copy, because the checks below need numbers[0] and numbers[1] in the order of
  // opening.
  std::vector<int> sorted = numbers;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a number twice";
  // Each is a session of its own: closing one leaves the others open.
  EXPECT_EQ(api().OESV4_CloseSession(numbers[0]), 0);
  EXPECT_EQ(SealIds(numbers[1]).size(), 1u);
  for (const int number : numbers) {
    // The first number was closed above and is unknown by now. Each other one must close with 0,
    // which also shows that all of them were still open.
    EXPECT_EQ(api().OESV4_CloseSession(number), number == numbers[0] ? kUnknownSession : 0);
  }
}

TEST_F(SoftSealProviderTest, ErrorMessagesAnswerEveryCodeInAnySession) {
  struct CodeText {
    int code;
    // A part of the message is enough, since the check searches for it within the whole text.
    std::string text;
  };
  const std::vector<CodeText> cases = {
      {kWrongPin, "The PIN is wrong"},
      {kNotLoggedIn, "Signing needs a logged-in session: log in with the PIN first"},
      {kUnknownDigestMethod, "Unknown digest method; use SM3 or SHA256"},
      {kBufferTooSmall, "too small"},
      {kUnknownSession, "Unknown session"},
      {kNotASignatureValue, "Not a signature value of this provider"},
      {kStoreEmpty, "set DemoPIN in plugin.ini"},
      // The provider names its folders with slashes.
      {kStoreUnreadable, "The seal store cannot be read: " + Slashed(StoreFolder())},
      {kStoreUnwritable, "The seal store cannot be written: " + Slashed(StoreFolder())},
      {kLoginDelayed, "Too many wrong PINs"},
      {kTooManySessions, "Too many open sessions"},
      {12345, "Unknown error code"},
      {1, "Unknown error code"},
  };
  const int session = OpenSession();
  // No session, an open one, and a number this test did not open: the text of a code must not
  // depend on a valid session, as a client may ask why opening one failed.
  for (const int s : {0, session, 987654}) {
    for (const CodeText& c : cases) {
      SCOPED_TRACE(testing::Message() << "session " << s << " code " << c.code);
      EXPECT_NE(ErrorText(s, c.code).find(c.text), std::string::npos) << ErrorText(s, c.code);
    }
  }
  // Every code the provider answers has a message of its own.
  std::vector<std::string> texts;
  // Relies on the codes running without a gap from kBadArgument to kTooManySessions. A gap would
  // fail here as an unknown code, and a code added after the last one is not covered until this
  // bound moves.
  for (int code = kBadArgument; code <= kTooManySessions; ++code) {
    texts.push_back(ErrorText(0, code));
    EXPECT_NE(texts.back(), "Unknown error code") << code;
  }
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
}

// Each row makes a call with an argument that must be refused before the provider acts on it. The
// shared locals then show whether a refused call wrote to an address it was given.
TEST_F(SoftSealProviderTest, BadArgumentsAreRefusedWithoutTouchingAnything) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const unsigned char* absent = nullptr;
  int length = 0, width = 0, height = 0, handle = 0;
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  const SoftSealExports& p = api();
  // The digest often serves merely as some readable bytes, even as a PIN or a parameter name. The
  // answer must still be kBadArgument, so the argument check has to come before any look at the
  // content.
  const std::vector<Case> cases = {
      {"absent PIN with a length", [&] { return p.OESV4_Login(s, absent, 4); }},
      {"negative PIN length", [&] { return p.OESV4_Login(s, U(digest), -1); }},
      {"absent seal id with a length",
       [&] { return p.OESV4_GetCertById(s, absent, 3, nullptr, &length); }},
      {"negative digest length",
       [&] {
         return p.OESV4_Sign(s, U(seal), N(seal), nullptr, 0, U(digest), -32, nullptr, &length);
       }},
      {"absent length address", [&] { return p.OESV4_GetSealList(s, nullptr, nullptr); }},
      {"absent width address",
       [&] {
         // Both outputs share one length address, which does no harm here because a refused call
         // must not write a length.
         return p.OESV4_GetSealImageById(s, U(seal), N(seal), nullptr, &length, nullptr, &length,
                                         nullptr, &height);
       }},
      {"absent height address",
       [&] {
         return p.OESV4_GetSealImageById(s, U(seal), N(seal), nullptr, &length, nullptr, &length,
                                         &width, nullptr);
       }},
      {"absent signature with a length",
       [&] { return p.OESV4_Verify(s, U(digest), N(digest), absent, 10, 0); }},
      {"negative parameter value length",
       [&] { return p.OESV4_SetExtendParam(s, U(digest), 1, U(digest), -5); }},
      {"absent digest handle address", [&] { return p.OESV4_Digest_Init(s, nullptr, 0, nullptr); }},
      {"absent data with a length", [&] { return p.OESV4_Digest_Init(s, absent, 2, &handle); }},
      {"negative data length",
       [&] { return p.OESV4_Digest(s, U(digest), -1, nullptr, 0, nullptr, &length); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set back for each row, so that one call that wrote a length does not make the following rows
    // fail too.
    length = 0;
    EXPECT_EQ(c.call(), kBadArgument);
    EXPECT_EQ(length, 0);
  }
  // Two rows call Digest_Init, and neither may have handed out a handle.
  EXPECT_EQ(handle, 0);
  // The session is still logged in.
  EXPECT_EQ(Sign(s, seal, digest).code, 0);
}

// A null pointer is an error only together with a length other than zero. With length zero it
// counts as an empty text and the call goes on.
TEST_F(SoftSealProviderTest, AbsentInputsOfLengthZeroAreEmptyTexts) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const Outputs value = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_Sign(s, U(seal), N(seal), nullptr, 0, U(digest), N(digest), b[0], &l[0]);
  });
  ASSERT_EQ(value.code, 0);
  EXPECT_EQ(SignInfo(s, value.values[0]).values.at(15), "");
  // An empty seal id names no seal.
  int length = 0;
  // The empty id passes the argument check and fails later, in the lookup, hence
  // kUnknownCertificate and not kBadArgument.
  EXPECT_EQ(api().OESV4_GetCertById(s, nullptr, 0, nullptr, &length), kUnknownCertificate);
}

// Fills buffers with a marker byte and looks for changes after each call. First come the nineteen
// outputs of GetSignInfo with one of them too small, then a signature, whose bytes would differ if
// it were made again.
TEST_F(SoftSealProviderTest, SmallBufferWritesNothingAndTheRetryGetsTheToldBytes) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string value = Sign(s, seal, TestDigest()).values.at(0);
  constexpr size_t kPairs = 19;
  constexpr unsigned char kUntouched = 0xA5;
  constexpr int kSlack = 16;  // bytes each buffer has beyond what it declares

  // Used in both directions: on entry the size each buffer declares, on return the size each
  // output needs. A call therefore overwrites what was declared.
  std::vector<int> lengths(kPairs, 0);
  std::vector<std::vector<unsigned char>> buffers(kPairs);
  auto call = [&](bool with_buffers) {
    // Without buffers all pointers stay null, which turns the same call into the size query.
    std::vector<unsigned char*> b(kPairs, nullptr);
    if (with_buffers) {
      for (size_t i = 0; i < kPairs; ++i) b[i] = buffers[i].data();
    }
    int* l = lengths.data();
    return api().OESV4_GetSignInfo(s, U(value), N(value), b[0], &l[0], b[1], &l[1], b[2], &l[2],
                                   b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6], b[7], &l[7],
                                   b[8], &l[8], b[9], &l[9], b[10], &l[10], b[11], &l[11], b[12],
                                   &l[12], b[13], &l[13], b[14], &l[14], b[15], &l[15], b[16],
                                   &l[16], b[17], &l[17], b[18], &l[18]);
  };
  ASSERT_EQ(call(false), 0);
  // Copied now, because the calls below change lengths.
  const std::vector<int> needed = lengths;
  for (size_t i = 0; i < kPairs; ++i) buffers[i].assign(needed[i] + kSlack, kUntouched);

  // One output (the signer certificate) declares one byte less than it needs.
  lengths[16] = needed[16] - 1;
  // The other eighteen outputs would fit, yet none may be written: the sizes of all outputs have
  // to be checked before the first byte is copied.
  EXPECT_EQ(call(true), kBufferTooSmall);
  // The failed call corrects the short length as well, so the caller can retry with these lengths
  // and needs no new size query.
  EXPECT_EQ(lengths, needed);
  for (size_t i = 0; i < kPairs; ++i) {
    EXPECT_EQ(std::count(buffers[i].begin(), buffers[i].end(), kUntouched),
              static_cast<long>(buffers[i].size()))
        << "output " << i << " was written";
  }

  // Declared lengths larger than needed: exactly the needed bytes arrive.
  for (int& length : lengths) length += kSlack;
  // The declared sizes are now the true sizes of the buffers, which were made with kSlack extra
  // bytes.
  ASSERT_EQ(call(true), 0);
  EXPECT_EQ(lengths, needed);
  for (size_t i = 0; i < kPairs; ++i) {
    // This is the first byte after the output. It exists even for an output of length zero, thanks
    // to the extra bytes.
    EXPECT_EQ(buffers[i][needed[i]], kUntouched) << "output " << i << " wrote past its length";
  }

  // A randomised signature: the retry after a small buffer delivers the
  // value whose length the failed call reported.
  const std::string digest = TestDigest('q');
  int sign_length = 0;
  ASSERT_EQ(api().OESV4_Sign(s, U(seal), N(seal), nullptr, 0, U(digest), N(digest), nullptr,
                             &sign_length),
            0);
  std::vector<unsigned char> signature(sign_length + kSlack, kUntouched);
  // Declares 3 bytes although the buffer is large enough for the signature, so a call that ignored
  // the declared size would show up in the marker bytes.
  int told = 3;
  EXPECT_EQ(api().OESV4_Sign(s, U(seal), N(seal), nullptr, 0, U(digest), N(digest),
                             signature.data(), &told),
            kBufferTooSmall);
  EXPECT_EQ(told, sign_length);
  EXPECT_EQ(signature[0], kUntouched);
  // told now holds the size reported by the failed call and is passed on unchanged as the declared
  // size.
  ASSERT_EQ(api().OESV4_Sign(s, U(seal), N(seal), nullptr, 0, U(digest), N(digest),
                             signature.data(), &told),
            0);
  EXPECT_EQ(told, sign_length);
  EXPECT_EQ(signature[sign_length], kUntouched);
  // Verifying shows that the delivered bytes form one complete signature over this digest, which
  // the matching length alone would not prove.
  EXPECT_EQ(Verify(s, digest, std::string(signature.begin(), signature.begin() + told)), 0);
}

// Tells a stored answer from a new one by the bytes, since signing the same inputs twice gives
// different signatures.
TEST_F(SoftSealProviderTest, SizeQueryAnswerIsDeliveredOnceAndOnlyForTheSameInputs) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  auto sign = [&](const std::string& doc, unsigned char* buffer, int* length) {
    return api().OESV4_Sign(s, U(seal), N(seal), U(doc), N(doc), U(digest), N(digest), buffer,
                            length);
  };
  // Two size queries and deliveries of the same inputs: each delivery gets
  // its own query's signature (SM2 signatures differ every time).
  std::vector<std::string> values;
  for (int round = 0; round < 2; ++round) {
    int length = 0;
    ASSERT_EQ(sign("doc", nullptr, &length), 0);
    std::vector<unsigned char> buffer(length + 1, 0);
    // length still holds the exact size from the query, so the spare byte of the buffer is not
    // declared.
    ASSERT_EQ(sign("doc", buffer.data(), &length), 0);
    values.emplace_back(buffer.begin(), buffer.begin() + length);
  }
  // If the first answer were kept after its delivery, the second round would return the same bytes
  // again.
  EXPECT_NE(values[0], values[1]);

  // A delivery with other inputs computes afresh: its own document property.
  int length = 0;
  // Leaves an answer for "doc" pending, which the next call must not receive.
  ASSERT_EQ(sign("doc", nullptr, &length), 0);
  const std::string other_doc(200, 'o');
  // The signature value carries the document property, and other_doc is 197 bytes longer than
  // "doc". The 400 extra bytes leave room for that, so the call cannot end in kBufferTooSmall.
  std::vector<unsigned char> buffer(length + 400, 0);
  int capacity = static_cast<int>(buffer.size());
  ASSERT_EQ(sign(other_doc, buffer.data(), &capacity), 0);
  const std::string fresh(buffer.begin(), buffer.begin() + capacity);
  EXPECT_EQ(SignInfo(s, fresh).values.at(15), other_doc);

  // The pending answer was dropped: a delivery after a delivery signs anew.
  capacity = static_cast<int>(buffer.size());
  // The inputs equal those of the last delivery, but no size query came in between. The capacity
  // had to be set to the full buffer again, because that delivery replaced it with the signature's
  // length.
  ASSERT_EQ(sign(other_doc, buffer.data(), &capacity), 0);
  EXPECT_NE(std::string(buffer.begin(), buffer.begin() + capacity), fresh);
}

// Inputs of equal length are the hard case: the pending answer would fit the buffer, so only a
// comparison of the contents can keep it from being delivered for the wrong call.
TEST_F(SoftSealProviderTest, OtherInputsOfTheSameLengthDoNotGetThePendingAnswer) {
  const int s = LoggedInSession();
  // The size query of one text, then a delivery of another: a digest is the
  // same every time, so the delivered bytes tell which text they came from.
  auto query_then_deliver = [&](const std::string& queried_data, const std::string& queried_method,
                                const std::string& data, const std::string& method) {
    int length = 0;
    EXPECT_EQ(api().OESV4_Digest(s, U(queried_data), N(queried_data), U(queried_method),
                                 N(queried_method), nullptr, &length),
              0);
    // Sized by the query and returned whole, which works as long as both calls give digests of the
    // same length.
    std::vector<unsigned char> buffer(length, 0);
    EXPECT_EQ(api().OESV4_Digest(s, U(data), N(data), U(method), N(method), buffer.data(), &length),
              0);
    return std::string(buffer.begin(), buffer.end());
  };
  const std::string first(4096, 'a');
  std::string second = first;
  // The texts differ in one byte in the middle, so comparing only lengths, beginnings or ends
  // would take them for the same input.
  second[2048] = 'b';
  EXPECT_EQ(query_then_deliver(first, "SM3", second, "SM3"), Digest(s, second, "SM3").values.at(0));
  // Shows that the two digests do differ; otherwise the check above would pass with the wrong
  // answer too.
  EXPECT_NE(Digest(s, first, "SM3").values.at(0), Digest(s, second, "SM3").values.at(0));
  // The same bytes cut in other places are other inputs.
  EXPECT_EQ(query_then_deliver("xSM3", "", "x", "SM3"), Digest(s, "x", "SM3").values.at(0));

  // A signature asked for one document property is not delivered for another
  // of the same length.
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  auto sign = [&](const std::string& doc, unsigned char* buffer, int* length) {
    return api().OESV4_Sign(s, U(seal), N(seal), U(doc), N(doc), U(digest), N(digest), buffer,
                            length);
  };
  int length = 0;
  ASSERT_EQ(sign("doc-1", nullptr, &length), 0);
  // The delivery signs anew, so the buffer has some room beyond the length told for "doc-1".
  std::vector<unsigned char> buffer(length + 64, 0);
  int capacity = static_cast<int>(buffer.size());
  ASSERT_EQ(sign("doc-2", buffer.data(), &capacity), 0);
  // The property read back from the signature tells which call it was made for: the pending one
  // would show "doc-1".
  EXPECT_EQ(SignInfo(s, std::string(buffer.begin(), buffer.begin() + capacity)).values.at(15),
            "doc-2");
}

}  // namespace
