#include "adapters/default_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/sign_library.h"
#include "tests/fixture_library.h"
#include "tests/log_recorder.h"

namespace {

using Line = LogRecorder::Line;

// Every output an operation could write, preset to values the default
// adapter must leave alone.
struct Outputs {
  // The buffers hold a real allocation, since with null presets an operation that reset them would
  // go unnoticed. Their addresses are kept beside them so that a replaced buffer shows as a
  // different pointer.
  Outputs() {
    buffer = std::make_unique<unsigned char[]>(1);
    second_buffer = std::make_unique<unsigned char[]>(1);
    buffer_address = buffer.get();
    second_buffer_address = second_buffer.get();
    // Braces fill by member order: type, data, width 5, height 6, as ExpectUntouched reads them
    // back.
    image = {"type", "data", 5, 6};
    info.SealID = "seal";
    verify.VerifyOutput = "output";
  }

  // Uses EXPECT_ throughout, so one run reports every checked output that changed, and adds the
  // operation's name because the same checks serve the whole table.
  void ExpectUntouched(const std::string& operation) const {
    EXPECT_EQ(number, 11) << operation;
    EXPECT_EQ(second_number, 22) << operation;
    EXPECT_EQ(length, 33) << operation;
    EXPECT_EQ(second_length, 44) << operation;
    EXPECT_EQ(width, 55) << operation;
    EXPECT_EQ(height, 66) << operation;
    EXPECT_EQ(buffer.get(), buffer_address) << operation;
    EXPECT_EQ(second_buffer.get(), second_buffer_address) << operation;
    EXPECT_EQ(text, "text") << operation;
    EXPECT_EQ(second_text, "second") << operation;
    EXPECT_EQ(third_text, "third") << operation;
    EXPECT_EQ(list, std::vector<std::string>{"item"}) << operation;
    EXPECT_EQ(image.SealPictureType, "type") << operation;
    EXPECT_EQ(image.SealPictureData, "data") << operation;
    EXPECT_EQ(image.SealPictureWidth, 5) << operation;
    EXPECT_EQ(image.SealPictureHeight, 6) << operation;
    EXPECT_EQ(info.SealID, "seal") << operation;
    EXPECT_EQ(verify.VerifyOutput, "output") << operation;
  }

