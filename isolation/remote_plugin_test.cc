// The forwarding adapter over the real channel and host loop, with the host
// on a thread of the test (tests/remote_adapter_test_support.h): served by
// ServeProvider, or acted out by the test where the host must misbehave.
#include "isolation/remote_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fake_plugin.h"
#include "tests/log_recorder.h"
#include "tests/remote_adapter_test_support.h"
#include "tests/scripted_host_support.h"
#include "tests/shared_log.h"

namespace {

using ::testing::ElementsAre;

constexpr auto kPatience = std::chrono::seconds(20);

// An opener handing the host a FakePlugin that the test keeps in reach.
ProviderOpener OpenerOf(FakePlugin** made) {
  return [made](const ProviderLoadRequest&, LogCallback log, ProviderLoadReport* report) {
    auto adapter = std::make_unique<FakePlugin>("Demo");
    adapter->SetLogCallback(log);
    adapter->out.seals = {"seal-1", "seal-2"};
    *made = adapter.get();
    report->opened = report->loaded = true;
    return std::unique_ptr<CRF_OESPlugin>(std::move(adapter));
  };
}

TEST(RemotePluginTest, ServesAnAdapterOnAThread) {
  LogRecorder::Clear();
  FakePlugin* fake = nullptr;
  std::unique_ptr<CRF_RemotePlugin> remote = ServeInThread(OpenerOf(&fake), &LogRecorder::Callback);
  ASSERT_NE(remote, nullptr);
  EXPECT_EQ(remote->OESName(), "Demo");
  std::vector<std::string> seals;
  EXPECT_EQ(remote->GetSealList(7, &seals), 0);
  EXPECT_THAT(seals, ElementsAre("seal-1", "seal-2"));
  ASSERT_NE(fake, nullptr);
  EXPECT_THAT(fake->calls, ElementsAre(FakePlugin::Call{"GetSealList", {"7"}}));
}

// A provider whose GetSealList notes how many calls are inside at once: each
// call waits (boundedly) until `gather` calls are inside together, pauses,
// and answers the session number as its one seal.
class GatheringPlugin : public CRF_OESPlugin {
 public:
  GatheringPlugin(int gather, std::chrono::milliseconds pause)
      : CRF_OESPlugin(oes_version::kV4), gather_(gather), pause_(pause) {
    oes_name_ = "Demo";
  }

  bool Load(std::unique_ptr<SignLibrary>) override { return true; }
  void Unload() override {}
  int32_t GetSealList(int32_t session, std::vector<std::string>* seals) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++inside_;
    most_inside_ = std::max(most_inside_, inside_);
    changed_.notify_all();
    const bool gathered =
        changed_.wait_for(lock, kPatience, [this] { return inside_ >= gather_ || gathered_; });
    gathered_ = gathered_ || gathered;
    lock.unlock();
    std::this_thread::sleep_for(pause_);
    lock.lock();
    --inside_;
    seals->push_back(std::to_string(session));
    return gathered ? 0 : 99;
  }

  int most_inside() {
    std::lock_guard<std::mutex> lock(mutex_);
    return most_inside_;
  }

 private:
  const int gather_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int most_inside_ = 0;
  bool gathered_ = false;
};

ProviderOpener GatheringOpener(GatheringPlugin** made, int gather,
                               std::chrono::milliseconds pause) {
  return [=](const ProviderLoadRequest&, LogCallback log, ProviderLoadReport* report) {
    auto adapter = std::make_unique<GatheringPlugin>(gather, pause);
    adapter->SetLogCallback(log);
    *made = adapter.get();
    report->opened = report->loaded = true;
    return std::unique_ptr<CRF_OESPlugin>(std::move(adapter));
  };
}

