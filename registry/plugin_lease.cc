// The locks of registry/plugin_lease.h.
#include "registry/plugin_lease.h"

// The initializers follow the declaration order, so the adapter is looked up and locked only once
// the shared hold keeps it loaded.
PluginLease::PluginLease(SignWrapper& registry, const std::string& oes_name)
    : registry_lock_(registry.CallLock()),
      adapter_(registry.FindPlugin(oes_name)),
      adapter_lock_(adapter_->CallMutex()) {}

RegistryChangeLock::RegistryChangeLock(SignWrapper* registry) : registry_(registry) {
  if (registry_ == nullptr) return;
  change_lock_ = std::unique_lock<std::mutex>(registry_->ChangeMutex());
  shared_lock_ = std::shared_lock<std::shared_mutex>(registry_->CallLock());
}

void RegistryChangeLock::MakeExclusive() {
  if (registry_ == nullptr || exclusive_lock_.owns_lock()) return;
  // A std::shared_mutex cannot be upgraded, so the shared hold goes first. Leases may slip into
  // the gap, but change_lock_ keeps other changes out.
  shared_lock_.unlock();
  exclusive_lock_ = std::unique_lock<std::shared_mutex>(registry_->CallLock());
}
