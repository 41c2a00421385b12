/*
 * Checks both lock holders against a real SignWrapper filled with fake adapters. The first two
 * tests take a lock and ask from outside which mutexes can still be had, then ask again once the
 * scope has ended. The others run leases and changes on several threads, and read the plain result
 * variables only after join.
 */
#include "registry/plugin_lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "registry/sign_wrapper.h"
#include "tests/fake_plugin.h"
#include "tests/thread_test_support.h"

namespace {

class PluginLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<SignWrapper>();
    demo_ = Enter("Demo");
    other_ = Enter("Other");
  }

  // The raw pointer is taken before the move and stays valid while the registry keeps the adapter.
  // Names must differ: a refused duplicate is destroyed inside EnterPlugin, which would leave the
  // pointer dangling.
  FakePlugin* Enter(const std::string& name) {
    auto adapter = std::make_unique<FakePlugin>(name);
    FakePlugin* borrowed = adapter.get();
    EXPECT_TRUE(registry_->EnterPlugin(std::move(adapter)));
    return borrowed;
  }

  std::unique_ptr<SignWrapper> registry_;
  FakePlugin* demo_ = nullptr;
  FakePlugin* other_ = nullptr;
};

TEST_F(PluginLeaseTest, ALeaseHoldsTheRegistrySharedAndOnlyItsAdapter) {
  std::shared_mutex& registry_lock = registry_->CallLock();
  {
    const PluginLease lease(*registry_, "Demo");
    EXPECT_EQ(&lease.adapter(), demo_);
    EXPECT_FALSE(Free(registry_lock)) << "a change would have to wait";
    EXPECT_TRUE(FreeToShare(registry_lock)) << "other calls go on";
    EXPECT_FALSE(Free(demo_->CallMutex()));
    EXPECT_TRUE(Free(other_->CallMutex()));
  }
  EXPECT_TRUE(Free(registry_lock));
  EXPECT_TRUE(Free(demo_->CallMutex()));

  // No refresh has run here, so FindPlugin makes the "Default" adapter during this very lookup.
  const PluginLease unknown(*registry_, "Nobody");
  EXPECT_EQ(unknown.adapter().OESName(), "Default");
  EXPECT_FALSE(Free(unknown.adapter().CallMutex()));
}

TEST_F(PluginLeaseTest, AChangeLockSharesTheRegistryUntilItIsMadeExclusive) {
  {
    RegistryChangeLock change(registry_.get());
    EXPECT_EQ(change.registry(), registry_.get());
    EXPECT_FALSE(Free(registry_->ChangeMutex())) << "one change at a time";
    EXPECT_TRUE(FreeToShare(registry_->CallLock())) << "calls go on";
    change.MakeExclusive();
    change.MakeExclusive();  // once is enough
    EXPECT_FALSE(FreeToShare(registry_->CallLock()));
  }
  EXPECT_TRUE(Free(registry_->CallLock()));
  EXPECT_TRUE(Free(registry_->ChangeMutex()));

  RegistryChangeLock none(nullptr);
  none.MakeExclusive();
  EXPECT_EQ(none.registry(), nullptr);
}

// The change records whether the lease had been released when it got the
// registry alone. The short pause only gives it the chance to try early;
// however slow the machine, a correct lock cannot make the test fail.
TEST_F(PluginLeaseTest, MakingAChangeExclusiveWaitsUntilEveryLeaseIsReleased) {
  std::atomic<bool> released{false};
  // Needs no atomic: the changer writes it and the main thread reads it after join().
  bool released_before_change = false;
  std::thread changer;
  {
    const PluginLease lease(*registry_, "Demo");
    changer = std::thread([&] {
      RegistryChangeLock change(registry_.get());
      change.MakeExclusive();
      released_before_change = released.load();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Set while the lease is still held; the lease ends at the brace below, so a change that truly
    // waited must read true.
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
    const PluginLease lease(*registry_, "Demo");
    // Waits with the Demo lease still held. If leases shut each other out, the main thread could
    // not reach Open() before this wait ended.
    demo_saw_other = other_leased.Wait();
  });
  {
    const PluginLease lease(*registry_, "Other");
    other_leased.Open();
  }
  demo_call.join();
  EXPECT_TRUE(demo_saw_other);
}

TEST_F(PluginLeaseTest, LeasesOnOneAdapterNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::vector<std::thread> calls;
  for (int c = 0; c < 4; ++c) {
    calls.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const PluginLease lease(*registry_, "Demo");
        const int now = ++inside;
        int most = most_inside.load();
        // Raises the maximum to now. A failed exchange reloads most, so the loop ends once another
        // thread has stored as much: with now 2 and most 1 it stores 2, with most already 2 it
        // stops.
        while (now > most && !most_inside.compare_exchange_weak(most, now)) {
        }
        // Gives way with the lease held, so that an overlap, were it possible, would show up as a
        // count of 2.
        std::this_thread::yield();
        --inside;
      }
    });
  }
  for (std::thread& call : calls) call.join();
  EXPECT_EQ(most_inside.load(), 1);
}

}  // namespace
