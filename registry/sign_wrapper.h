// SignWrapper: the process-wide plugin registry. It owns every loaded
// provider adapter, finds the adapter of a provider by its name (OESName,
// compared byte for byte) and keeps the list of provider library files it
// knows of. A name it does not hold gets the "Default" adapter, which answers
// kNotSupported to everything.
//
// The engine creates one registry for the process, installs it with
// SetGlobalSignWrapper so that the handlers reach it through
// GlobalSignWrapper(), and destroys it at shutdown, which unloads every
// provider library.
//
// Threads: FindPlugin may run on several threads at once (it serializes its
// own look-up); every other method, and the adapters themselves, need their
// caller to keep other calls away. Method calls do so through
// registry/plugin_lease.h, with CallLock and ChangeMutex below: they hold
// the registry shared while they use an adapter; a call that may change it
// holds ChangeMutex, and the registry exclusively once it does change it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "isolation/remote_plugin.h"
#include "library/sign_library.h"
#include "registry/load_outcome.h"
#include "util/logging.h"

class CRF_OESPlugin;

class SignWrapper {
 public:
  // Handle of one provider library file (library/sign_library.h), known by
  // this name inside the registry.
  using SignLibrary = ::SignLibrary;

  // Settles the work path (the executable's folder, ending with "/") and
  // prints "WorkPath: " with it to standard output.
  SignWrapper();
  // Unloads and destroys every adapter, logging "Signwrapper Unload All Lib"
  // and "Signwrapper Destroy End".
  ~SignWrapper();

  SignWrapper(const SignWrapper&) = delete;
  SignWrapper& operator=(const SignWrapper&) = delete;

  // Where every message of the registry goes; adapters entered afterwards
  // receive it too. No messages while none is installed.
  void SetLogCallback(LogCallback callback) { log_callback_ = callback; }
  // Runs every provider loaded from now on in a host process of its own
  // (isolation/remote_plugin.h) instead of inside the server.
  void SetProviderHosts(ProviderHostSettings settings) { host_settings_ = std::move(settings); }

  // False when the command line turned the plugin folder scan off.
  void SetScanEnabled(bool enabled) { scan_enabled_ = enabled; }

  // The adapter registered under `oes_name`, or the "Default" adapter for any
  // other name (letter case counts). The result becomes the current adapter.
  // Borrowed: valid until that adapter is unloaded or the registry destroyed.
  CRF_OESPlugin* FindPlugin(const std::string& oes_name);

  // The lock method calls share the registry by, and the mutex that lets
  // one call at a time change it (registry/plugin_lease.h). The registry
  // never takes them itself.
  std::shared_mutex& CallLock() { return call_lock_; }
  std::mutex& ChangeMutex() { return change_mutex_; }

  // Called by RefreshPlugins right before it changes which adapters the
  // registry holds; it returns once no other call uses any of them.
  using BeforeChange = std::function<void()>;

  // Drops every quarantined provider whose library file has changed since it
  // was loaded ("Quarantine Lifted: " and the name), so the pass loads it
  // afresh. Runs a loading pass when the number of known library paths has
  // grown since the last one, when AddPluginPath accepted a path or a
  // quarantine was lifted since then,
  // then returns every registered OESName in ascending byte order ("Default"
  // included), logging the list. The scan itself changes no adapter, so a
  // refresh that finds nothing to load or lift never calls `before_change`.
  std::vector<std::string> RefreshPlugins(const BeforeChange& before_change = [] {});

  // False when the configuration turned StartOESPlugin off: AddPluginPath
  // then refuses every path.
  void SetAddPluginPathEnabled(bool enabled) { add_path_enabled_ = enabled; }

  // Lists a library file named by a client for the next loading pass, which
  // it makes run even when the path was listed already (so a provider closed
  // meanwhile comes back). The path must be at most kMaxPluginPathBytes long
  // and name a trusted file (platform/file_system.h, CheckTrustedCodeFile);
  // the file's resolved path is listed, once. Returns false, with the reason
  // in `*refusal` and the registry unchanged, when adding is turned off or
  // the path is too long, missing or not trusted. Logs nothing.
  bool AddPluginPath(const std::string& library_path, std::string* refusal);

  // The longest path AddPluginPath considers (the system's PATH_MAX).
  static constexpr size_t kMaxPluginPathBytes = 4096;

  // True when the provider `oes_name` runs in host processes and has been
  // quarantined after its host ended too often (isolation/remote_plugin.h).
  bool IsQuarantined(const std::string& oes_name) const;

  // Destroys the adapter registered under `oes_name` (freeing its library).
  // False, without a message, when no adapter has that name. The library path
  // stays known; it is loaded again only by a later pass that finds more paths
  // or follows an AddPluginPath.
  bool UnLoadOESPlugin(const std::string& oes_name);

