// OES_XmlRpcEngine: the program's engine. Its constructor does the start-up
// work that needs no port (program folder, log file and level, plugin
// registry, the CheckUTF8 switch, the listen address, the allowed origins); InitServer, inherited,
// then creates the RPC server, registers the 39 methods and serves. It owns the plugin registry
// for exactly its own lifetime and hands it to every method object.
//
// Threads: construction, InitServer and destruction run on the thread of the
// process entry; the method objects it registers run side by side on the RPC
// library's threads, and the registry keeps calls to one provider, and
// changes to the registry, apart (registry/sign_wrapper.h).
#pragma once

#include <memory>
#include <string>

#include "registry/sign_wrapper.h"
#include "rpc/rpc_engine.h"
#include "util/provider_isolation_setting.h"

class OES_XmlRpcEngine : public TVIRpcEngine {
 public:
  // In this order: prints "IRPC Port: " and the port text; settles CurPath
  // (the program folder, or the executable's folder when it is empty, cut
  // after its last "/") and prints "CurPath: "; chooses the log file
  // ("LogConf: ") and starts logging at the configuration's LogLevel (DEBUG
  // unless set); logs the build date, the version and CurPath; says on
  // standard error and in the log (WARN) when crash records have no folder
  // (server/crash_dump.h); creates and installs the
  // process-wide registry (scan switched off when `scan_enabled` is false, LogSink as its log);
  // reads CheckUTF8, ProviderIsolation and ProviderCallTimeout (providers
  // run in host processes, called side by side, unless "inprocess"),
  // StartOESPlugin (0 turns adding plugin paths off), ListenAddress and
  // AllowedOrigins (separated by ";") from CurPath's "TvRUVUrazar.conf",
  // logging each of the last two that is set; empties the quarantine record
  // (or logs at WARN why the file in its place is not used, and records
  // nothing); logs "Starting IRPC server port. " with the port text.
  OES_XmlRpcEngine(const std::string& port_text, const std::string& program_folder,
                   bool scan_enabled, const std::string& log_folder);
  // Destroys the registry (every provider library is unloaded),
  // logs "Shutdown IRPC server port. " with the port text, then the RPC
  // server goes.
  ~OES_XmlRpcEngine() override;

  OES_XmlRpcEngine(const OES_XmlRpcEngine&) = delete;
  OES_XmlRpcEngine& operator=(const OES_XmlRpcEngine&) = delete;

  // The program folder, ending with "/", or "".
  const std::string& CurPath() const { return cur_path_; }

 protected:
  // On SIGHUP while serving (on the thread inside Serve): reads LogLevel
  // and CheckUTF8 again from CurPath's "TvRUVUrazar.conf" and applies them,
  // then opens the log file again (a new one when it was moved away), and
  // logs "Reloaded TvRUVUrazar.conf: LogLevel=<text>, CheckUTF8=<n>".
  void Reload() override;

  // Prints "register method:<name>\n" and adds one Q4RMem<name> object per
  // method of handlers/rpc_methods.def, in its order; then SetBasePath(CurPath,
  // true).
  void RegisterRpcMethod(IServer& server) override;

  // The registry the method objects are handed.
  SignWrapper& Registry() { return *registry_; }

 private:
  // Sets the log threshold from LogLevel: DEBUG when it is missing, empty
  // or names no level. Returns the setting's text, or "DEBUG" when empty.
  std::string ApplyLogLevel();
  // Reads CheckUTF8 (0 when missing or not a number).
  void ReadCheckUtf8();
  // A WARN line when `log_level` names no level; "CheckUTF8" when it is on.
  void LogSettingNotes(const std::string& log_level);

  std::string cur_path_;
  std::string config_path_;
  std::string log_path_;
  std::string port_text_;
  std::unique_ptr<SignWrapper> registry_;
  ProviderIsolationSetting isolation_;  // read once at start
};
