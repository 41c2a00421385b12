// SignWrapper: the plugin registry of the server. It owns one entry per
// provider, holding the provider's adapter and its call gate, and for a
// provider in a host process of its own the host side of that adapter
// (isolation/remote_plugin.h: its quarantine). It finds the adapter of a
// provider by its name (OESName, compared byte for byte) and keeps the list
// of provider library files it knows of. A name it does not hold gets the
// "Default" adapter, which answers kNotSupported to everything.
//
// The engine creates one registry and hands it to every method object
// (server/register_rpc_methods.cc), which hands it to its handler; destroying
// the registry unloads every provider library.
//
// Threads. This is the one description of how calls share the providers;
// the registry owns every lock and takes them itself:
// - a call to a provider holds a SignWrapper::Lease for as long as it uses
//   the adapter: the registry shared, so no entry can be changed or removed
//   meanwhile, and a place in the entry's call gate (registry/call_gate.h).
//   The gate has room for the provider's ParallelCalls (util/parallel_calls.h)
//   when it runs inside the server, so with 1 its calls come one at a time;
//   a provider in a host process lets many calls through, which its host
//   queues, running ParallelCalls of them at once (isolation/remote_plugin.h);
// - a call that may change the registry (a loading pass, adding a library
//   path, unloading a provider) holds a SignWrapper::Change for its whole
//   call: one such call at a time, beside the leases. It holds the registry
//   alone only while it changes which entries there are, so a refresh that
//   finds nothing new, or an unload of a name that is not there, never waits
//   for a provider, however long that provider takes.
// Calls to different providers thus run side by side. Locks are taken in the
// order change_mutex_, entries_lock_, then one gate or find_mutex_; whoever
// holds entries_lock_ alone takes no gate, and a lease holder asks for no
// change and no second lease, so no two calls can wait for each other.
// The members say which lock guards them (clang's -Wthread-safety checks it,
// util/thread_safety.h); the settings made before serving (Set...) are read
// without one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isolation/remote_plugin.h"
#include "library/sign_library.h"
#include "registry/call_gate.h"
#include "registry/load_outcome.h"
#include "util/logging.h"
#include "util/thread_safety.h"

class CRF_OESPlugin;

class SignWrapper {
 public:
  class Lease;
  class Change;

  // Handle of one provider library file (library/sign_library.h), known by
  // this name inside the registry.
  using SignLibrary = ::SignLibrary;

  // Settles the work path (the executable's folder, ending with "/") and
  // prints "WorkPath: " with it to standard output; enters the "Default"
  // adapter, which the registry holds whenever no other provider has that
  // name (it comes back at once when unloaded).
  SignWrapper();
  // Unloads and destroys every adapter, logging "Signwrapper Unload All Lib"
  // and "Signwrapper Destroy End".
  ~SignWrapper();

  SignWrapper(const SignWrapper&) = delete;
  SignWrapper& operator=(const SignWrapper&) = delete;

  // ---- Settings, made before the registry is used on several threads ----

  // Where every message of the registry goes; the adapters held and those
  // entered afterwards receive it too. No messages while none is installed.
  void SetLogCallback(LogCallback callback);
  // Runs every provider loaded from now on in a host process of its own
  // (isolation/remote_plugin.h) instead of inside the server.
  void SetProviderHosts(ProviderHostSettings settings) { host_settings_ = std::move(settings); }
  // False when the command line turned the plugin folder scan off.
  void SetScanEnabled(bool enabled) { scan_enabled_ = enabled; }
  // False when the configuration turned StartOESPlugin off: AddPluginPath
  // then refuses every path.
  void SetAddPluginPathEnabled(bool enabled) { add_path_enabled_ = enabled; }
  // The ParallelCalls of providers whose plugin.ini gives none (the
  // configuration's; 1 unless set).
  void SetDefaultParallelCalls(uint32_t calls) { default_parallel_calls_ = calls; }

  // ---- Each of these takes the locks it needs (a Change for the changes) ----

