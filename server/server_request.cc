#include "server/server_request.h"

#include "platform/stop_signals.h"
#include "util/config_reader.h"
#include "util/console.h"

std::string SettlePortText(const std::string& port_text, const std::string& program_folder) {
  if (!port_text.empty()) return port_text;
  const std::string configured = ReadConfigValue(program_folder + "TvRUVUrazar.conf", "Port");
  return configured.empty() ? "9000" : configured;
}

int AskRunningServer(int argc, const char* const argv[], CommandLineRequest request) {
  const std::string port = SettlePortText(RequestPortText(argc, argv),
                                          ReadCommandLine(argc, argv).program_folder);
  const ServerRequest kind =
      request == CommandLineRequest::kReload ? ServerRequest::kReload : ServerRequest::kStop;
  std::string error;
  if (!SendServerRequest(port, kind, &error)) {
    PrintError(error);
    return 1;
  }
  return 0;
}
