// Logging in, signing, verifying and reading signature values of the
// software seal provider, including a check of a value with OpenSSL's
// command-line tool alone.
#include <algorithm>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;

class SoftSealSigningTest : public SoftSealFixture {
 protected:
  // Some tests give more wrong PINs in a row than Logins may come without a
  // delay by default (soft_seal_login_delay_test.cc tests the delay).
  SoftSealSigningTest()
      : SoftSealFixture(SoftSealLibrary::PluginIni("store", kPin, "LoginDelayAfter=10\n")) {}

  // "YYYY/mm/dd HH:MM:SS" (UTC) as a time.
  static std::time_t ParseDateTime(const std::string& text) {
    const std::optional<std::time_t> time = ParseUtcDateTime(text);
    EXPECT_TRUE(time) << text;
    return time.value_or(0);
  }
};

// DER object identifiers as they appear inside a signature value.
const std::string kSm3OidDer("\x06\x08\x2A\x81\x1C\xCF\x55\x01\x83\x11", 10);
const std::string kSha256OidDer("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01", 11);

TEST_F(SoftSealSigningTest, WrongPinIsRefusedWithItsMessage) {
  const int s = OpenSession();
  const std::string seal = DemoSealId(s);
  // Besides a plain wrong and an empty PIN, these are near misses: one cut short, one with a space
  // behind it and one in capitals. Only the exact text may open the session for signing.
  for (const std::string pin : {"wrong", "", "4711-dem", "4711-demo ", "4711-DEMO"}) {
    SCOPED_TRACE(pin);
    const int code = Login(s, pin);
    EXPECT_EQ(code, kWrongPin);
    EXPECT_EQ(ErrorText(s, code), "The PIN is wrong");
    EXPECT_EQ(Sign(s, seal, TestDigest()).code, kNotLoggedIn);
  }
  EXPECT_EQ(Login(s, kPin), 0);
  EXPECT_EQ(Sign(s, seal, TestDigest()).code, 0);
  // A wrong PIN later does not undo the login.
  EXPECT_EQ(Login(s, "wrong"), kWrongPin);
  EXPECT_EQ(Sign(s, seal, TestDigest()).code, 0);
}

TEST_F(SoftSealSigningTest, SigningNeedsALoginOfThatSession) {
  const int logged_in = LoggedInSession();
  const int other = OpenSession();
  const std::string seal = DemoSealId(other);
  const std::string digest = TestDigest();
  for (const bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "RawSign" : "Sign");
    auto sign = [&](int session) {
      return (raw ? RawSign(session, seal, digest) : Sign(session, seal, digest)).code;
    };
    EXPECT_EQ(sign(other), kNotLoggedIn);
    EXPECT_EQ(ErrorText(other, kNotLoggedIn),
              "Signing needs a logged-in session: log in with the PIN first");
    EXPECT_EQ(sign(logged_in), 0);
  }
  EXPECT_EQ(api().OESV4_Logout(logged_in), 0);
  // Logout takes the right to sign away again while the session itself stays open and keeps
  // answering.
  EXPECT_EQ(Sign(logged_in, seal, digest).code, kNotLoggedIn);
}

TEST_F(SoftSealSigningTest, SignRefusesWrongDigestLengthsAndUnknownSeals) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  // One byte short, one too long and none at all. The session is logged in, so the answers concern
  // the digest and not the login.
  EXPECT_EQ(Sign(s, seal, std::string(31, 'x')).code, kWrongDigestLength);
  EXPECT_EQ(Sign(s, seal, std::string(33, 'x')).code, kWrongDigestLength);
  EXPECT_EQ(Sign(s, seal, "").code, kWrongDigestLength);
  EXPECT_EQ(Sign(s, seal + "X", TestDigest()).code, kUnknownSeal);
  // The id is not treated as a path: a prefix that would step out of a folder just makes it
  // unknown.
  EXPECT_EQ(Sign(s, "../" + seal, TestDigest()).code, kUnknownSeal);
  EXPECT_EQ(RawSign(s, "", TestDigest()).code, kUnknownSeal);
}