  // The adapter registered under `oes_name`, or the "Default" adapter for any
  // other name (letter case counts), logging "current OESPlugin is <name>"
  // when the adapter found last (by any call) has that name, else
  // "OESPlugin: <name>" for a registered name; nothing for the Default.
  // Borrowed: valid until that adapter is unloaded or the registry destroyed.
  CRF_OESPlugin* FindPlugin(const std::string& oes_name) EXCLUDES(entries_lock_);
  // Change::Refresh.
  std::vector<std::string> RefreshPlugins() EXCLUDES(change_mutex_);
  // Change::AddPluginPath.
  bool AddPluginPath(const std::string& library_path, std::string* refusal) EXCLUDES(change_mutex_);
  // Change::Unload.
  bool UnLoadOESPlugin(const std::string& oes_name) EXCLUDES(change_mutex_);
  // True when the provider `oes_name` runs in host processes and has been
  // quarantined after its host ended too often (isolation/remote_plugin.h).
  bool IsQuarantined(const std::string& oes_name) EXCLUDES(entries_lock_);
  // How many calls the provider `oes_name` is let in at once; 0 when the
  // registry holds no such name.
  uint32_t CallCapacity(const std::string& oes_name) EXCLUDES(entries_lock_);
  // How many calls hold a lease on the provider `oes_name` now; 0 when the
  // registry holds no such name.
  uint32_t CallsInside(const std::string& oes_name) EXCLUDES(entries_lock_);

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
  int InitOESPath() EXCLUDES(change_mutex_);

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
  // The provider's ParallelCalls come from the plugin.ini beside the library,
  // else the default; a value there that is no positive number is logged
  // (level 1) and gives 1. Either way the outcome is recorded for
  // `library_path` (LoadOutcomes).
  bool AddOESPluginPtr(const std::string& library_path) EXCLUDES(change_mutex_);

  // Enters an adapter that already holds its provider under its OESName,
  // letting `parallel_calls` calls into it at once, and gives it the
  // registry's LogCallback. False when that name is taken: the registry is
  // left unchanged and `adapter` destroyed. Used by loading and by tests that
  // place a prepared adapter.
  bool EnterPlugin(std::unique_ptr<CRF_OESPlugin> adapter, uint32_t parallel_calls = 1)
      EXCLUDES(change_mutex_);

  // JSON object text of `values` (members in key order, string values),
  // written by JsonCpp's StreamWriterBuilder in its default settings; an
  // empty map gives "null".
  static std::string MapToJsonText(const std::map<std::string, std::string>& values);

  // The longest path AddPluginPath considers (the system's PATH_MAX).
  static constexpr size_t kMaxPluginPathBytes = 4096;

  // The executable's folder with forward slashes, ending with "/".
  const std::string& WorkPath() const { return work_path_; }
  // Every library path known so far, in the order of addition.
  std::vector<std::string> LibraryPaths() EXCLUDES(change_mutex_);
  // The latest outcome of every path examined so far (by AddOESPluginPtr, or
  // found missing by a scan), one per path, in the order each path was first
  // examined. A provider closed since keeps its kLoaded outcome.
  std::vector<LoadOutcome> LoadOutcomes() EXCLUDES(change_mutex_);
  // The hints of the latest scan, in the order the scan found them.
  std::vector<std::string> ScanNotes() EXCLUDES(change_mutex_);

 private:
  // Tests look at which of the registry's locks are held.
  friend class SignWrapperLockProbe;

  struct Entry {
    Entry(std::unique_ptr<CRF_OESPlugin> entered, CRF_RemotePlugin* host_side, uint32_t capacity)
        : adapter(std::move(entered)), host(host_side), gate(capacity) {}
    const std::unique_ptr<CRF_OESPlugin> adapter;
    // The same adapter as its host side when the provider runs in a host
    // process; null otherwise.
    CRF_RemotePlugin* const host;
    CallGate gate;
  };

  // The entry of `oes_name`, or the Default's, logging as FindPlugin says.
  Entry& FindEntry(const std::string& oes_name) REQUIRES_SHARED(entries_lock_)
      EXCLUDES(find_mutex_);
  // Forgets which adapter was found last when it is `oes_name`'s.
  void ForgetFound(const std::string& oes_name) EXCLUDES(find_mutex_);
  // Enters the "Default" adapter when no entry has that name.
  void EnsureDefaultEntry() REQUIRES(entries_lock_);
  // Enters `adapter` under its name, unless the name is taken (then the
  // adapter is destroyed and the result false).
  bool EnterEntry(std::unique_ptr<CRF_OESPlugin> adapter, CRF_RemotePlugin* host,
                  uint32_t parallel_calls) REQUIRES(entries_lock_);

  // The bodies of the Change operations.
  std::vector<std::string> RefreshHeld() REQUIRES(change_mutex_) EXCLUDES(entries_lock_);
  bool AddPluginPathHeld(const std::string& library_path, std::string* refusal)
      REQUIRES(change_mutex_);
  bool UnloadHeld(const std::string& oes_name) REQUIRES(change_mutex_) EXCLUDES(entries_lock_);
  int InitOESPathHeld() REQUIRES(change_mutex_);
  bool AddOESPluginPtrHeld(const std::string& library_path) REQUIRES(change_mutex_, entries_lock_);

  // The plugin folders in scan order, each announced as it is added.
  std::vector<std::string> PluginFolders() const;
  // Sends `text` to the log at level 2 and prints it to standard output.
  void AnnounceScanStep(const std::string& text) const;
  void Log(int level, const std::string& text) const;
  // The body of AddOESPluginPtr: examines and, when it can, enters the
  // library, logging each step; returns what it decided.
  LoadOutcome ExamineLibrary(const std::string& library_path)
      REQUIRES(change_mutex_, entries_lock_);
  // The ParallelCalls of the provider library at `oes_path`.
  uint32_t ParallelCallsOf(const std::string& oes_path) const;
  // Keeps `outcome` as the latest of its path.
  void RecordOutcome(LoadOutcome outcome) REQUIRES(change_mutex_);

