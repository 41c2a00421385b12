// Process entry of the seal server: answers --help and --version at once,
// --list-providers without serving, --stop and --reload by asking the
// server that serves the port; otherwise reads the command line,
// settles the port,
// starts the engine and serves until the server stops (SIGTERM or SIGINT from
// outside), then tears everything down in order. Exits with 0 after serving,
// with 1 when the server could not start (the reason is on standard error),
// so a service manager sees the failure.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/process_privacy.h"
#include "rpc/rpc_engine.h"
#include "server/command_line.h"
#include "server/crash_dump.h"
#include "server/oes_xmlrpc_engine.h"
#include "server/program_version.h"
#include "server/provider_listing.h"
#include "server/server_request.h"
#include "util/console.h"
#include "util/logging.h"

int main(int argc, char* argv[]) {
  // First of all, so that even a crash during start-up leaves a record.
  InstallCrashDumpWriter();
  // Before the log, a session or a provider exists: a provider host, or any
  // other process of the same user, must not open the server's descriptors
  // or memory.
  platform::KeepProcessPrivate();
  switch (ReadRequest(argc, argv)) {
    case CommandLineRequest::kHelp:
      PrintFormat("%s", UsageText().c_str());
      return 0;
    case CommandLineRequest::kVersion:
      PrintLine(std::string("TvRUVUrazar ") + ProgramVersion());
      return 0;
    case CommandLineRequest::kListProviders:
      return ListProviders();
    case CommandLineRequest::kStop:
    case CommandLineRequest::kReload:
      return AskRunningServer(argc, argv, ReadRequest(argc, argv));
    case CommandLineRequest::kServe:
      break;
  }
  PrintLine("Hello Server! ");

  const CommandLine command_line = ReadCommandLine(argc, argv);
  PrintLine("argc: " + std::to_string(argc));
  for (int i = 0; i < argc; ++i) PrintLine("argv[" + std::to_string(i) + "] " + argv[i]);

  const std::string port_text =
      SettlePortText(command_line.port_text, command_line.program_folder);

  int32_t status = kEngineServed;
  {
    RpcServer server;
    std::unique_ptr<IRpcEngine> engine = std::make_unique<OES_XmlRpcEngine>(
        port_text, command_line.program_folder, command_line.scan_enabled, command_line.log_folder);
    status = server.Start(port_text, engine);
    PrintLine("Server ShutDown");
  }  // the engine goes with the server: registry, log line, RPC server
  // Every line, the engine's last included, is in the log file before exit.
  FlushLog();
  return status == kEngineServed ? 0 : 1;
}
