// The forwarding adapter and the host loop together, with the host served on
// a thread of the test (tests/remote_adapter_test_support.h).
#include "isolation/remote_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/fake_plugin.h"
#include "tests/log_recorder.h"
#include "tests/remote_adapter_test_support.h"

namespace {

using ::testing::ElementsAre;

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

}  // namespace