TEST_F(SoftSealSigningTest, SignatureVerifiesOnlyForItsDigestWithoutLogin) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const Outputs value = Sign(s, seal, digest, "contract.pdf");
  ASSERT_EQ(value.code, 0);
  const Outputs raw = RawSign(s, seal, digest);
  ASSERT_EQ(raw.code, 0);

  const int fresh = OpenSession();
  for (const std::string& signature : {value.values[0], raw.values[0]}) {
    EXPECT_EQ(Verify(fresh, digest, signature), 0);
    std::string changed = digest;
    changed[5] ^= 0x01;
    EXPECT_EQ(Verify(fresh, changed, signature), kDigestMismatch);
    // When verifying, a digest of 31 bytes is simply a different digest; kWrongDigestLength
    // belongs to signing.
    EXPECT_EQ(Verify(fresh, digest.substr(1), signature), kDigestMismatch);
    EXPECT_EQ(Verify(fresh, digest, "not a value"), kNotASignatureValue);
  }

  // The value carries all a check needs: another library copy with another
  // store verifies it too.
  SoftSealLibrary elsewhere(SoftSealLibrary::PluginIni("other-store", "0000"));
  ASSERT_TRUE(elsewhere.loaded());
  int other_session = 0;
  ASSERT_EQ(elsewhere.api().OESV4_OpenSession(&other_session), 0);
  const std::string& signature = value.values[0];
  EXPECT_EQ(elsewhere.api().OESV4_Verify(other_session, U(digest), N(digest), U(signature),
                                         N(signature), 1),
            0);
}

TEST_F(SoftSealSigningTest, ChangedBytesInTheValueAreRefused) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const std::string doc = "doc-property-text";
  const std::string value = Sign(s, seal, digest, doc).values.at(0);
  const Outputs info = SignInfo(s, value);
  ASSERT_EQ(info.code, 0);
  const std::string& certificate_signature = info.values[12];
  const std::string& sign_value = info.values[18];
  // The signing time as the value stores it: "YYYYMMDDHHMMSSZ".
  std::string stored_time = info.values[13];
  // Drops the slashes, the colons and the space, which takes the 19 characters down to 14 digits;
  // the Z added below makes 15.
  stored_time.erase(std::remove_if(stored_time.begin(), stored_time.end(),
                                   [](char c) { return c == '/' || c == ':' || c == ' '; }),
                    stored_time.end());
  stored_time += 'Z';

  struct Change {
    const char* what;
    size_t position;
    int expected;
  };
  // The offsets point at single bytes: the start of the field plus a few, or its size minus 1 for
  // the last byte. In the stored time, index 13 is the final digit of the seconds.
  const std::vector<Change> changes = {
      {"last byte of the signature", value.rfind(sign_value) + sign_value.size() - 1,
       kSignatureInvalid},
      {"a byte of the digest", value.find(digest) + 3, kDigestMismatch},
      {"a byte of the document property", value.find(doc) + 2, kSignatureInvalid},
      {"a letter of the seal id", value.find(seal) + 1, kSignatureInvalid},
      {"the seconds of the signing time", value.find(stored_time) + 13, kSignatureInvalid},
      {"last byte of the certificate's signature",
       value.find(certificate_signature) + certificate_signature.size() - 1,
       kSignerCertificateInvalid},
      {"the outer tag", 0, kNotASignatureValue},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.what);
    ASSERT_LT(change.position, value.size());
    std::string changed = value;
    // Flips the lowest bit. A digit stays a digit that way, '8' becoming '9' and back, so the
    // changed time still reads as a time and only the signature gives it away.
    changed[change.position] ^= 0x01;
    EXPECT_EQ(Verify(s, digest, changed), change.expected);
  }
  // Losing the last byte leaves the outer length claiming more than there is, and the extra byte
  // after the value belongs to nothing; the encoding has to fill the text exactly.
  EXPECT_EQ(Verify(s, digest, value.substr(0, value.size() - 1)), kNotASignatureValue);
  EXPECT_EQ(Verify(s, digest, value + '\0'), kNotASignatureValue);
  EXPECT_EQ(Verify(s, digest, value), 0);
}

