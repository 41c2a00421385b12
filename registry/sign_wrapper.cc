#include "registry/sign_wrapper.h"

#include <json/json.h>

#include <algorithm>
#include <utility>

#include "adapters/crf_oes_plugin.h"
#include "adapters/default_plugin.h"
#include "library/sign_library.h"
#include "platform/file_system.h"
#include "util/console.h"
#include "util/file_utils.h"
#include "util/text_utils.h"

namespace {

constexpr char kDefaultName[] = "Default";

}  // namespace

SignWrapper::SignWrapper() : work_path_(GetModuleFolder("TvRUVUrazar.exe")) {
  ReplaceAll(work_path_, "\\", "/");
  PrintLine("WorkPath: " + work_path_);
  WriterLock lock(entries_lock_);
  EnsureDefaultEntry();
}

SignWrapper::~SignWrapper() {
  {
    WriterLock lock(entries_lock_);
    for (auto& [name, entry] : entries_) {
      entry->adapter->Unload();
      entry.reset();
    }
    Log(2, "Signwrapper Unload All Lib");
    entries_.clear();
  }
  MutexLock lock(change_mutex_);
  library_paths_.clear();
  Log(2, "Signwrapper Destroy End");
}

void SignWrapper::Log(int level, const std::string& text) const {
  if (log_callback_ != nullptr) log_callback_(level, text);
}

void SignWrapper::SetLogCallback(LogCallback callback) {
  log_callback_ = callback;
  WriterLock lock(entries_lock_);
  for (auto& [name, entry] : entries_) entry->adapter->SetLogCallback(callback);
}

void SignWrapper::EnsureDefaultEntry() {
  if (entries_.count(kDefaultName) == 0) {
    EnterEntry(std::make_unique<CRF_DefaultPlugin>(), nullptr, 1);
  }
}

bool SignWrapper::EnterEntry(std::unique_ptr<CRF_OESPlugin> adapter, CRF_RemotePlugin* host,
                             uint32_t parallel_calls) {
  const std::string name = adapter->OESName();
  if (entries_.count(name) != 0) return false;
  adapter->SetLogCallback(log_callback_);
  entries_.emplace(name, std::make_unique<Entry>(std::move(adapter), host, parallel_calls));
  return true;
}

SignWrapper::Entry& SignWrapper::FindEntry(const std::string& oes_name) {
  const auto found = entries_.find(oes_name);
  // Every change keeps the Default entered.
  Entry& entry = found != entries_.end() ? *found->second : *entries_.at(kDefaultName);
  MutexLock lock(find_mutex_);
  if (!last_found_.empty() && last_found_ == oes_name) {
    if (log_callback_ != nullptr) Log(2, "current OESPlugin is " + oes_name);
  } else if (found != entries_.end()) {
    if (log_callback_ != nullptr) Log(2, "OESPlugin: " + oes_name);
  }
  last_found_ = entry.adapter->OESName();
  return entry;
}

void SignWrapper::ForgetFound(const std::string& oes_name) {
  MutexLock lock(find_mutex_);
  if (last_found_ == oes_name) last_found_.clear();
}

CRF_OESPlugin* SignWrapper::FindPlugin(const std::string& oes_name) {
  ReaderLock lock(entries_lock_);
  return FindEntry(oes_name).adapter.get();
}

bool SignWrapper::IsQuarantined(const std::string& oes_name) {
  ReaderLock lock(entries_lock_);
  const auto found = entries_.find(oes_name);
  return found != entries_.end() && found->second->host != nullptr &&
         found->second->host->Quarantined();
}

uint32_t SignWrapper::CallCapacity(const std::string& oes_name) {
  ReaderLock lock(entries_lock_);
  const auto found = entries_.find(oes_name);
  return found != entries_.end() ? found->second->gate.capacity() : 0;
}

uint32_t SignWrapper::CallsInside(const std::string& oes_name) {
  ReaderLock lock(entries_lock_);
  const auto found = entries_.find(oes_name);
  return found != entries_.end() ? found->second->gate.inside() : 0;
}

bool SignWrapper::QuarantineToLift(const Entry& entry) {
  return entry.host != nullptr && entry.host->Quarantined() && entry.host->LibraryChanged();
}

bool SignWrapper::LiftChangedQuarantines() {
  bool lifted = false;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (!QuarantineToLift(*entry->second)) {
      ++entry;
      continue;
    }
    Log(1, "Quarantine Lifted: " + entry->first);
    ForgetFound(entry->first);
    entry = entries_.erase(entry);
    lifted = true;
  }
  return lifted;
}

