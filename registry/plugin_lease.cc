// The locks of registry/plugin_lease.h.
#include "registry/plugin_lease.h"

PluginLease::PluginLease(SignWrapper& registry, const std::string& oes_name)
    : registry_lock_(registry.CallLock()),
      adapter_(registry.FindPlugin(oes_name)),
      adapter_lock_(adapter_->CallMutex()) {}

RegistryChangeLock::RegistryChangeLock(SignWrapper* registry) : registry_(registry) {
  if (registry_ != nullptr) lock_ = std::unique_lock<std::shared_mutex>(registry_->CallLock());
}
