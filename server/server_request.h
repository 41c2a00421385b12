// The process entry's way to settle the port it serves or asks about, and
// to ask a running server to stop or reload ("--stop", "--reload").
#pragma once

#include <string>

#include "server/command_line.h"

// `port_text` from the command line; when empty, Port= of TvRUVUrazar.conf
// in `program_folder`; when that is empty too, "9000".
std::string SettlePortText(const std::string& port_text, const std::string& program_folder);

// Delivers `request` (kStop or kReload) to the server that serves the port
// the command line names (RequestPortText, settled as above). Returns the
// exit status: 0 when delivered, 1 with the reason on standard error.
int AskRunningServer(int argc, const char* const argv[], CommandLineRequest request);