std::vector<std::string> SignWrapper::RefreshHeld() {
  if (log_callback_ != nullptr) Log(2, FormatString("Signwrapper Builde %s", __DATE__));
  bool any_to_lift = false;
  {
    ReaderLock lock(entries_lock_);
    any_to_lift = std::any_of(entries_.begin(), entries_.end(),
                              [](const auto& entry) { return QuarantineToLift(*entry.second); });
  }
  if (any_to_lift) {
    WriterLock lock(entries_lock_);
    if (LiftChangedQuarantines()) pass_requested_ = true;
  }
  const int path_count = InitOESPathHeld();
  if (log_callback_ != nullptr) {
    Log(2, FormatString("InitOESPath(%d) SaveOESPath(%d)", path_count, saved_path_count_));
  }
  if (path_count > saved_path_count_ || pass_requested_) {
    WriterLock lock(entries_lock_);
    saved_path_count_ = path_count;
    pass_requested_ = false;
    for (const std::string& path : library_paths_) {
      const bool loaded = std::any_of(entries_.begin(), entries_.end(), [&path](const auto& entry) {
        return entry.second->adapter->OESPath() == path;
      });
      if (loaded) {
        if (log_callback_ != nullptr) {
          Log(2, FormatString("The OES(%s) IsLoad Ignore", path.c_str()));
        }
        continue;
      }
      AddOESPluginPtrHeld(path);
    }
  }
  ReaderLock lock(entries_lock_);
  if (log_callback_ != nullptr) {
    Log(2, FormatString("OESPlugin List Size(%ld) [", static_cast<long>(entries_.size())));
  }
  std::vector<std::string> names;
  for (const auto& [name, entry] : entries_) {
    names.push_back(name);
    if (log_callback_ != nullptr) Log(2, "\t " + name);
  }
  Log(2, "]");
  return names;
}

bool SignWrapper::AddPluginPathHeld(const std::string& library_path, std::string* refusal) {
  if (!add_path_enabled_) {
    *refusal = "StartOESPlugin is turned off in TvRUVUrazar.conf";
    return false;
  }
  if (library_path.size() > kMaxPluginPathBytes) {
    *refusal = FormatString("the path is longer than %zu bytes", kMaxPluginPathBytes);
    return false;
  }
  const platform::CodeFileTrust trust = platform::CheckTrustedCodeFile(library_path);
  if (!trust.trusted) {
    *refusal = trust.reason;
    return false;
  }
  // The resolved path, with the registry's slashes: however a client spells
  // a file, it is listed once.
  const std::string path = NormalizedLibraryPath(trust.resolved_path);
  if (std::find(library_paths_.begin(), library_paths_.end(), path) == library_paths_.end()) {
    library_paths_.push_back(path);
  }
  pass_requested_ = true;
  return true;
}

bool SignWrapper::UnloadHeld(const std::string& oes_name) {
  ForgetFound(oes_name);
  {
    // Looked up shared: an unknown name waits for no call.
    ReaderLock lock(entries_lock_);
    if (entries_.count(oes_name) == 0) return false;
  }
  WriterLock lock(entries_lock_);
  if (log_callback_ != nullptr) Log(2, "UnLoadOESPlugin Error: " + oes_name);
  entries_.erase(oes_name);
  EnsureDefaultEntry();
  return true;
}

void SignWrapper::RecordOutcome(LoadOutcome outcome) {
  // Keeps one outcome per path: a repeated attempt overwrites the earlier entry in place, a new
  // path goes to the end.
  const auto earlier =
      std::find_if(load_outcomes_.begin(), load_outcomes_.end(),
                   [&outcome](const LoadOutcome& o) { return o.path == outcome.path; });
  if (earlier != load_outcomes_.end()) {
    *earlier = std::move(outcome);
  } else {
    load_outcomes_.push_back(std::move(outcome));
  }
}

// ---- The operations that take their own locks ----

std::vector<std::string> SignWrapper::RefreshPlugins() {
  Change change(*this);
  return change.Refresh();
}

bool SignWrapper::AddPluginPath(const std::string& library_path, std::string* refusal) {
  Change change(*this);
  return change.AddPluginPath(library_path, refusal);
}

bool SignWrapper::UnLoadOESPlugin(const std::string& oes_name) {
  Change change(*this);
  return change.Unload(oes_name);
}

int SignWrapper::InitOESPath() {
  MutexLock lock(change_mutex_);
  return InitOESPathHeld();
}

bool SignWrapper::AddOESPluginPtr(const std::string& library_path) {
  MutexLock change(change_mutex_);
  WriterLock lock(entries_lock_);
  return AddOESPluginPtrHeld(library_path);
}

bool SignWrapper::EnterPlugin(std::unique_ptr<CRF_OESPlugin> adapter, uint32_t parallel_calls) {
  MutexLock change(change_mutex_);
  WriterLock lock(entries_lock_);
  return EnterEntry(std::move(adapter), nullptr, parallel_calls);
}

std::vector<std::string> SignWrapper::LibraryPaths() {
  MutexLock lock(change_mutex_);
  return library_paths_;
}

std::vector<LoadOutcome> SignWrapper::LoadOutcomes() {
  MutexLock lock(change_mutex_);
  return load_outcomes_;
}

std::vector<std::string> SignWrapper::ScanNotes() {
  MutexLock lock(change_mutex_);
  return scan_notes_;
}

std::string SignWrapper::MapToJsonText(const std::map<std::string, std::string>& values) {
  Json::Value root;  // null until the first member makes it an object
  // With no values the loop leaves root null, and the text is "null", not "{}".
  for (const auto& [key, value] : values) root[key] = value;
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, root);
}
