// How method calls share the registry and its adapters when the RPC layer
// runs them side by side (providers in host processes of their own):
// - a call that uses an adapter holds a PluginLease for as long as it uses
//   it: the registry shared, so the adapter cannot be unloaded meanwhile, and
//   the adapter's own mutex, so calls into one adapter never overlap;
// - a call that may change the registry (a loading pass, adding a library
//   path, unloading a provider) holds a RegistryChangeLock for its whole
//   call: one such call at a time, beside the calls that use adapters; it
//   holds the registry alone only once it changes which adapters there are
//   (MakeExclusive), so a refresh that finds nothing new, or an unload of a
//   name that is not there, never waits for a provider, however long that
//   provider takes.
// Calls to different providers thus run at the same time, calls to one
// provider one after another. Locks are always taken change mutex first,
// then the registry, then one adapter; an exclusive holder locks no
// adapter, so no two calls can wait for each other. When calls run one at a
// time the locks are never contended and change nothing.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>

#include "adapters/crf_oes_plugin.h"
#include "registry/sign_wrapper.h"

class PluginLease {
 public:
  // Takes `registry` shared, finds the adapter of `oes_name` (FindPlugin:
  // the "Default" adapter for a name it does not hold) and locks it; waits
  // while a change to the registry runs or another call uses that adapter.
  PluginLease(SignWrapper& registry, const std::string& oes_name);
  // Unlocks the adapter, then releases the registry.
  ~PluginLease() = default;

  PluginLease(const PluginLease&) = delete;
  PluginLease& operator=(const PluginLease&) = delete;

  // Borrowed for the lease's lifetime; never null.
  CRF_OESPlugin& adapter() const { return *adapter_; }

 private:
  std::shared_lock<std::shared_mutex> registry_lock_;
  CRF_OESPlugin* adapter_;
  std::unique_lock<std::mutex> adapter_lock_;  // last: released first
};

class RegistryChangeLock {
 public:
  // Takes `registry`'s change mutex, waiting while another change runs, and
  // the registry shared; holds nothing when `registry` is null.
  explicit RegistryChangeLock(SignWrapper* registry);

  RegistryChangeLock(const RegistryChangeLock&) = delete;
  RegistryChangeLock& operator=(const RegistryChangeLock&) = delete;

  // The registry held, or null.
  SignWrapper* registry() const { return registry_; }

  // Holds the registry alone from now on, waiting until every lease is
  // released. Nothing changes the registry meanwhile (the change mutex is
  // still held). Once is enough; later calls do nothing.
  void MakeExclusive();
  // What SignWrapper::RefreshPlugins calls before it changes anything.
  SignWrapper::BeforeChange ExclusiveBeforeChange() {
    return [this] { MakeExclusive(); };
  }

 private:
  SignWrapper* registry_;
  std::unique_lock<std::mutex> change_lock_;
  std::shared_lock<std::shared_mutex> shared_lock_;
  std::unique_lock<std::shared_mutex> exclusive_lock_;  // last: released first
};