// A verified value's certificate is not checked again for the next value
// with the same certificate: a value changed anywhere, or signed by another
// key under that certificate, must still fail, each time it is tried.
TEST_F(SoftSealSigningTest, AVerifiedCertificateMakesNoChangedValueGood) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const std::string value = Sign(s, seal, digest).values.at(0);
  ASSERT_EQ(Verify(s, digest, value), 0);
  const Outputs info = SignInfo(s, value);
  ASSERT_EQ(info.code, 0);
  const std::string& certificate = info.values[10];
  const std::string& certificate_signature = info.values[12];
  const std::string& sign_value = info.values[18];
  const size_t certificate_at = value.find(certificate);
  ASSERT_NE(certificate_at, std::string::npos);

  // Signed by another seal's key, carrying this seal's certificate.
  SoftSealLibrary elsewhere(SoftSealLibrary::PluginIni("other-store", "0000"));
  ASSERT_TRUE(elsewhere.loaded());
  int other = 0;
  ASSERT_EQ(elsewhere.api().OESV4_OpenSession(&other), 0);
  const std::string pin = "0000";
  ASSERT_EQ(elsewhere.api().OESV4_Login(other, U(pin), N(pin)), 0);
  const Outputs other_info = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return elsewhere.api().OESV4_GetSealList(other, b[0], &l[0]);
  });
  ASSERT_EQ(other_info.code, 0);
  const std::string other_seal = other_info.values.at(0).substr(0, other_info.values[0].find('\0'));
  const Outputs other_value = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return elsewhere.api().OESV4_Sign(other, U(other_seal), N(other_seal), U(""), 0, U(digest),
                                      N(digest), b[0], &l[0]);
  });
  ASSERT_EQ(other_value.code, 0);
  const Outputs other_certificate = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return elsewhere.api().OESV4_GetCertById(other, U(other_seal), N(other_seal), b[0], &l[0]);
  });
  ASSERT_EQ(other_certificate.code, 0);
  const std::string foreign =
      WithCertificate(other_value.values[0], other_certificate.values[0], certificate);
  ASSERT_NE(foreign.find(certificate), std::string::npos);

  struct Change {
    const char* what;
    size_t position;  // the byte flipped; npos for the value as it is
    std::string changed_value;
    int expected;
  };
  std::vector<Change> changes = {
      {"last byte of the signature", value.rfind(sign_value) + sign_value.size() - 1, value,
       kSignatureInvalid},
      {"a letter of the certificate's subject", value.find("Demo Seal", certificate_at) + 1, value,
       kSignerCertificateInvalid},
      {"last byte of the certificate's signature",
       value.find(certificate_signature, certificate_at) + certificate_signature.size() - 1, value,
       kSignerCertificateInvalid},
      {"the tag of the certificate's signed part", certificate_at + 4, value, kNotASignatureValue},
      {"another key's signature under the certificate", std::string::npos, foreign,
       kSignatureInvalid},
  };
  for (Change& change : changes) {
    SCOPED_TRACE(change.what);
    if (change.position != std::string::npos) {
      ASSERT_LT(change.position, value.size());
      change.changed_value[change.position] ^= 0x01;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(Verify(s, digest, change.changed_value), change.expected) << "attempt " << attempt;
    }
  }
  EXPECT_EQ(Verify(s, digest, value), 0);
}

TEST_F(SoftSealSigningTest, SignInfoDescribesTheSignatureAndItsSeal) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  // 3 + 1 + 8 = 12 bytes with a zero byte inside; the explicit length keeps it, and the value must
  // return all 12 instead of stopping at the zero.
  const std::string doc("doc\0property", 12);
  const std::time_t before = std::time(nullptr);
  const std::string value = Sign(s, seal, digest, doc).values.at(0);
  const std::time_t after = std::time(nullptr);
  const Outputs info = SignInfo(s, value);
  ASSERT_EQ(info.code, 0);
  const std::vector<std::string>& v = info.values;

  const Outputs certificate = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetCertById(s, U(seal), N(seal), b[0], &l[0]);
  });
  ASSERT_EQ(certificate.code, 0);
  const std::string& der = certificate.values[0];

  EXPECT_EQ(v[0], "1");  // SignVersion
  EXPECT_EQ(v[1], seal);
  EXPECT_EQ(v[2], "1");  // Version
  EXPECT_EQ(v[3], "TvRUVUrazar");
  EXPECT_EQ(v[4], "Demo seal");
  EXPECT_EQ(v[5], "Demo Seal");
  // The same certificate appears in outputs 6, 10 and 16, all equal to what GetCertById returns.
  EXPECT_EQ(v[6], der);
  EXPECT_EQ(v[9], v[7]);  // CreateDate is the start of validity
  EXPECT_EQ(v[10], der);
  EXPECT_EQ(v[11], "SM2-with-SM3");
  EXPECT_NE(der.find(v[12]), std::string::npos) << "SealSignature is not in the certificate";
  const std::time_t signed_at = ParseDateTime(v[13]);
  EXPECT_GE(signed_at, before);
  EXPECT_LE(signed_at, after);
  EXPECT_EQ(v[14], digest);
  EXPECT_EQ(v[15], doc);
  EXPECT_EQ(v[16], der);
  EXPECT_EQ(v[17], "SM2-with-SM3");
  ASSERT_FALSE(v[18].empty());
  EXPECT_EQ(v[18][0], '\x30') << "SignValue is a DER SEQUENCE (r, s)";
  EXPECT_NE(value.find(v[18]), std::string::npos);

  // The seal was made just now for three years.
  const std::time_t valid_start = ParseDateTime(v[7]);
  EXPECT_LE(valid_start, signed_at);
  // Allows ten minutes between the start of validity and the signing, since the seal was made a
  // little earlier than the signature.
  EXPECT_GE(valid_start, before - 600);
  EXPECT_EQ(v[8].substr(4), v[7].substr(4));
  EXPECT_EQ(std::stoi(v[8].substr(0, 4)), std::stoi(v[7].substr(0, 4)) + 3);

  // The seal info export describes the same seal, in its own order.
  const Outputs seal_info = QueryOutputs(11, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetSealInfoById(s, U(seal), N(seal), b[0], &l[0], b[1], &l[1], b[2], &l[2],
                                       b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6], b[7],
                                       &l[7], b[8], &l[8], b[9], &l[9], b[10], &l[10]);
  });
  ASSERT_EQ(seal_info.code, 0);
  // The creation date, output 9, comes before the validity dates 7 and 8 here, so the two exports
  // cannot share one index order.
  EXPECT_EQ(seal_info.values, (std::vector<std::string>{v[2], v[3], v[4], v[5], v[6], v[9], v[7],
                                                        v[8], v[10], v[11], v[12]}));
}