// `threads` callers at once, `calls` GetSealList each with a session number
// of its own; true when every call got its own number back.
bool CallAtOnce(CRF_RemotePlugin& remote, int threads, int calls) {
  std::atomic<int> right{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < threads; ++t) {
    callers.emplace_back([&, t] {
      for (int c = 0; c < calls; ++c) {
        const int32_t session = 1000 * (t + 1) + c;
        std::vector<std::string> seals;
        if (remote.GetSealList(session, &seals) == 0 &&
            seals == std::vector<std::string>{std::to_string(session)}) {
          ++right;
        }
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  return right.load() == threads * calls;
}

TEST(RemotePluginTest, ParallelCallsRunSideBySideInTheHost) {
  GatheringPlugin* plugin = nullptr;
  ServeInThreadOptions options;
  options.request.parallel_calls = 4;
  std::unique_ptr<CRF_RemotePlugin> remote = ServeInThread(
      GatheringOpener(&plugin, 4, std::chrono::milliseconds(0)), &SharedLog::Callback, options);
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(CallAtOnce(*remote, 4, 1));
  EXPECT_EQ(plugin->most_inside(), 4);
}

TEST(RemotePluginTest, OneParallelCallMeansOneAtATime) {
  GatheringPlugin* plugin = nullptr;
  std::unique_ptr<CRF_RemotePlugin> remote = ServeInThread(
      GatheringOpener(&plugin, 1, std::chrono::milliseconds(5)), &SharedLog::Callback);
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(CallAtOnce(*remote, 6, 4));
  EXPECT_EQ(plugin->most_inside(), 1);
}

// A host acted out by the test: it loads "Demo", then `serve`(channel,
// reader) does the rest; `starts` counts the hosts started.
HostStarter ScriptedDemo(std::function<int(int, FrameReader&)> serve,
                         std::atomic<int>* starts = nullptr) {
  return ScriptedHostStarter([serve = std::move(serve), starts](int channel) {
    if (starts != nullptr) ++*starts;
    FrameReader reader(channel);
    if (!ServeLoad(channel, reader, "Demo")) return 1;
    return serve(channel, reader);
  });
}

std::unique_ptr<CRF_RemotePlugin> OpenScripted(HostStarter start,
                                               std::chrono::milliseconds timeout = kPatience) {
  ProviderLoadReport report;
  return CRF_RemotePlugin::Open(ThreadHostSettings(std::move(start), timeout),
                                ServeInThreadOptions().request, &SharedLog::Callback, &report);
}

// The reply a host would send to GetSealList, made by the test: the list
// (present, as the caller's pointer was), the result, the error answer.
using ReplyMaker = std::function<void(OutgoingFrame&)>;

void PutList(OutgoingFrame& reply) {
  WireValue<bool>::Put(reply, true);
  WireValue<std::vector<std::string>>::Put(reply, {"new"});
}

TEST(RemotePluginTest, ABrokenReplyLeavesTheOutputsAsTheyWere) {
  const auto whole = [](OutgoingFrame& reply) {
    PutList(reply);
    WireValue<int32_t>::Put(reply, 0);
    WireValue<bool>::Put(reply, false);
  };
  const struct {
    const char* name;
    ReplyMaker make;
  } cases[] = {
      {"a byte after the reply",
       [&](OutgoingFrame& reply) {
         whole(reply);
         reply.PutScalar<uint8_t>(0);
       }},
      {"the list cut short",
       [](OutgoingFrame& reply) {
         WireValue<bool>::Put(reply, true);
         reply.PutScalar<uint64_t>(2);
         reply.PutBytes("new");
       }},
      {"the result missing", [](OutgoingFrame& reply) { PutList(reply); }},
      {"an answer flag that is no bool",
       [](OutgoingFrame& reply) {
         PutList(reply);
         WireValue<int32_t>::Put(reply, 0);
         reply.PutScalar<uint8_t>(2);
       }},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SharedLog::Clear();
    std::unique_ptr<CRF_RemotePlugin> remote =
        OpenScripted(ScriptedDemo([&](int channel, FrameReader& reader) {
          FrameHeader request{};
          if (!ReadRequest(reader, &request)) return 1;
          OutgoingFrame reply(FrameKind::kReply, request.code, request.call);
          test.make(reply);
          SendFrame(channel, reply);
          WaitForEnd(reader);
          return 0;
        }));
    ASSERT_NE(remote, nullptr);
    std::vector<std::string> seals = {"kept"};
    EXPECT_EQ(remote->GetSealList(1, &seals), kProviderHostFailed);
    EXPECT_THAT(seals, ElementsAre("kept"));
    EXPECT_EQ(SharedLog::Count("Provider Demo host failed during GetSealList; host stopped"), 1u);
  }
  // The same host with the whole reply fills them: the cases differ from a
  // good reply by their fault alone.
  std::unique_ptr<CRF_RemotePlugin> remote =
      OpenScripted(ScriptedDemo([&](int channel, FrameReader& reader) {
        FrameHeader request{};
        if (!ReadRequest(reader, &request)) return 1;
        OutgoingFrame reply(FrameKind::kReply, request.code, request.call);
        whole(reply);
        SendFrame(channel, reply);
        WaitForEnd(reader);
        return 0;
      }));
  ASSERT_NE(remote, nullptr);
  std::vector<std::string> seals = {"kept"};
  EXPECT_EQ(remote->GetSealList(1, &seals), 0);
  EXPECT_THAT(seals, ElementsAre("new"));
}

// What a handler does: the question, the operation, and after a failing
// code the error text; returns the text with the code in front.
std::string AskLikeAHandler(CRF_OESPlugin& adapter, int32_t session) {
  const ErrorQuestion question("OES_GetSealList", session);
  std::vector<std::string> seals;
  const int32_t code = adapter.GetSealList(session, &seals);
  if (IsSuccessCode(code)) return std::to_string(code);
  return std::to_string(code) + " " + adapter.GetErrMessage(code, "OES_GetSealList", session);
}

// Every call of a host that ends fails with the host's ending, each naming
// its own operation, and the ending counts once towards quarantine.
TEST(RemotePluginTest, AHostThatEndsFailsEveryCallInFlightAndCountsOnce) {
  SharedLog::Clear();
  constexpr int kInFlight = 4;
  constexpr int kExitStatus = 3;
  std::atomic<int> starts{0};
  std::unique_ptr<CRF_RemotePlugin> remote = OpenScripted(ScriptedDemo(
      [&](int, FrameReader& reader) {
        // The first host ends once every call is in flight; the later ones
        // after one call.
        const int calls = starts.load() == 1 ? kInFlight : 1;
        FrameHeader request{};
        for (int i = 0; i < calls; ++i) {
          if (!ReadRequest(reader, &request)) return 1;
        }
        return kExitStatus;
      },
      &starts));
  ASSERT_NE(remote, nullptr);
  const std::string ended = "Provider Demo host exited with " +
                            platform::ChildStatus{false, kExitStatus}.Describe() + " during ";
  std::vector<std::string> answers(kInFlight);
  std::vector<std::thread> callers;
  for (int i = 0; i < kInFlight; ++i) {
    callers.emplace_back([&, i] {
      if (i % 2 == 0) {
        answers[i] = AskLikeAHandler(*remote, i);
      } else {
        std::string signature;
        answers[i] = std::to_string(remote->Sign(i, SignRequest{}, &signature));
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  const std::string failed = std::to_string(kProviderHostFailed);
  for (int i = 0; i < kInFlight; ++i) {
    // The handler's GetErrMessage gets its own call's text.
    EXPECT_EQ(answers[i], i % 2 == 0 ? failed + " " + ended + "GetSealList" : failed) << i;
  }
  EXPECT_EQ(SharedLog::Count(ended + "GetSealList"), kInFlight / 2);
  EXPECT_EQ(SharedLog::Count(ended + "Sign"), kInFlight / 2);
  EXPECT_FALSE(remote->Quarantined());

  // Two more endings, one call each, make three: quarantined.
  for (int ending = 2; ending <= 3; ++ending) {
    std::vector<std::string> seals;
    EXPECT_EQ(remote->GetSealList(1, &seals), kProviderHostFailed);
    EXPECT_EQ(remote->Quarantined(), ending == 3);
  }
  EXPECT_EQ(starts.load(), 3);
  EXPECT_EQ(SharedLog::Count("Provider Demo quarantined: its host ended 3 times within 60 s"), 1u);
}

TEST(RemotePluginTest, ATimeOutFailsEveryCallInFlightAndCountsOnce) {
  SharedLog::Clear();
  constexpr int kInFlight = 3;
  std::unique_ptr<CRF_RemotePlugin> remote =
      OpenScripted(ScriptedDemo([&](int, FrameReader& reader) {
                     WaitForEnd(reader);  // reads every request, answers none
                     return 0;
                   }),
                   std::chrono::seconds(2));
  ASSERT_NE(remote, nullptr);
  std::atomic<int> failed{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < kInFlight; ++i) {
    callers.emplace_back([&] {
      std::vector<std::string> seals;
      if (remote->GetSealList(1, &seals) == kProviderHostFailed) ++failed;
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(failed.load(), kInFlight);
  EXPECT_EQ(SharedLog::Count("Provider Demo call GetSealList ran past 2 s; host stopped"),
            static_cast<size_t>(kInFlight));
  EXPECT_FALSE(remote->Quarantined());
}

// Calls that find the host ended at the same moment start one new host.
TEST(RemotePluginTest, CallsThatFindTheHostEndedStartOneHost) {
  std::atomic<int> starts{0};
  GatheringPlugin* plugin = nullptr;
  const HostStarter served =
      ThreadHostStarter(GatheringOpener(&plugin, 1, std::chrono::milliseconds(0)));
  const HostStarter ending_first = [&](std::string* error) {
    if (++starts == 1) {
      return ScriptedDemo([](int, FrameReader& reader) {
        FrameHeader request{};
        ReadRequest(reader, &request);
        return 0;
      })(error);
    }
    return served(error);
  };
  std::unique_ptr<CRF_RemotePlugin> remote = OpenScripted(ending_first);
  ASSERT_NE(remote, nullptr);
  std::vector<std::string> seals;
  EXPECT_EQ(remote->GetSealList(1, &seals), kProviderHostFailed);
  EXPECT_TRUE(CallAtOnce(*remote, 6, 2));
  EXPECT_EQ(starts.load(), 2);
}

}  // namespace
