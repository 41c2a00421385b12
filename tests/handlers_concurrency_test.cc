// The handlers' share of running calls side by side: a handler holds a lease
// on the provider it calls (the registry shared, a place in the provider's
// gate) while it calls it, a handler that changes the providers waits until
// no call holds the registry, and a provider that allows several calls at
// once gets them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry/sign_wrapper.h"
#include "tests/handler_test_support.h"
#include "tests/registry_lock_probe.h"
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
      : FakePlugin(std::move(name)), locks_(registry) {}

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
    note += locks_.CallsInside(OESName()) == 1 ? " adapter held" : " adapter not held once";
    note += std::string(", registry ") + locks_.RegistryState();
    probes.push_back(note);
  }

  const SignWrapperLockProbe locks_;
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
    EXPECT_TRUE(SignWrapperLockProbe(*registry_).RegistryFree())
        << "released when the handler returns";
    EXPECT_EQ(registry_->CallsInside("Probe"), 0u);
  }
}

// Each handler runs while a call holds the Probe adapter. One that changes
// which adapters the registry holds waits until that call has ended; one that
// changes none answers while it goes on, however long the provider takes.
// The short pause only gives a waiting handler the chance to finish early;
// however slow the machine, correct locking cannot make the test fail.
TEST_F(HandlerConcurrencyTest, OnlyHandlersThatChangeTheAdaptersWaitForCallsInProgress) {
  AddFake("Other");
  registry_->RefreshPlugins();  // as at start-up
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
      const SignWrapper::Lease call(*registry_, "Probe");
      handler = std::thread([&] {
        IRPCParams reply;
        HandlersByName().at(c.method)(registry_.get(), request, reply);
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

// Counts, inside GetSealList, how many calls are in the provider at once.
// Until the gate has once been full, each call waits, within a bound, for it
// to fill, so a provider that allows several calls does get several.
class OverlapProbePlugin : public FakePlugin {
 public:
  OverlapProbePlugin(std::string name, int allowed)
      : FakePlugin(std::move(name)), allowed_(allowed) {}

  int32_t GetSealList(int32_t, std::vector<std::string>*) override {
    const int now = ++inside_;
    int most = most_inside.load();
    while (now > most && !most_inside.compare_exchange_weak(most, now)) {
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (inside_.load() < allowed_ && most_inside.load() < allowed_ &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    --inside_;
    return 0;
  }

  std::atomic<int> most_inside{0};

 private:
  const int allowed_;
  std::atomic<int> inside_{0};
};

TEST_F(HandlerConcurrencyTest, AProviderGetsAsManyCallsAtOnceAsItAllows) {
  for (const int allowed : {1, 3}) {
    SCOPED_TRACE(allowed);
    const std::string name = "Overlap" + std::to_string(allowed);
    auto adapter = std::make_unique<OverlapProbePlugin>(name, allowed);
    OverlapProbePlugin* overlap = adapter.get();
    ASSERT_TRUE(registry_->EnterPlugin(std::move(adapter), static_cast<uint32_t>(allowed)));
    const IRPCParams request = MakeRequest({Text("OESName", name)});
    testing::internal::CaptureStdout();  // the handlers' progress lines
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < 10; ++i) {
          IRPCParams reply;
          HandlersByName().at("GetSealList")(registry_.get(), request, reply);
        }
      });
    }
    for (std::thread& client : clients) client.join();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(overlap->most_inside.load(), allowed);
  }
}

}  // namespace