TEST_F(SoftSealSigningTest, RawSignRecordsNoSealIdAndBothKindsHaveRawInfo) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string digest = TestDigest();
  const std::string raw = RawSign(s, seal, digest, "raw doc").values.at(0);
  const std::string sealed = Sign(s, seal, digest, "raw doc").values.at(0);
  // Both are signed over the same inputs; the seal id tells the two kinds apart, being empty for a
  // raw value.
  const std::vector<std::pair<std::string, std::string>> values_and_seal_ids = {{raw, ""},
                                                                                {sealed, seal}};
  for (const auto& [value, seal_id] : values_and_seal_ids) {
    const Outputs info = SignInfo(s, value);
    ASSERT_EQ(info.code, 0);
    EXPECT_EQ(info.values[1], seal_id);
    const Outputs raw_info = QueryOutputs(7, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetRawSignInfo(s, U(value), N(value), b[0], &l[0], b[1], &l[1], b[2],
                                        &l[2], b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6]);
    });
    ASSERT_EQ(raw_info.code, 0);
    const std::vector<std::string>& v = info.values;
    // The raw info is a selection from the full info: the version, then outputs 13 to 18 in
    // unchanged order, leaving out the fields about the seal.
    EXPECT_EQ(raw_info.values,
              (std::vector<std::string>{v[0], v[13], v[14], v[15], v[16], v[17], v[18]}));
  }
  int length = 0;
  EXPECT_EQ(api().OESV4_GetRawSignInfo(s, U(digest), N(digest), nullptr, &length, nullptr, &length,
                                       nullptr, &length, nullptr, &length, nullptr, &length,
                                       nullptr, &length, nullptr, &length),
            kNotASignatureValue);
}

TEST_F(SoftSealSigningTest, TheSessionsDigestMethodIsRecordedInTheValue) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  auto method_of_session = [&] {
    return QueryOutputs(1, [&](unsigned char* const* b,
                               int* l) { return api().OESV4_GetDigestMethod(s, b[0], &l[0]); })
        .values.at(0);
  };
  auto set_method = [&](const std::string& method) {
    const std::string name = "DigestMethod";
    return api().OESV4_SetExtendParam(s, U(name), N(name), U(method), N(method));
  };
  EXPECT_EQ(method_of_session(), "SM3");
  std::string value = Sign(s, seal, TestDigest()).values.at(0);
  EXPECT_NE(value.find(kSm3OidDer), std::string::npos);
  EXPECT_EQ(value.find(kSha256OidDer), std::string::npos);

  ASSERT_EQ(set_method("sha-256"), 0);
  EXPECT_EQ(method_of_session(), "SHA256");
  value = Sign(s, seal, TestDigest()).values.at(0);
  EXPECT_NE(value.find(kSha256OidDer), std::string::npos);
  EXPECT_EQ(value.find(kSm3OidDer), std::string::npos);
  EXPECT_EQ(Verify(s, TestDigest(), value), 0);

  EXPECT_EQ(set_method("MD5"), kUnknownDigestMethod);
  EXPECT_EQ(method_of_session(), "SHA256");
  const std::string other_name = "usr.UserName";
  EXPECT_EQ(
      api().OESV4_SetExtendParam(s, U(other_name), N(other_name), U(other_name), N(other_name)),
      kUnknownParameter);
  // Each session has its own setting.
  const int other = OpenSession();
  const Outputs other_method = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
    return api().OESV4_GetDigestMethod(other, b[0], &l[0]);
  });
  EXPECT_EQ(other_method.values, std::vector<std::string>{"SM3"});
}

