// The scoped holds of registry/sign_wrapper.h: Lease and Change.
#include "registry/sign_wrapper.h"

SignWrapper::Lease::Lease(SignWrapper& registry, const std::string& oes_name)
    : registry_(registry) {
  registry.entries_lock_.ReaderLock();
  entry_ = &registry.FindEntry(oes_name);
  entry_->gate.Enter();
}

SignWrapper::Lease::~Lease() {
  entry_->gate.Leave();
  registry_.entries_lock_.ReaderUnlock();
}

SignWrapper::Change::Change(SignWrapper& registry) : registry_(registry) {
  registry.change_mutex_.Lock();
}

SignWrapper::Change::~Change() { registry_.change_mutex_.Unlock(); }

// Each operation runs while this change holds the change mutex, which the
// analysis cannot follow from the constructor into these functions.
std::vector<std::string> SignWrapper::Change::Refresh() {
  registry_.change_mutex_.AssertHeld();
  return registry_.RefreshHeld();
}

bool SignWrapper::Change::AddPluginPath(const std::string& library_path, std::string* refusal) {
  registry_.change_mutex_.AssertHeld();
  return registry_.AddPluginPathHeld(library_path, refusal);
}

bool SignWrapper::Change::Unload(const std::string& oes_name) {
  registry_.change_mutex_.AssertHeld();
  return registry_.UnloadHeld(oes_name);
}

const CRF_OESPlugin& SignWrapper::Change::Find(const std::string& oes_name) {
  // Only a change removes entries, and this one holds the right to.
  return *registry_.FindPlugin(oes_name);
}

bool SignWrapper::Change::IsQuarantined(const std::string& oes_name) {
  return registry_.IsQuarantined(oes_name);
}
