// Plugin discovery, the part of SignWrapper that finds provider library files
// in the plugin folders (InitOESPath) and examines one of them
// (AddOESPluginPtr): opens it, detects its generation and lets the matching
// adapter load it.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adapters/crf_oes_plugin.h"
#include "isolation/remote_plugin.h"
#include "library/sign_library.h"
#include "platform/file_system.h"
#include "registry/generation_detection.h"
#include "registry/library_key_spelling.h"
#include "registry/provider_opening.h"
#include "registry/sign_wrapper.h"
#include "util/config_reader.h"
#include "util/console.h"
#include "util/file_utils.h"
#include "util/parallel_calls.h"
#include "util/text_utils.h"

namespace {

// The major linker version of the server's own Windows build; a PE provider
// built with another one may not cooperate with it.
constexpr int kLinkerMajorVersion = 14;

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What the scan of the plugin folders turned up.
struct ScanFindings {
  std::vector<std::string> libraries;  // existing, each once
  std::vector<LoadOutcome> missing;    // named by a plugin.ini, not there
  std::vector<std::string> hints;      // plugin.ini files with a misspelt key
};

// Adds to `findings` every library below `folder` that a "plugin.ini" names
// (key PluinLib1, a file in the ini's own folder or below it), then every
// "oes.dll" not collected yet.
void CollectLibraries(const std::string& folder, ScanFindings* findings) {
  std::vector<std::string> ini_files;
  FindFilesNamed(folder, "plugin.ini", &ini_files);
  for (const std::string& ini : ini_files) {
    const std::string value = ReadConfigValue(ini, kLibraryKey);
    if (value.empty()) {
      for (const std::string& key : MisspelledLibraryKeys(ReadConfigKeys(ini))) {
        findings->hints.push_back(MisspelledLibraryKeyHint(ini, key));
      }
      continue;
    }
    const std::string library = ini.substr(0, ini.rfind('/')) + "/" + value;
    if (FileExists(library)) {
      findings->libraries.push_back(library);
    } else {
      LoadOutcome& missing = findings->missing.emplace_back();
      missing.path = library;
      missing.state = LoadState::kMissingFile;
      missing.detail = "named by " + ini;
    }
  }
  std::vector<std::string> dll_files;
  FindFilesNamed(folder, "oes.dll", &dll_files);
  for (const std::string& library : dll_files) {
    if (FileExists(library) && !Contains(findings->libraries, library)) {
      findings->libraries.push_back(library);
    }
  }
}

}  // namespace

void SignWrapper::AnnounceScanStep(const std::string& text) const {
  Log(2, text);
  PrintLine(text);
}

std::vector<std::string> SignWrapper::PluginFolders() const {
  const std::string program_folder = work_path_.substr(0, work_path_.size() - 1);
  std::vector<std::string> folders;
  const auto add_listed = [this, &folders](const char* variable) {
    const std::string value = GetEnvValue(variable);
    AnnounceScanStep(std::string("\t") + variable + ": " + value);
    for (std::string& folder : SplitString(value, ";")) folders.push_back(std::move(folder));
  };
  const auto add_own = [this, &folders](const char* label, std::string folder) {
    AnnounceScanStep(std::string("\t") + label + ": " + folder);
    folders.push_back(std::move(folder));
  };
  add_listed("OESV2_HOME");
  add_own("CurPath_Seal", program_folder + "/plugins/seal");
  add_listed("OES_HOME");
  add_own("CurPath_SealV4", program_folder + "/plugins/sealV4");
  return folders;
}

int SignWrapper::InitOESPathHeld() {
  if (!scan_enabled_) {
    Log(1, "Disnable Scan OES Path");
    return static_cast<int>(library_paths_.size());
  }
  Log(2, "Scan OES Path");
  ScanFindings findings;
  for (const std::string& folder : PluginFolders()) {
    if (!folder.empty()) CollectLibraries(folder, &findings);
  }
  scan_notes_ = findings.hints;
  for (const std::string& hint : scan_notes_) Log(1, hint);
  for (LoadOutcome& missing : findings.missing) RecordOutcome(std::move(missing));
  for (const std::string& library : findings.libraries) {
    AnnounceScanStep("\tLibraryFile: " + library);
    if (FileExists(library) && !Contains(library_paths_, library)) {
      library_paths_.push_back(library);
    }
  }
  return static_cast<int>(library_paths_.size());
}

std::string NormalizedLibraryPath(const std::string& library_path) {
  std::string path = library_path;
  ReplaceAll(path, "\\", "/");
  ReplaceAll(path, "//", "/");
  return path;
}