#ifndef _WIN32
// The openssl command line of the build machine (not startable from Windows).
// Offsets of the parts of the outer SEQUENCE in a DER file, as
// "openssl asn1parse" shows them (its lines of depth 1).
std::vector<std::string> TopLevelOffsets(const std::string& der_file) {
  const CommandResult parsed = RunCommand("openssl asn1parse -inform DER -in " + der_file);
  EXPECT_EQ(parsed.exit_code, 0) << parsed.output;
  std::vector<std::string> offsets;
  const std::regex depth_one(R"(^\s*(\d+):d=1 )");
  std::istringstream lines(parsed.output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, depth_one)) offsets.push_back(match[1]);
  }
  return offsets;
}

// The command that writes the content of the part at `offset` to `out`.
std::string Strparse(const std::string& der_file, const std::string& offset,
                     const std::string& out) {
  // -strparse writes a SEQUENCE with its own header but a BIT STRING without it, so the files get
  // exactly the signed bytes and the bare signature that dgst expects.
  return "openssl asn1parse -inform DER -in " + der_file + " -noout -strparse " + offset +
         " -out " + out;
}

bool RunAll(const std::vector<std::string>& commands) {
  // Stops at the first failure, because a later command may read a file an earlier one writes. The
  // caller wraps the result in ASSERT_TRUE to end the test as well.
  for (const std::string& command : commands) {
    const CommandResult result = RunCommand(command);
    if (result.exit_code != 0) {
      ADD_FAILURE() << command << "\n" << result.output;
      return false;
    }
  }
  return true;
}

// What "openssl dgst" says of an SM2 signature with the seal ID.
std::string Verified(const std::string& public_key, const std::string& signature,
                     const std::string& data) {
  // SM2 mixes the signer's ID into the hash before the data, so distid must be the ID used for
  // signing; with another one a good signature fails. The output is returned instead of the exit
  // code, for comparison with "Verified OK".
  return RunCommand("openssl dgst -sm3 -verify " + public_key +
                    " -sigopt distid:1234567812345678 -signature " + signature + " " + data)
      .output;
}

// The check a recipient can make without this provider: take the value
// apart with "openssl asn1parse" and verify with "openssl dgst".
TEST_F(SoftSealSigningTest, OpenSslCommandLineVerifiesAValue) {
  const int s = LoggedInSession();
  const std::string seal = DemoSealId(s);
  const std::string value = Sign(s, seal, TestDigest(), "checked with openssl").values.at(0);
  const std::string dir = library_.folder();
  WriteFileBytes(dir + "/sig.der", value);

  const std::vector<std::string> parts = TopLevelOffsets(dir + "/sig.der");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "4");
  ASSERT_TRUE(RunAll({Strparse(dir + "/sig.der", "4", dir + "/tbs.der"),
                      Strparse(dir + "/sig.der", parts[3], dir + "/sig.bin"),
                      Strparse(dir + "/sig.der", parts[1], dir + "/cert.der"),
                      "openssl x509 -inform DER -in " + dir + "/cert.der -pubkey -noout -out " +
                          dir + "/pub.pem"}));
  EXPECT_EQ(Verified(dir + "/pub.pem", dir + "/sig.bin", dir + "/tbs.der"), "Verified OK\n");

  // The embedded certificate is self-signed with the same ID; checked the
  // same way, as "openssl verify" sets no ID on a trust anchor.
  const std::vector<std::string> certificate_parts = TopLevelOffsets(dir + "/cert.der");
  ASSERT_EQ(certificate_parts.size(), 3u);
  ASSERT_TRUE(RunAll({Strparse(dir + "/cert.der", certificate_parts[0], dir + "/cert_tbs.der"),
                      Strparse(dir + "/cert.der", certificate_parts[2], dir + "/cert_sig.bin")}));
  EXPECT_EQ(Verified(dir + "/pub.pem", dir + "/cert_sig.bin", dir + "/cert_tbs.der"),
            "Verified OK\n");

  // A changed signed byte fails the same check.
  std::string tbs = ReadFileBytes(dir + "/tbs.der");
  tbs[tbs.size() - 2] ^= 0x01;
  WriteFileBytes(dir + "/tbs.der", tbs);
  EXPECT_NE(Verified(dir + "/pub.pem", dir + "/sig.bin", dir + "/tbs.der"), "Verified OK\n");
}

#endif  // _WIN32

}  // namespace