  // Looks for provider library files in the plugin folders and appends the
  // new ones to the known library paths; returns how many paths are known.
  // The folders, in order: each folder of OESV2_HOME (";" separated), the
  // work path's "plugins/seal", each folder of OES_HOME, the work path's
  // "plugins/sealV4"; each is announced ("\tOESV2_HOME: ", "\tCurPath_Seal: ",
  // "\tOES_HOME: ", "\tCurPath_SealV4: ") on standard output and in the log.
  // Below each folder, at any depth, every "plugin.ini" names its folder's
  // library with the key PluinLib1, and every "oes.dll" is a library itself;
  // each library found is announced with "\tLibraryFile: ". A library a
  // plugin.ini names that does not exist is not listed; its outcome is
  // recorded as kMissingFile. A plugin.ini that names no library but holds a
  // near miss of the key (registry/library_key_spelling.h) gives a hint,
  // logged at level 1 and kept in ScanNotes. Paths are never removed, even
  // when the file has gone. With scanning off only "Disnable Scan OES Path"
  // (level 1) and the count.
  int InitOESPath();

  // Examines one library file: checks that it is trusted
  // (platform/file_system.h, CheckTrustedCodeFile), opens its resolved path,
  // detects its generation (registry/generation_detection.h), lets the
  // generation's adapter load it with the registry's LogCallback and the path
  // (slashes normalised) as its OESPath, and enters the adapter when its
  // OESName is new ("This OESPlugin Can Be Loaded: "). True only then;
  // otherwise the registry is unchanged and the library closed again:
  // - the file is missing ("NotFind Library: ");
  // - it is not trusted ("Untrusted Library: " and the reason; none of its
  //   code runs);
  // - it does not open ("Load failed,Because: ");
  // - its adapter fails to load or reports a taken name ("This OESPlugin Has
  //   been loaded,Will UnLoad: ").
  // Each untrusted library of its folder that it needs is left out with a
  // warning ("Untrusted Companion Library Skipped: "). A PE file built with
  // another linker version than the server's is loaded after a warning.
  // Either way the outcome is recorded for `library_path` (LoadOutcomes).
  bool AddOESPluginPtr(const std::string& library_path);

  // Enters an adapter that already holds its provider under its OESName and
  // gives it the registry's LogCallback. False when that name is taken: the
  // registry is left unchanged and `adapter` destroyed. Used by loading and
  // by tests that place a prepared adapter.
  bool EnterPlugin(std::unique_ptr<CRF_OESPlugin> adapter);

  // JSON object text of `values` (members in key order, string values),
  // written by JsonCpp's StreamWriterBuilder in its default settings; an
  // empty map gives "null".
  static std::string MapToJsonText(const std::map<std::string, std::string>& values);

  // The executable's folder with forward slashes, ending with "/".
  const std::string& WorkPath() const { return work_path_; }
  // Every library path known so far, in the order of addition.
  const std::vector<std::string>& LibraryPaths() const { return library_paths_; }
  // The latest outcome of every path examined so far (by AddOESPluginPtr, or
  // found missing by a scan), one per path, in the order each path was first
  // examined. A provider closed since keeps its kLoaded outcome.
  const std::vector<LoadOutcome>& LoadOutcomes() const { return load_outcomes_; }
  // The hints of the latest scan, in the order the scan found them.
  const std::vector<std::string>& ScanNotes() const { return scan_notes_; }

 private:
  // Creates the "Default" adapter when the map has none.
  void EnsureDefaultPlugin();
  // The plugin folders in scan order, each announced as it is added.
  std::vector<std::string> PluginFolders() const;
  // Sends `text` to the log at level 2 and prints it to standard output.
  void AnnounceScanStep(const std::string& text) const;
  void Log(int level, const std::string& text) const;
  // The body of AddOESPluginPtr: examines and, when it can, enters the
  // library, logging each step; returns what it decided.
  LoadOutcome ExamineLibrary(const std::string& library_path);
  // Keeps `outcome` as the latest of its path.
  void RecordOutcome(LoadOutcome outcome);

  // Whether `adapter` is a quarantined provider whose library changed.
  static bool QuarantineToLift(const CRF_OESPlugin& adapter);
  // Drops quarantined providers whose library changed; true when any was.
  bool LiftChangedQuarantines();

  std::optional<ProviderHostSettings> host_settings_;  // set: providers run in hosts
  bool scan_enabled_ = true;
  bool add_path_enabled_ = true;
  bool pass_requested_ = false;       // by AddPluginPath since the last loading pass
  std::shared_mutex call_lock_;       // taken by method calls only (CallLock)
  std::mutex change_mutex_;           // taken by method calls only (ChangeMutex)
  std::mutex find_mutex_;             // FindPlugin: current_, and "Default" made on demand
  CRF_OESPlugin* current_ = nullptr;  // borrowed from plugins_
  std::map<std::string, std::unique_ptr<CRF_OESPlugin>> plugins_;
  std::vector<std::string> library_paths_;
  std::vector<LoadOutcome> load_outcomes_;
  std::vector<std::string> scan_notes_;
  LogCallback log_callback_ = nullptr;
  std::string work_path_;
  int32_t saved_path_count_ = 0;  // library paths seen by the last loading pass
};

// A library path as its adapter keeps it (OESPath): backslashes read as "/",
// and "//" as "/".
std::string NormalizedLibraryPath(const std::string& library_path);

// The registry of the process, as installed by the engine; null when none is.
SignWrapper* GlobalSignWrapper();
// Installs `registry` (null to remove it). The caller keeps ownership and
// removes it before destroying it.
void SetGlobalSignWrapper(SignWrapper* registry);
