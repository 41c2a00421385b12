#include "server/command_line.h"

#include <cstring>

#include "util/file_utils.h"

CommandLine ReadCommandLine(int argc, const char* const argv[]) {
  CommandLine line;
  if (argc > 1) {
    // What stands before the "=" is not looked at: "x=123" gives "123" too.
    if (const char* equals = std::strchr(argv[1], '=')) line.port_text = equals + 1;
  }
  if (argc > 2) {
    const std::string scan = argv[2];
    if (scan == "-ScanOES=Disable" || scan == "-ScanOES=0") line.scan_enabled = false;
  }
  if (argc > 3) line.log_folder = argv[3];
  // A process may be started without even argument 0.
  if (argc > 0) line.program_folder = PathFolder(argv[0]);
  return line;
}
