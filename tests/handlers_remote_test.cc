// Handlers over a provider in a host (served on a thread of the test) answer,
// log and call the provider exactly as over the same provider in process:
// the error text a handler asks after a failing code travels with the
// operation, and the provider sees the same calls in the same order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/handler_test_support.h"
#include "tests/remote_adapter_test_support.h"

namespace handler_test {
namespace {

// A fake that also logs each error text it is asked for, so the log shows
// where that question falls among the handler's own lines.
class LoggingFake : public FakePlugin {
 public:
  using FakePlugin::FakePlugin;
  std::string GetErrMessage(int32_t code, const std::string& function_name,
                            int32_t session) override {
    Log(2, "asked " + std::to_string(code) + " " + function_name + " " + std::to_string(session));
    return FakePlugin::GetErrMessage(code, function_name, session);
  }
};

struct Case {
  const char* method;
  std::vector<Member> request;
  int32_t status;  // of the method's operation
};

class RemoteHandlerTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    registry_->SetLogCallback(&LogSink);
  }

  static void Configure(FakePlugin& fake, const Case& test, const std::string& operation) {
    fake.status[operation] = test.status;
    fake.out.error_message = "the provider's own words";
    fake.out.certs = {"cert-1"};
  }
};

TEST_F(RemoteHandlerTest, AFailureReadsAndLogsAsInProcess) {
  const Case cases[] = {
      {"GetCertList", {Text("OESName", "Demo"), Text("Session", "3")}, 9},
      {"VerifyCertChains", {Text("OESName", "Demo"), Text("Session", "4")}, 512 + 1},
      {"GetSealList", {Text("OESName", "Demo"), Text("Session", "5")}, 0},
      {"GetSealList", {Text("OESName", "Demo"), Text("Session", "6")}, 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.method) + " " + std::to_string(test.status));
    const std::string operation = test.method;

    auto local = std::make_unique<LoggingFake>("Demo");
    LoggingFake* in_process = local.get();
    Configure(*in_process, test, operation);
    ASSERT_TRUE(registry_->EnterPlugin(std::move(local)));
    const Outcome expected = Call(test.method, test.request);
    const std::vector<FakePlugin::Call> expected_calls = in_process->calls;
    registry_->UnLoadOESPlugin("Demo");

    LoggingFake* hosted = nullptr;
    std::unique_ptr<CRF_RemotePlugin> remote = ServeInThread(
        [&](const ProviderLoadRequest&, LogCallback log, ProviderLoadReport* report) {
          auto fake = std::make_unique<LoggingFake>("Demo");
          fake->SetLogCallback(log);
          Configure(*fake, test, operation);
          hosted = fake.get();
          report->opened = report->loaded = true;
          return std::unique_ptr<CRF_OESPlugin>(std::move(fake));
        },
        &LogSink);
    ASSERT_NE(remote, nullptr);
    ASSERT_TRUE(registry_->EnterPlugin(std::move(remote)));
    const Outcome outcome = Call(test.method, test.request);

    EXPECT_EQ(outcome.reply, expected.reply);
    EXPECT_EQ(outcome.stdout_text, expected.stdout_text);
    EXPECT_EQ(outcome.log, expected.log);
    ASSERT_NE(hosted, nullptr);
    EXPECT_EQ(hosted->calls, expected_calls);
    // The failing cases asked the provider for its text.
    EXPECT_EQ(hosted->Operations().back() == "GetErrMessage", test.status > 1);
    registry_->UnLoadOESPlugin("Demo");
  }
}

}  // namespace
}  // namespace handler_test
