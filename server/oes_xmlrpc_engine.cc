#include "server/oes_xmlrpc_engine.h"

#include <optional>
#include <string>

#include "handlers/handlers.h"
#include "server/crash_dump.h"
#include "server/program_version.h"
#include "server/provider_hosts.h"
#include "util/config_reader.h"
#include "util/console.h"
#include "util/file_utils.h"
#include "util/logging.h"
#include "util/number_text.h"
#include "util/provider_isolation_setting.h"
#include "util/text_utils.h"

namespace {

constexpr char kModuleName[] = "TvRUVUrazar.exe";
// What the log writes without a LogLevel setting: everything.
constexpr char kDefaultLogLevel[] = "DEBUG";

}  // namespace

OES_XmlRpcEngine::OES_XmlRpcEngine(const std::string& port_text, const std::string& program_folder,
                                   bool scan_enabled, const std::string& log_folder) {
  PrintLine("IRPC Port: " + port_text);
  port_text_ = port_text;

  // A folder handed in without its trailing separator is cut back to the
  // last one, so CurPath always names a folder (or nothing).
  cur_path_ = PathFolder(program_folder.empty() ? GetModuleFolder(kModuleName) : program_folder);
  PrintLine("CurPath: " + cur_path_);

  config_path_ = cur_path_ + kSettingsFileName;
  log_path_ = ChooseLogPath(log_folder, cur_path_);
  SetupLogging(log_path_);
  const std::string log_level = ApplyLogLevel();
  LogInfo("TvRUVUrazar build: %s", __DATE__);
  LogInfo("TvRUVUrazar version: %s", ProgramVersion());
  LogInfo("CurPath: %s", cur_path_.c_str());
  // Said where an administrator looks, since nothing else would tell that a
  // crash leaves no record.
  if (const std::string& problem = CrashRecordFolderProblem(); !problem.empty()) {
    PrintError(problem);
    LogWarn("%s", problem.c_str());
  }

  registry_ = std::make_unique<SignWrapper>();
  if (!scan_enabled) registry_->SetScanEnabled(false);
  registry_->SetLogCallback(&LogSink);

  ReadCheckUtf8();
  LogSettingNotes(log_level);
  isolation_ = ReadProviderIsolationSetting(config_path_);
  if (!isolation_.unknown_word.empty()) {
    LogSink(1, "ProviderIsolation " + isolation_.unknown_word +
                   " is neither process nor inprocess; the default applies");
  }
  // Quarantines of an earlier run are over: this run loads every provider
  // afresh. A file in the record's place that is not the server's own is
  // left alone and, said once here, not used for the whole run.
  QuarantineRecord quarantine_record =
      QuarantineRecord::InFolder(isolation_.quarantine_record_folder);
  if (const std::string refusal = quarantine_record.Clear(); !refusal.empty()) {
    LogSink(1, refusal);
    quarantine_record = QuarantineRecord(std::string());
  }
  if (std::optional<ProviderHostSettings> hosts = ProviderHostsFor(isolation_, quarantine_record)) {
    registry_->SetProviderHosts(std::move(*hosts));
  }
  if (!isolation_.bad_parallel_calls.empty()) {
    LogSink(1,
            "ParallelCalls " + isolation_.bad_parallel_calls + " is no positive number; 1 applies");
  }
  registry_->SetDefaultParallelCalls(isolation_.parallel_calls);
  // Calls run side by side; the registry lets each provider have as many at
  // once as it allows (registry/sign_wrapper.h).
  SetParallelCalls(true);
  // Clients may name provider libraries to load unless StartOESPlugin=0.
  const std::string start_plugin = ReadConfigValue(config_path_, "StartOESPlugin");
  if (!start_plugin.empty() && ParseDecimal(start_plugin) == 0) {
    registry_->SetAddPluginPathEnabled(false);
    LogSink(2, "StartOESPlugin=0");
  }

  // Loopback unless the configuration names another address.
  const std::string listen_address = ReadConfigValue(config_path_, "ListenAddress");
  if (!listen_address.empty()) {
    LogSink(2, "ListenAddress: " + listen_address);
    SetListenAddress(listen_address);
  }

  // Web pages of these origins may call the server; by default none may.
  const std::string allowed_origins = ReadConfigValue(config_path_, "AllowedOrigins");
  if (!allowed_origins.empty()) {
    LogSink(2, "AllowedOrigins: " + allowed_origins);
    SetAllowedOrigins(SplitString(allowed_origins, ";"));
  }

  LogSink(2, "Starting IRPC server port. " + port_text_);
}

std::string OES_XmlRpcEngine::ApplyLogLevel() {
  const std::string text = ReadConfigValue(config_path_, "LogLevel");
  const std::optional<int> level = ParseLogLevel(text);
  SetLogThreshold(level.value_or(*ParseLogLevel(kDefaultLogLevel)));
  return text.empty() ? kDefaultLogLevel : text;
}

void OES_XmlRpcEngine::ReadCheckUtf8() {
  CheckUTF8 = ParseDecimal(ReadConfigValue(config_path_, "CheckUTF8"));
}

void OES_XmlRpcEngine::LogSettingNotes(const std::string& log_level) {
  if (!ParseLogLevel(log_level).has_value()) {
    LogSink(1, "LogLevel " + log_level + " is no level (ERROR, WARN, INFO, DEBUG); DEBUG applies");
  }
  if (CheckUTF8 != 0) LogSink(2, "CheckUTF8");
}

void OES_XmlRpcEngine::Reload() {
  // Settings first: once the new log file exists, they are in force.
  const std::string log_level = ApplyLogLevel();
  ReadCheckUtf8();
  ReopenLog(log_path_);
  LogSettingNotes(log_level);
  LogInfo("Reloaded %s: LogLevel=%s, CheckUTF8=%d", kSettingsFileName, log_level.c_str(),
          CheckUTF8.load());
}

OES_XmlRpcEngine::~OES_XmlRpcEngine() {
  // Serving has ended: no method object calls into the registry any more.
  registry_.reset();
  LogInfo("Shutdown IRPC server port. %s", port_text_.c_str());
}
