#include "rpc/rpc_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/loopback_port.h"

namespace {

// ---- RpcServer ----

// What happened to the fake engines, in order.
std::vector<std::string>& Events() {
  // Shared by all tests of the process, so the fixture's SetUp has to empty it before each one.
  static std::vector<std::string> events;
  return events;
}

class FakeEngine : public IRpcEngine {
 public:
  FakeEngine(std::string name, int32_t status) : name_(std::move(name)), status_(status) {}
  // Logging the destruction lets a test see the moment at which ownership ends.
  ~FakeEngine() override { Events().push_back(name_ + " destroyed"); }
  int32_t InitServer(const std::optional<std::string>& port_text) override {
    Events().push_back(name_ + " InitServer " + port_text.value_or("<absent>"));
    return status_;
  }

 private:
  std::string name_;
  int32_t status_;
};

class RpcServerStartTest : public ::testing::Test {
 protected:
  void SetUp() override { Events().clear(); }
};

TEST_F(RpcServerStartTest, AbsentPortIsRefusedAndTheEngineStaysWithTheCaller) {
  RpcServer server;
  std::unique_ptr<IRpcEngine> engine = std::make_unique<FakeEngine>("a", 0);
  EXPECT_EQ(server.Start(std::nullopt, engine), kEngineNoPort);
  EXPECT_NE(engine, nullptr);
  EXPECT_TRUE(Events().empty());
}

TEST_F(RpcServerStartTest, StartRunsTheEngineAndReturnsItsStatus) {
  {
    // The inner block destroys the server before the events are compared, so the destruction of
    // the last engine is in the list too.
    RpcServer server;
    std::unique_ptr<IRpcEngine> first = std::make_unique<FakeEngine>("a", kEngineInitRefused);
    EXPECT_EQ(server.Start("9001", first), kEngineInitRefused);
    EXPECT_EQ(first, nullptr);
    // An empty port text is a text: it reaches the engine.
    std::unique_ptr<IRpcEngine> second = std::make_unique<FakeEngine>("b", 7);
    // 7 is no status that InitServer defines; it comes back as it is because Start passes on
    // whatever the engine returns.
    EXPECT_EQ(server.Start("", second), 7);
  }
  // "a destroyed" comes before "b InitServer " because Start replaces the held engine before it
  // runs the new one. The space at the end of "b InitServer " is followed by the empty port text.
  EXPECT_EQ(Events(), (std::vector<std::string>{"a InitServer 9001", "a destroyed", "b InitServer ",
                                                "b destroyed"}));
}

// Start hands the engine it now holds to Run.
class RecordingRpcServer : public RpcServer {
 protected:
  int32_t Run(const std::optional<std::string>& port_text, IRpcEngine& engine) override {
    // Reading the text without a check holds because Start returns before Run when the port is
    // absent.
    Events().push_back("Run " + *port_text);
    return RpcServer::Run(port_text, engine);
  }
};

TEST_F(RpcServerStartTest, StartGoesThroughRun) {
  {
    RecordingRpcServer server;
    std::unique_ptr<IRpcEngine> engine = std::make_unique<FakeEngine>("a", 3);
    EXPECT_EQ(server.Start("1", engine), 3);
  }
  EXPECT_EQ(Events(), (std::vector<std::string>{"Run 1", "a InitServer 1", "a destroyed"}));
}

// ---- TVIRpcEngine ----

// An engine whose registration step runs a test's action on the new server.
class TestEngine : public TVIRpcEngine {
 public:
  // The action runs inside InitServer, after the settings are applied and before the port is
  // bound. Without an action the server is left with no methods.
  explicit TestEngine(std::function<void(IServer&)> on_register = nullptr)
      : on_register_(std::move(on_register)) {}
  using TVIRpcEngine::SetListenAddress;
  int registrations = 0;

 protected:
  void RegisterRpcMethod(IServer& server) override {
    ++registrations;
    if (on_register_) on_register_(server);
  }
  void Reload() override {}

 private:
  std::function<void(IServer&)> on_register_;
};

TEST(TVIRpcEngineTest, AbsentPortCreatesNothing) {
  TestEngine engine;
  EXPECT_EQ(engine.InitServer(std::nullopt), kEngineNoPort);
  EXPECT_EQ(engine.registrations, 0);
  EXPECT_EQ(engine.port(), 0);
}

struct RefusedCase {
  const char* name;
  std::string port_text;
  int32_t port_number;
  std::string reason;
};

TEST(TVIRpcEngineTest, RefusedPortPrintsTheErrorWithoutLineBreak) {
  TakenLoopbackPort taken;
  ASSERT_NE(taken.port(), 0);
  const std::vector<RefusedCase> cases = {
      {"taken", taken.text(), taken.port(), "bind: " + AddressInUseText()},
      {"leading_digits", "12abc", 12, "not a port number (1 to 65535)"},
      {"no_digits", "abc", 0, "not a port number (1 to 65535)"},
      {"empty", "", 0, "not a port number (1 to 65535)"},
      {"out_of_range", "70000", 70000, "not a port number (1 to 65535)"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestEngine engine;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int32_t status = engine.InitServer(c.port_text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "TvRUVUrazar: cannot serve on port " + c.port_text + ": " + c.reason + "\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RPC server init error: port " + c.port_text);
    EXPECT_EQ(status, kEngineInitRefused);
    EXPECT_EQ(engine.registrations, 1);
    EXPECT_EQ(engine.port(), c.port_number);
  }
}

TEST(TVIRpcEngineTest, BoundPortPrintsSuccessServesAndReturnsZero) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  // A stop requested before serving makes Serve return at once.
  TestEngine engine([](IServer& server) { server.Stop(); });
  testing::internal::CaptureStdout();
  const int32_t status = engine.InitServer(std::to_string(port));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "RPC server init success: port " + std::to_string(port));
  EXPECT_EQ(status, kEngineServed);
  EXPECT_EQ(engine.port(), port);
}

TEST(TVIRpcEngineTest, ListenAddressReachesTheServerBeforeItBinds) {
  const int port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  // A documentation address that no interface of this machine holds.
  TestEngine engine;
  engine.SetListenAddress("192.0.2.1");
  testing::internal::CaptureStdout();
  // With the address lost on the way, the server would bind this free port on its loopback default
  // and stay in Serve, so the test would hang instead of failing.
  EXPECT_EQ(engine.InitServer(std::to_string(port)), kEngineInitRefused);
  // Ends the capture and drops its text; a capture left open would make the next CaptureStdout
  // abort.
  testing::internal::GetCapturedStdout();
}

}  // namespace