  // Whether `entry` is a quarantined provider whose library changed.
  static bool QuarantineToLift(const Entry& entry);
  // Drops quarantined providers whose library changed; true when any was.
  bool LiftChangedQuarantines() REQUIRES(change_mutex_, entries_lock_);

  // Set before serving.
  std::optional<ProviderHostSettings> host_settings_;  // set: providers run in hosts
  bool scan_enabled_ = true;
  bool add_path_enabled_ = true;
  uint32_t default_parallel_calls_ = 1;
  LogCallback log_callback_ = nullptr;
  std::string work_path_;

  Mutex change_mutex_ ACQUIRED_BEFORE(entries_lock_);  // held by a Change
  SharedMutex entries_lock_;  // shared by leases and readers, alone to change entries_
  Mutex find_mutex_;          // taken under entries_lock_, shared or alone
  std::map<std::string, std::unique_ptr<Entry>> entries_ GUARDED_BY(entries_lock_);
  // The name of the entry found last ("current"); "" when it went.
  std::string last_found_ GUARDED_BY(find_mutex_);
  bool pass_requested_ GUARDED_BY(change_mutex_) = false;  // by AddPluginPath since the last pass
  std::vector<std::string> library_paths_ GUARDED_BY(change_mutex_);
  std::vector<LoadOutcome> load_outcomes_ GUARDED_BY(change_mutex_);
  std::vector<std::string> scan_notes_ GUARDED_BY(change_mutex_);
  int32_t saved_path_count_ GUARDED_BY(change_mutex_) = 0;  // paths seen by the last pass
};

// One call's hold on a provider (see the top of this file): made with the
// provider's name, it finds the entry as FindPlugin does (the "Default" for
// a name the registry does not hold) and waits for a place in its gate;
// while a change of the registry holds it alone, it waits for that first.
class SCOPED_CAPABILITY SignWrapper::Lease {
 public:
  Lease(SignWrapper& registry, const std::string& oes_name) ACQUIRE_SHARED(registry.entries_lock_);
  // Leaves the gate, then releases the registry.
  ~Lease() RELEASE();

  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;

  // Borrowed for the lease's lifetime.
  CRF_OESPlugin& adapter() const { return *entry_->adapter; }

 private:
  SignWrapper& registry_;
  Entry* entry_;
};

// One call's right to change the registry (see the top of this file). While
// it lives no other Change runs; leases go on, except while one of its
// operations changes which entries there are.
class SCOPED_CAPABILITY SignWrapper::Change {
 public:
  explicit Change(SignWrapper& registry) ACQUIRE(registry.change_mutex_);
  ~Change() RELEASE();

  Change(const Change&) = delete;
  Change& operator=(const Change&) = delete;

  // Drops every quarantined provider whose library file has changed since it
  // was loaded ("Quarantine Lifted: " and the name), so the pass loads it
  // afresh. Runs a loading pass when the number of known library paths has
  // grown since the last one, or when AddPluginPath accepted a path or a
  // quarantine was lifted since then; then returns every registered OESName
  // in ascending byte order ("Default" included), logging the list. Holds
  // the registry alone only to lift quarantines and for the loading pass.
  std::vector<std::string> Refresh();

  // Lists a library file named by a client for the next loading pass, which
  // it makes run even when the path was listed already (so a provider closed
  // meanwhile comes back). The path must be at most kMaxPluginPathBytes long
  // and name a trusted file (platform/file_system.h, CheckTrustedCodeFile);
  // the file's resolved path is listed, once. Returns false, with the reason
  // in `*refusal` and the registry unchanged, when adding is turned off or
  // the path is too long, missing or not trusted. Logs nothing. Never waits
  // for a lease.
  bool AddPluginPath(const std::string& library_path, std::string* refusal);

  // Destroys the adapter registered under `oes_name` (freeing its library),
  // holding the registry alone meanwhile. False, without a message and
  // without waiting for any lease, when no adapter has that name. The
  // library path stays known; it is loaded again only by a later pass that
  // finds more paths or follows an AddPluginPath.
  bool Unload(const std::string& oes_name);

  // FindPlugin, with the adapter borrowed until this change ends.
  const CRF_OESPlugin& Find(const std::string& oes_name);
  // SignWrapper::IsQuarantined.
  bool IsQuarantined(const std::string& oes_name);

 private:
  SignWrapper& registry_;
};

// A library path as its adapter keeps it (OESPath): backslashes read as "/",
// and "//" as "/".
std::string NormalizedLibraryPath(const std::string& library_path);
