// The handlers' share of running calls side by side: a handler holds the
// adapter it calls (and the registry shared) while it calls it, and a
// handler that may change the registry waits until no call holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry/plugin_lease.h"
#include "tests/handler_test_support.h"
#include "tests/thread_test_support.h"

namespace {

using handler_test::HandlersByName;
using handler_test::HandlerTest;
using handler_test::MakeRequest;
using handler_test::Member;
using handler_test::Positional;
using handler_test::Text;

// Notes, from inside each operation a handler reaches it by, which locks are
// held elsewhere at that moment.
class LockProbePlugin : public FakePlugin {
 public:
  LockProbePlugin(std::string name, SignWrapper& registry)
      : FakePlugin(std::move(name)), registry_(registry) {}

  int32_t GetSealList(int32_t session, std::vector<std::string>* seals) override {
    Probe("GetSealList");
    return FakePlugin::GetSealList(session, seals);
  }
  int32_t OpenSession(int32_t* session) override {
    Probe("OpenSession");
    return FakePlugin::OpenSession(session);
  }
  bool HasFunc(const std::string& name) override {
    Probe("HasFunc");
    return FakePlugin::HasFunc(name);
  }
  std::string GetErrMessage(int32_t code, const std::string& function_name,
                            int32_t session) override {
    Probe("GetErrMessage");
    return FakePlugin::GetErrMessage(code, function_name, session);
  }

  // "<operation>: adapter held, registry shared" when the locks were right.
  std::vector<std::string> probes;

 private:
  void Probe(const std::string& operation) {
    std::string note = operation + ":";
    note += Free(CallMutex()) ? " adapter free" : " adapter held";
    note += Free(registry_.CallLock())          ? ", registry free"
            : FreeToShare(registry_.CallLock()) ? ", registry shared"
                                                : ", registry alone";
    probes.push_back(note);
  }

  SignWrapper& registry_;
};

class HandlerConcurrencyTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    auto adapter = std::make_unique<LockProbePlugin>("Probe", *registry_);
    probe_ = adapter.get();
    ASSERT_TRUE(registry_->EnterPlugin(std::move(adapter)));
  }

  LockProbePlugin* probe_ = nullptr;
};

TEST_F(HandlerConcurrencyTest, AHandlerHoldsItsAdapterAndTheRegistrySharedWhileItCallsIt) {
  struct Case {
    const char* method;
    std::vector<Member> request;
    const char* operation;
  };
  const std::vector<Case> cases = {
      {"GetSealList", {Text("OESName", "Probe")}, "GetSealList"},
      {"OpenSession", {Text("OESName", "Probe")}, "OpenSession"},
      {"HasFunc", {Text("OESName", "Probe"), Positional("OES_Sign")}, "HasFunc"},
      {"GetErrorMessage", {Text("OESName", "Probe")}, "GetErrMessage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    probe_->probes.clear();
    Call(c.method, c.request);
    EXPECT_EQ(probe_->probes, std::vector<std::string>{std::string(c.operation) +
                                                       ": adapter held, registry shared"});
    EXPECT_TRUE(Free(registry_->CallLock())) << "released when the handler returns";
    EXPECT_TRUE(Free(probe_->CallMutex()));
  }
}

// Each handler runs while a call holds the Probe adapter. One that changes
// which adapters the registry holds waits until that call has ended; one that
// changes none answers while it goes on, however long the provider takes.
// The short pause only gives a waiting handler the chance to finish early;
// however slow the machine, correct locking cannot make the test fail.
TEST_F(HandlerConcurrencyTest, OnlyHandlersThatChangeTheAdaptersWaitForCallsInProgress) {
  AddFake("Other");
  registry_->RefreshPlugins();  // as at start-up: "Default" is made
  const std::string library = scratch_.path() + "/liblisted.so";
  std::ofstream(library) << "not a library";
  const Member listed = Text("OESPluginPath", library);
  // In this order: each StartOESPlugin lists the library again, so the
  // refresh that follows it runs a loading pass.
  struct Case {
    std::string method;
    std::vector<Member> members;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"GetOESPlugins", {}, false},
      {"GetOESInfo", {}, false},
      {"CloseOESPlugin", {Text("OESName", "Nobody")}, false},
      {"CloseOESPlugin", {Text("OESName", "Other")}, true},
      {"StartOESPlugin", {listed}, false},
      {"GetOESPlugins", {}, true},
      {"StartOESPlugin", {listed}, false},
      {"GetOESInfo", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const IRPCParams request = MakeRequest(c.members);
    Latch answered;
    std::atomic<bool> call_ended{false};
    bool ended_before_handler_returned = false;
    std::thread handler;
    {
      const PluginLease call(*registry_, "Probe");
      handler = std::thread([&] {
        IRPCParams reply;
        HandlersByName().at(c.method)(request, reply);
        ended_before_handler_returned = call_ended.load();
        answered.Open();
      });
      if (c.waits) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      } else {
        EXPECT_TRUE(answered.Wait()) << "no answer while a call was in progress";
      }
      call_ended = true;
    }
    handler.join();
    EXPECT_EQ(ended_before_handler_returned, c.waits);
  }
}

}  // namespace
