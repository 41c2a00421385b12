// Process entry of the seal server: answers --help and --version at once,
// --list-providers without serving, --stop and --reload by asking the
// server that serves the port; otherwise reads the command line,
// settles the port,
// starts the engine and serves until the server stops (SIGTERM or SIGINT from
// outside), then tears everything down in order. With --service the same
// serving runs under Windows' service control manager, which then also asks
// for the stop. Exits with 0 after serving, with 1 when the server could not
// start (the reason is on standard error), so a service manager sees the
// failure.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/process_privacy.h"
#include "platform/service_control.h"
#include "rpc/rpc_engine.h"
#include "server/command_line.h"
#include "server/crash_dump.h"
#include "server/oes_xmlrpc_engine.h"
#include "server/program_version.h"
#include "server/provider_listing.h"
#include "server/server_request.h"
#include "util/console.h"
#include "util/logging.h"
#include "util/number_text.h"

namespace {

struct Serving {
  CommandLine command_line;
  std::string port_text;
};

// Serves until the server stops; the process's exit status.
int Serve(void* context) {
  const Serving& serving = *static_cast<const Serving*>(context);
  int32_t status = kEngineServed;
  {
    RpcServer server;
    std::unique_ptr<IRpcEngine> engine = std::make_unique<OES_XmlRpcEngine>(
        serving.port_text, serving.command_line.program_folder, serving.command_line.scan_enabled,
        serving.command_line.log_folder);
    status = server.Start(serving.port_text, engine);
    PrintLine("Server ShutDown");
  }  // the engine goes with the server: registry, log line, RPC server
  // Every line, the engine's last included, is in the log file before exit.
  FlushLog();
  return status == kEngineServed ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // First of all, so that even a crash during start-up leaves a record.
  InstallCrashDumpWriter();
  // Before the log, a session or a provider exists: a provider host, or any
  // other process of the same user, must not open the server's descriptors
  // or memory.
  platform::KeepProcessPrivate();
  const CommandLineRequest request = ReadRequest(argc, argv);
  switch (request) {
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
      return AskRunningServer(argc, argv, request);
    case CommandLineRequest::kServe:
    case CommandLineRequest::kService:
      break;
  }
  PrintLine("Hello Server! ");

  Serving serving{ReadCommandLine(argc, argv), ""};
  PrintLine("argc: " + std::to_string(argc));
  for (int i = 0; i < argc; ++i) PrintLine("argv[" + std::to_string(i) + "] " + argv[i]);

  serving.port_text =
      SettlePortText(serving.command_line.port_text, serving.command_line.program_folder);

  if (request == CommandLineRequest::kService) {
    // The server names its stop requests by the port's number.
    const std::string port = std::to_string(ParseDecimal(serving.port_text));
    int status = 1;
    std::string error;
    if (!platform::RunAsService(port, &Serve, &serving, &status, &error)) {
      PrintError("cannot serve as a service: " + error);
      return 1;
    }
    return status;
  }
  return Serve(&serving);
}