  // No two of these numbers and no two of the texts are alike, and no number is 0, so clearing an
  // output or copying one into another changes what is compared.
  int32_t number = 11;
  int32_t second_number = 22;
  int length = 33;
  int second_length = 44;
  int32_t width = 55;
  int32_t height = 66;
  OwnedBuffer buffer;
  OwnedBuffer second_buffer;
  // Set in the constructor and only compared, never read through; the OwnedBuffer it was taken
  // from owns the memory.
  const unsigned char* buffer_address;
  const unsigned char* second_buffer_address;
  std::string text = "text";
  std::string second_text = "second";
  std::string third_text = "third";
  std::vector<std::string> list = {"item"};
  SealImage image;
  SignatureInfo info;
  VerifyRequest verify;
};

// The array takes 6 bytes with its terminating zero; the calls pass 5, the length of the text
// alone.
const unsigned char kBytes[] = "bytes";
const SignRequest kSignRequest = {"seal", "doc", "digest", "time", "method", "1", "2", "3"};

using Operation = std::function<int32_t(CRF_DefaultPlugin&, Outputs&)>;

// Every operation of the interface that answers with a status.
const std::vector<std::pair<std::string, Operation>>& StatusOperations() {
  // Built on the first call and kept until the program ends, which makes returning a reference
  // valid. The callables capture nothing: adapter and outputs come in at each run, so one table
  // serves any adapter. An operation with several outputs of one type gets a separate member for
  // each, such as number and second_number in DigestInit, so a write to either one is seen.
  static const std::vector<std::pair<std::string, Operation>> operations = {
      {"DigestInit",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         return a.DigestInit(1, kBytes, 5, &o.number, &o.second_number);
       }},
      {"DigestUpdate",
       [](CRF_DefaultPlugin& a, Outputs&) { return a.DigestUpdate(1, 2, 3, kBytes, 5); }},
      {"DigestFinal", [](CRF_DefaultPlugin& a,
                         Outputs& o) { return a.DigestFinal(1, 2, 3, &o.buffer, &o.length); }},
      {"DigestToBuffer",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         return a.DigestToBuffer(1, kBytes, 5, kBytes, 5, &o.buffer, &o.length);
       }},
      {"GetSealImage",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         // The second input is null with length 0 here, while GetSignImage below passes 5 bytes
         // there, so the answer is seen with and without data.
         return a.GetSealImage(1, kBytes, 5, nullptr, 0, 0, &o.buffer, &o.length, &o.second_buffer,
                               &o.second_length, &o.width, &o.height);
       }},
      {"GetSignImage",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         return a.GetSignImage(1, kBytes, 5, kBytes, 5, 1, &o.buffer, &o.length, &o.second_buffer,
                               &o.second_length, &o.width, &o.height);
       }},
      {"OpenSession", [](CRF_DefaultPlugin& a, Outputs& o) { return a.OpenSession(&o.number); }},
      {"CloseSession", [](CRF_DefaultPlugin& a, Outputs&) { return a.CloseSession(1); }},
      {"GetSealList", [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetSealList(1, &o.list); }},
      {"GetUserSealList",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetUserSealList(1, "user", &o.list); }},
      {"GetSeal", [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetSeal(1, "id", &o.text); }},
      {"GetSealImageById",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetSealImageById(1, "id", 0, &o.image); }},
      {"GetSealInfo", [](CRF_DefaultPlugin& a,
                         Outputs& o) { return a.GetSealInfo(1, "sig", "data", "id", &o.info); }},
      {"Sign", [](CRF_DefaultPlugin& a, Outputs& o) { return a.Sign(1, kSignRequest, &o.text); }},
      {"SetSignState", [](CRF_DefaultPlugin& a, Outputs&) { return a.SetSignState(1, "state"); }},
      {"SignBM",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.SignBM(1, kSignRequest, &o.text); }},
      {"VerifyBM", [](CRF_DefaultPlugin& a, Outputs& o) { return a.VerifyBM(1, o.verify); }},
      {"Verify", [](CRF_DefaultPlugin& a, Outputs& o) { return a.Verify(1, o.verify); }},
      {"VerifySignatureInFile",
       [](CRF_DefaultPlugin& a, Outputs&) { return a.VerifySignatureInFile(1, 2, 3, 4); }},
      {"GetSignDateTime",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetSignDateTime(1, &o.text); }},
      {"GetSignMethod",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetSignMethod(1, &o.text); }},
      {"GetDigestMethod",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetDigestMethod(1, &o.text); }},
      {"Digest",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.Digest(1, "data", "sm3", &o.text); }},
      {"SetOesEnv", [](CRF_DefaultPlugin& a, Outputs&) { return a.SetOesEnv(1, 2); }},
      {"PrintCheck",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.PrintCheck(1, "text", &o.number); }},
      {"RegisterDoc",
       [](CRF_DefaultPlugin& a, Outputs&) { return a.RegisterDoc(1, "a", "b", "c", "d", "e"); }},
      {"Logout", [](CRF_DefaultPlugin& a, Outputs&) { return a.Logout(1); }},
      {"Login", [](CRF_DefaultPlugin& a, Outputs&) { return a.Login("secret", "user", 1); }},
      {"CancelSeal", [](CRF_DefaultPlugin& a, Outputs&) { return a.CancelSeal(1, kBytes, 5); }},
      {"ProtectSign",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.ProtectSign(0, "a", "b", 3, &o.text); }},
      {"GetSignInfo",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetSignInfo(1, "sig", &o.info); }},
      {"GetCertList", [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetCertList(1, &o.list); }},
      {"GetCert", [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetCert(1, "id", &o.text); }},
      {"GetRawSignInfo",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetRawSignInfo(1, "sig", &o.info); }},
      {"RawSign",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.RawSign(1, kSignRequest, &o.text); }},
      {"GetTimeStamp",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetTimeStamp(1, "digest", &o.text); }},
      {"GetTimeStampInfo",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         return a.GetTimeStampInfo(1, "ts", &o.text, &o.second_text, &o.third_text);
       }},
      {"VerifyTimeStamp",
       [](CRF_DefaultPlugin& a, Outputs&) { return a.VerifyTimeStamp(1, "digest", "ts"); }},
      {"GetParamNameList",
       [](CRF_DefaultPlugin& a, Outputs& o) { return a.GetParamNameList(1, &o.text); }},
      {"SetExtendParam",
       [](CRF_DefaultPlugin& a, Outputs&) { return a.SetExtendParam(1, "name", "value"); }},
      {"VerifyCertChains",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         return a.VerifyCertChains(1, "cert", "time", true, &o.text);
       }},
      {"VerifyCertCRL",
       [](CRF_DefaultPlugin& a, Outputs& o) {
         return a.VerifyCertCRL(1, "cert", "time", &o.text, &o.second_text, &o.third_text);
       }},
  };
  return operations;
}

class DefaultPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogRecorder::Clear();
    adapter_.SetLogCallback(&LogRecorder::Callback);
  }
  // gtest builds a new fixture for each test, so no test sees an adapter another has used.
  CRF_DefaultPlugin adapter_;
};

// The generation is compared with the literal 0 and not with oes_version::kNone, so changing the
// constant fails this test.
TEST_F(DefaultPluginTest, IsTheDefaultOfGenerationZero) {
  EXPECT_EQ(adapter_.OESName(), "Default");
  EXPECT_EQ(adapter_.OESVersion(), 0);
  EXPECT_EQ(adapter_.OESPath(), "");
  EXPECT_FALSE(adapter_.LoggedIn());
}

TEST_F(DefaultPluginTest, EveryStatusOperationIsNotSupportedSilentlyAndTouchesNothing) {
  // 42 status operations plus Load, Unload, HasDigestInit, HasFunc,
  // CheckFunctions, GetErrMessage and the destructor: the 49 slots.
  EXPECT_EQ(StatusOperations().size(), 42u);
  // The table is written by hand: a new status operation needs an entry there and a higher count
  // above, or it goes untested.
  for (const auto& [name, operation] : StatusOperations()) {
    // Fresh presets per operation keep a write by one from being blamed on the next.
    Outputs outputs;
    EXPECT_EQ(operation(adapter_, outputs), 250539758) << name;
    outputs.ExpectUntouched(name);
  }
  EXPECT_TRUE(LogRecorder::Lines().empty());
}

TEST_F(DefaultPluginTest, TheRemainingOperations) {
  EXPECT_TRUE(adapter_.Load(nullptr));
  auto library = std::make_unique<SignLibrary>(
      FixtureLibraryPath("adapter_exports", "adapter_exports"), FixtureLibraryName("adapter_exports"));
  ASSERT_TRUE(library->Open());
  EXPECT_TRUE(adapter_.Load(std::move(library)));
  adapter_.Unload();
  EXPECT_FALSE(adapter_.HasDigestInit());
  EXPECT_EQ(adapter_.GetErrMessage(250539758, "OESV4_VerifyCertChains", 1), "");
  EXPECT_TRUE(LogRecorder::Lines().empty());

  // It never keeps a library, so the shared export checks find none.
  EXPECT_FALSE(adapter_.HasFunc("OESV4_Digest_Init"));
  EXPECT_FALSE(adapter_.CheckFunctions(17));
  EXPECT_EQ(LogRecorder::Lines(),
            (std::vector<Line>{{0, "m_hPlugin is NULL"}, {0, "OES Version is NULL"}}));
}

}  // namespace
