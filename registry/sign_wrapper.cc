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

SignWrapper* global_sign_wrapper = nullptr;

}  // namespace

SignWrapper* GlobalSignWrapper() { return global_sign_wrapper; }

void SetGlobalSignWrapper(SignWrapper* registry) { global_sign_wrapper = registry; }

SignWrapper::SignWrapper() : work_path_(GetModuleFolder("TvRUVUrazar.exe")) {
  ReplaceAll(work_path_, "\\", "/");
  PrintLine("WorkPath: " + work_path_);
}

SignWrapper::~SignWrapper() {
  for (auto& [name, adapter] : plugins_) {
    adapter->Unload();
    adapter.reset();
    current_ = nullptr;
  }
  Log(2, "Signwrapper Unload All Lib");
  plugins_.clear();
  library_paths_.clear();
  Log(2, "Signwrapper Destroy End");
}

void SignWrapper::Log(int level, const std::string& text) const {
  if (log_callback_ != nullptr) log_callback_(level, text);
}

void SignWrapper::EnsureDefaultPlugin() {
  if (plugins_.count(kDefaultName) != 0) return;
  auto adapter = std::make_unique<CRF_DefaultPlugin>();
  adapter->SetLogCallback(log_callback_);
  plugins_.emplace(adapter->OESName(), std::move(adapter));
}

CRF_OESPlugin* SignWrapper::FindPlugin(const std::string& oes_name) {
  // Calls holding the registry shared look adapters up side by side.
  std::lock_guard<std::mutex> lock(find_mutex_);
  if (current_ != nullptr && current_->OESName() == oes_name) {
    if (log_callback_ != nullptr) Log(2, "current OESPlugin is " + oes_name);
    return current_;
  }
  const auto found = plugins_.find(oes_name);
  if (found != plugins_.end()) {
    if (log_callback_ != nullptr) Log(2, "OESPlugin: " + oes_name);
    current_ = found->second.get();
    return current_;
  }
  EnsureDefaultPlugin();
  current_ = plugins_.at(kDefaultName).get();
  return current_;
}

bool SignWrapper::IsQuarantined(const std::string& oes_name) const {
  const auto found = plugins_.find(oes_name);
  if (found == plugins_.end()) return false;
  const auto* remote = dynamic_cast<const CRF_RemotePlugin*>(found->second.get());
  return remote != nullptr && remote->Quarantined();
}

bool SignWrapper::QuarantineToLift(const CRF_OESPlugin& adapter) {
  const auto* remote = dynamic_cast<const CRF_RemotePlugin*>(&adapter);
  return remote != nullptr && remote->Quarantined() && remote->LibraryChanged();
}

bool SignWrapper::LiftChangedQuarantines() {
  bool lifted = false;
  for (auto entry = plugins_.begin(); entry != plugins_.end();) {
    if (!QuarantineToLift(*entry->second)) {
      ++entry;
      continue;
    }
    Log(1, "Quarantine Lifted: " + entry->first);
    if (current_ == entry->second.get()) current_ = nullptr;
    entry = plugins_.erase(entry);
    lifted = true;
  }
  return lifted;
}

std::vector<std::string> SignWrapper::RefreshPlugins(const BeforeChange& before_change) {
  if (log_callback_ != nullptr) Log(2, FormatString("Signwrapper Builde %s", __DATE__));
  bool has_default = false;
  {
    // FindPlugin may be making it on another thread meanwhile.
    const std::lock_guard<std::mutex> lock(find_mutex_);
    has_default = plugins_.count(kDefaultName) != 0;
  }
  if (!has_default) {
    before_change();
    EnsureDefaultPlugin();
  }
  // From here on only this call may change the map: "Default" is there, so
  // FindPlugin has nothing to make.
  if (std::any_of(plugins_.begin(), plugins_.end(),
                  [](const auto& entry) { return QuarantineToLift(*entry.second); })) {
    before_change();
    if (LiftChangedQuarantines()) pass_requested_ = true;
  }
  const int path_count = InitOESPath();
  if (log_callback_ != nullptr) {
    Log(2, FormatString("InitOESPath(%d) SaveOESPath(%d)", path_count, saved_path_count_));
  }
  if (path_count > saved_path_count_ || pass_requested_) {
    before_change();
    saved_path_count_ = path_count;
    pass_requested_ = false;
    for (const std::string& path : library_paths_) {
      const bool loaded = std::any_of(plugins_.begin(), plugins_.end(), [&path](const auto& entry) {
        return entry.second->OESPath() == path;
      });
      if (loaded) {
        if (log_callback_ != nullptr) {
          Log(2, FormatString("The OES(%s) IsLoad Ignore", path.c_str()));
        }
        continue;
      }
      AddOESPluginPtr(path);
    }
  }
  if (log_callback_ != nullptr) {
    Log(2, FormatString("OESPlugin List Size(%ld) [", static_cast<long>(plugins_.size())));
  }
  std::vector<std::string> names;
  for (const auto& [name, adapter] : plugins_) {
    names.push_back(name);
    if (log_callback_ != nullptr) Log(2, "\t " + name);
  }
  Log(2, "]");
  return names;
}

bool SignWrapper::AddPluginPath(const std::string& library_path, std::string* refusal) {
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

bool SignWrapper::UnLoadOESPlugin(const std::string& oes_name) {
  if (current_ != nullptr && current_->OESName() == oes_name) current_ = nullptr;
  const auto found = plugins_.find(oes_name);
  if (found == plugins_.end()) return false;
  if (log_callback_ != nullptr) Log(2, "UnLoadOESPlugin Error: " + oes_name);
  found->second.reset();
  plugins_.erase(found);
  return true;
}

bool SignWrapper::EnterPlugin(std::unique_ptr<CRF_OESPlugin> adapter) {
  const std::string name = adapter->OESName();
  if (plugins_.count(name) != 0) return false;
  adapter->SetLogCallback(log_callback_);
  plugins_.emplace(name, std::move(adapter));
  return true;
}

void SignWrapper::RecordOutcome(LoadOutcome outcome) {
  const auto earlier =
      std::find_if(load_outcomes_.begin(), load_outcomes_.end(),
                   [&outcome](const LoadOutcome& o) { return o.path == outcome.path; });
  if (earlier != load_outcomes_.end()) {
    *earlier = std::move(outcome);
  } else {
    load_outcomes_.push_back(std::move(outcome));
  }
}

std::string SignWrapper::MapToJsonText(const std::map<std::string, std::string>& values) {
  Json::Value root;  // null until the first member makes it an object
  for (const auto& [key, value] : values) root[key] = value;
  Json::StreamWriterBuilder writer;
  return Json::writeString(writer, root);
}
