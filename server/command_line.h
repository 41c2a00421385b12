// What the process entry takes from its command line. Positions are fixed:
// 0 the program path, 1 the port ("-Port=9001": the text after the first
// "="), 2 the plugin scan switch ("-ScanOES=Disable" or "-ScanOES=0", exactly),
// 3 the log folder; later arguments are ignored. Pure; safe from any thread.
#pragma once

#include <string>

struct CommandLine {
  // Empty when argument 1 is missing, holds no "=", or nothing follows it.
  std::string port_text;
  // Argument 0 up to and including its last "/"; empty when it has none.
  std::string program_folder;
  bool scan_enabled = true;
  // Empty means the default log location.
  std::string log_folder;
};

CommandLine ReadCommandLine(int argc, const char* const argv[]);
