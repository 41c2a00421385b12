// The registry's leases and changes (registry/sign_wrapper.h): what each
// holds, and how many calls a provider's gate lets in at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry/sign_wrapper.h"
#include "tests/fake_plugin.h"
#include "tests/registry_lock_probe.h"
#include "tests/thread_test_support.h"

namespace {

class PluginLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<SignWrapper>();
    probe_ = std::make_unique<SignWrapperLockProbe>(*registry_);
    demo_ = Enter("Demo");
    other_ = Enter("Other");
  }

  FakePlugin* Enter(const std::string& name, uint32_t parallel_calls = 1) {
    auto adapter = std::make_unique<FakePlugin>(name);
    FakePlugin* borrowed = adapter.get();
    EXPECT_TRUE(registry_->EnterPlugin(std::move(adapter), parallel_calls));
    return borrowed;
  }

  // The most leases on `name` held at once while `threads` threads each
  // take `rounds` of them; each lease is held until as many leases as the
  // gate allows are inside, or for a moment when that does not happen.
  int MostInside(const std::string& name, int threads, int rounds) {
    const int capacity = static_cast<int>(registry_->CallCapacity(name));
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
    std::vector<std::thread> calls;
    for (int c = 0; c < threads; ++c) {
      calls.emplace_back([&] {
        for (int i = 0; i < rounds; ++i) {
          const SignWrapper::Lease lease(*registry_, name);
          const int now = ++inside;
          int most = most_inside.load();
          while (now > most && !most_inside.compare_exchange_weak(most, now)) {
          }
          // Until the gate has once been full, waits, within a bound, for the
          // others to fill it, so that a gate with room for several does get
          // several.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
          while (inside.load() < capacity && most_inside.load() < capacity &&
                 std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
          }
          --inside;
        }
      });
    }
    for (std::thread& call : calls) call.join();
    return most_inside.load();
  }

  std::unique_ptr<SignWrapper> registry_;
  std::unique_ptr<SignWrapperLockProbe> probe_;
  FakePlugin* demo_ = nullptr;
  FakePlugin* other_ = nullptr;
};

TEST_F(PluginLeaseTest, ALeaseHoldsTheRegistrySharedAndOnlyItsAdapter) {
  {
    const SignWrapper::Lease lease(*registry_, "Demo");
    EXPECT_EQ(&lease.adapter(), demo_);
    EXPECT_FALSE(probe_->RegistryFree()) << "a change would have to wait";
    EXPECT_TRUE(probe_->RegistryFreeToShare()) << "other calls go on";
    EXPECT_EQ(probe_->CallsInside("Demo"), 1u);
    EXPECT_EQ(probe_->CallsInside("Other"), 0u);
  }
  EXPECT_TRUE(probe_->RegistryFree());
  EXPECT_EQ(probe_->CallsInside("Demo"), 0u);

  const SignWrapper::Lease unknown(*registry_, "Nobody");
  EXPECT_EQ(unknown.adapter().OESName(), "Default");
  EXPECT_EQ(probe_->CallsInside("Default"), 1u);
}

TEST_F(PluginLeaseTest, AChangeSharesTheRegistryExceptWhileItChangesTheEntries) {
  {
    SignWrapper::Change change(*registry_);
    EXPECT_FALSE(probe_->ChangeFree()) << "one change at a time";
    EXPECT_TRUE(probe_->RegistryFree()) << "calls go on";
    EXPECT_FALSE(change.Unload("Nobody"));
    EXPECT_TRUE(change.Unload("Other"));
    EXPECT_EQ(registry_->CallCapacity("Other"), 0u);
    EXPECT_EQ(&change.Find("Demo"), demo_);
  }
  EXPECT_TRUE(probe_->ChangeFree());
  EXPECT_TRUE(probe_->RegistryFree());
}

// The unload records whether the lease had been released when it got the
// registry alone. The short pause only gives it the chance to try early;
// however slow the machine, a correct lock cannot make the test fail.
TEST_F(PluginLeaseTest, UnloadingWaitsUntilEveryLeaseIsReleased) {
  std::atomic<bool> released{false};
  bool released_before_change = false;
  std::thread changer;
  {
    const SignWrapper::Lease lease(*registry_, "Demo");
    changer = std::thread([&] {
      SignWrapper::Change change(*registry_);
      change.Unload("Other");
      released_before_change = released.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
  }
  changer.join();
  EXPECT_TRUE(released_before_change);
}

// The first lease on Demo can end only once a lease on Other has been taken
// meanwhile.
TEST_F(PluginLeaseTest, LeasesOnDifferentAdaptersAreHeldAtTheSameTime) {
  Latch other_leased;
  bool demo_saw_other = false;
  std::thread demo_call([&] {
    const SignWrapper::Lease lease(*registry_, "Demo");
    demo_saw_other = other_leased.Wait();
  });
  {
    const SignWrapper::Lease lease(*registry_, "Other");
    other_leased.Open();
  }
  demo_call.join();
  EXPECT_TRUE(demo_saw_other);
}

TEST_F(PluginLeaseTest, LeasesOnAProviderOfOneCallNeverOverlap) {
  EXPECT_EQ(registry_->CallCapacity("Demo"), 1u);
  EXPECT_EQ(MostInside("Demo", 4, 50), 1);
}

// Six threads on a gate for three: three get in together, never a fourth.
TEST_F(PluginLeaseTest, AProviderOfThreeCallsGetsThreeAtOnceAndNoMore) {
  Enter("Three", 3);
  EXPECT_EQ(registry_->CallCapacity("Three"), 3u);
  EXPECT_EQ(MostInside("Three", 6, 20), 3);
}

// A fourth lease waits while three are held, and gets in once one is given back.
TEST_F(PluginLeaseTest, AFullGateLetsTheNextCallInWhenOneLeaves) {
  Enter("Three", 3);
  std::vector<std::unique_ptr<SignWrapper::Lease>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::make_unique<SignWrapper::Lease>(*registry_, "Three"));
  std::atomic<bool> fourth_in{false};
  std::thread fourth([&] {
    const SignWrapper::Lease lease(*registry_, "Three");
    fourth_in = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(fourth_in.load()) << "a fourth call got in beside three";
  held.pop_back();
  fourth.join();
  EXPECT_TRUE(fourth_in.load());
}

}  // namespace
