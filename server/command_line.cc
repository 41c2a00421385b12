/*
 * Turns argc and argv into plain values and keeps nothing between calls. ReadRequest looks at
 * argument 1 alone to pick what the process does, ReadCommandLine fills the serving settings by
 * position, and RequestPortText finds its port one place later, because --stop or --reload already
 * takes argument 1. The functions do not call one another, so their order does not matter. No
 * input is refused: what is not recognised leaves a default or means serving.
 */
#include "server/command_line.h"

#include <cstring>

#include "util/file_utils.h"

// Each position has its own argc test, so a short command line leaves the later fields at the
// defaults set in CommandLine.
CommandLine ReadCommandLine(int argc, const char* const argv[]) {
  CommandLine line;
  if (argc > 1) {
    // What stands before the "=" is not looked at: "x=123" gives "123" too.
    if (const char* equals = std::strchr(argv[1], '=')) line.port_text = equals + 1;
  }
  if (argc > 2) {
    // Held as a std::string so that == compares characters and not pointers. The whole argument
    // must match, letter case included: "-scanoes=disable" leaves the scan on.
    const std::string scan = argv[2];
    if (scan == "-ScanOES=Disable" || scan == "-ScanOES=0") line.scan_enabled = false;
  }
  if (argc > 3) line.log_folder = argv[3];
  // A process may be started without even argument 0.
  if (argc > 0) line.program_folder = PathFolder(argv[0]);
  return line;
}

// A near miss such as "--version=" falls through to kServe, and ReadCommandLine then reads that
// same argument as the port position.
CommandLineRequest ReadRequest(int argc, const char* const argv[]) {
  if (argc < 2) return CommandLineRequest::kServe;
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") return CommandLineRequest::kHelp;
  if (first == "--version") return CommandLineRequest::kVersion;
  if (first == "--list-providers") return CommandLineRequest::kListProviders;
  if (first == "--stop") return CommandLineRequest::kStop;
  if (first == "--reload") return CommandLineRequest::kReload;
  if (first == "--service") return CommandLineRequest::kService;
  return CommandLineRequest::kServe;
}

std::string RequestPortText(int argc, const char* const argv[]) {
  if (argc < 3) return "";
  const char* equals = std::strchr(argv[2], '=');
  // "x=a=b" gives "a=b". A bare "9001" gives an empty text, which the caller cannot tell from a
  // missing argument.
  return equals == nullptr ? "" : equals + 1;
}

// The text restates by hand the rules coded above, so a change to a position or switch needs the
// same change here.
std::string UsageText() {
  return "Usage: TvRUVUrazar [-Port=PORT] [-ScanOES=Disable] [LOG_FOLDER]\n"
         "       TvRUVUrazar --list-providers\n"
         "       TvRUVUrazar --stop | --reload [-Port=PORT]\n"
         "       TvRUVUrazar --service [-ScanOES=Disable] [LOG_FOLDER]\n"
         "       TvRUVUrazar --help | -h | --version\n"
         "\n"
         "Serves the seal providers over XML-RPC until SIGTERM or SIGINT (on\n"
         "Windows: Ctrl+C, or --stop).\n"
         "Positions are fixed: argument 1 is the port (the text after its first \"=\";\n"
         "default: Port= of TvRUVUrazar.conf, else 9000), argument 2 -ScanOES=Disable\n"
         "or -ScanOES=0 turns the plugin folder scan off, argument 3 is the log folder.\n"
         "SIGHUP reopens the log file and reads CheckUTF8 and LogLevel again.\n"
         "--stop and --reload ask the server of this user that serves PORT (default\n"
         "as above) to stop or to reload, where the system has no signals to send\n"
         "(Windows); exit status 0 when the request was delivered, 1 otherwise.\n"
         "Exit status: 0 after serving, 1 when the server could not start.\n"
         "\n"
         "--list-providers finds and loads the providers as the server would, serves\n"
         "nothing, and prints one line per library found, five fields separated by TAB:\n"
         "  PATH  GENERATION  NAME  VERSION  OUTCOME\n"
         "GENERATION is OESV4, OESGJB, OESV2, OESV3 or -; NAME and VERSION are the\n"
         "provider's own, - when unknown. OUTCOME is \"loaded\" or one of\n"
         "  missing: PLUGIN_INI    untrusted: REASON    not-a-library: ERROR\n"
         "  no-information-export: EXPORT    load-failed[: HOST_ENDING]\n"
         "  duplicate-name: HOLDER_PATH\n"
         "  quarantined (the running server's provider host kept ending)\n"
         "Lines starting with \"# \" are hints, such as a plugin.ini key that is not read.\n"
         "Exit status: 0 when at least one provider loaded, 1 otherwise.\n"
         "\n"
         "--service serves as the Windows service the installer registers: the service\n"
         "control manager starts the program so, and its stop request ends the server as\n"
         "Ctrl+C does. The port comes from TvRUVUrazar.conf. Elsewhere it fails (exit\n"
         "status 1): systemd starts the server without it.\n";
}
