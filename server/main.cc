// Process entry of the seal server: reads the command line, settles the port,
// starts the engine and serves until the server stops (SIGTERM or SIGINT from
// outside), then tears everything down in order and exits with 0 whatever
// the start returned.
#include <memory>
#include <string>

#include "rpc/rpc_engine.h"
#include "server/command_line.h"
#include "server/crash_dump.h"
#include "server/oes_xmlrpc_engine.h"
#include "util/config_reader.h"
#include "util/console.h"

int main(int argc, char* argv[]) {
  // First of all, so that even a crash during start-up leaves a record.
  InstallCrashDumpWriter();
  PrintLine("Hello Server! ");

  const CommandLine command_line = ReadCommandLine(argc, argv);
  PrintLine("argc: " + std::to_string(argc));
  for (int i = 0; i < argc; ++i) PrintLine("argv[" + std::to_string(i) + "] " + argv[i]);

  std::string port_text = command_line.port_text;
  if (port_text.empty()) {
    port_text = ReadConfigValue(command_line.program_folder + "TvRUVUrazar.conf", "Port");
  }
  if (port_text.empty()) port_text = "9000";

  {
    RpcServer server;
    std::unique_ptr<IRpcEngine> engine = std::make_unique<OES_XmlRpcEngine>(
        port_text, command_line.program_folder, command_line.scan_enabled, command_line.log_folder);
    // The status is not needed: a refused port is already on standard output.
    server.Start(port_text, engine);
    PrintLine("Server ShutDown");
  }  // the engine goes with the server: registry, log line, RPC server
  return 0;
}