bool SignWrapper::AddOESPluginPtrHeld(const std::string& library_path) {
  LoadOutcome outcome = ExamineLibrary(library_path);
  const bool loaded = outcome.state == LoadState::kLoaded;
  RecordOutcome(std::move(outcome));
  return loaded;
}

LoadOutcome SignWrapper::ExamineLibrary(const std::string& library_path) {
  LoadOutcome outcome;
  outcome.path = library_path;
  const auto refused = [&outcome](LoadState state, std::string detail) {
    outcome.state = state;
    outcome.detail = std::move(detail);
    return outcome;
  };
  Log(2, "AddOESPluginPtr Form " + library_path);
  if (!FileExists(library_path)) {
    Log(0, "NotFind Library: " + library_path);
    return refused(LoadState::kMissingFile, "");
  }
  const std::string path = NormalizedLibraryPath(library_path);

  // From here on only the resolved path is read and opened: no link along
  // the way can be changed to lead elsewhere once it has been checked.
  const platform::CodeFileTrust trust = platform::CheckTrustedCodeFile(path);
  if (!trust.trusted) {
    Log(0, "Untrusted Library: " + path + " (" + trust.reason + ")");
    return refused(LoadState::kUntrusted, trust.reason);
  }
  // The system may spell the resolved path with its own separator.
  const std::string resolved = NormalizedLibraryPath(trust.resolved_path);
  const std::string file_name = resolved.substr(resolved.rfind('/') + 1);

  // Only a PE file carries a linker version; other files have nothing to compare.
  if (IsPeFile(resolved)) {
    const int linker_version = ReadLinkerMajorVersion(resolved.c_str());
    if (linker_version != kLinkerMajorVersion) {
      Log(1, FormatString("signwrapper[%d],oes{%s}[%d] Need To be Equal", kLinkerMajorVersion,
                          path.c_str(), linker_version));
    }
  }

  const uint32_t parallel_calls = ParallelCallsOf(path);
  const ProviderLoadRequest request{resolved, path, file_name, parallel_calls};
  ProviderLoadReport report;
  std::unique_ptr<CRF_OESPlugin> adapter;
  CRF_RemotePlugin* host = nullptr;
  uint32_t gate_capacity = parallel_calls;
  if (host_settings_.has_value()) {
    std::unique_ptr<CRF_RemotePlugin> remote =
        CRF_RemotePlugin::Open(*host_settings_, request, log_callback_, &report);
    host = remote.get();
    adapter = std::move(remote);
    // The host queues what its provider cannot take yet and runs the
    // provider's ParallelCalls at once: requests waiting there leave no gap
    // between two calls.
    gate_capacity = kMaxParallelCalls;
  } else {
    adapter = OpenProvider(request, log_callback_, &report);
  }
  if (adapter == nullptr) {
    // A host that ended while loading ran the library's code: it is one.
    return refused(report.host_failed ? LoadState::kAdapterLoadFailed : LoadState::kNotALibrary,
                   report.open_error);
  }
  outcome.generation = report.generation;
  const bool loaded = report.loaded;
  const bool has_information_export = report.has_information_export;
  const std::string name = adapter->OESName();
  outcome.provider_name = name;
  outcome.provider_version = adapter->ProviderVersion();
  const auto holder = entries_.find(name);
  if (loaded && holder == entries_.end()) {
    Log(2, "This OESPlugin Can Be Loaded: " + name);
    EnterEntry(std::move(adapter), host, gate_capacity);
    return outcome;
  }
  Log(1, "This OESPlugin Has been loaded,Will UnLoad: " + name);
  // Destroying the adapter on return frees the library.
  if (!loaded && !has_information_export) {
    return refused(LoadState::kNoInformationExport, report.information_export);
  }
  if (!loaded) return refused(LoadState::kAdapterLoadFailed, "");
  const std::string& holder_path = holder->second->adapter->OESPath();
  return refused(LoadState::kDuplicateName, holder_path.empty() ? "built-in" : holder_path);
}

uint32_t SignWrapper::ParallelCallsOf(const std::string& oes_path) const {
  const std::string ini = PluginIniBeside(oes_path);
  const ParallelCallsSetting setting = ReadParallelCalls(ini, default_parallel_calls_);
  if (!setting.bad_value.empty()) {
    Log(1,
        "ParallelCalls " + setting.bad_value + " of " + ini + " is no positive number; 1 applies");
  }
  return setting.calls;
}
