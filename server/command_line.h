// What the process entry takes from its command line. Positions are fixed:
// 0 the program path, 1 the port ("-Port=9001": the text after the first
// "="), 2 the plugin scan switch ("-ScanOES=Disable" or "-ScanOES=0", exactly),
// 3 the log folder; later arguments are ignored. Argument 1 may instead ask
// for help, the version or the provider list, or for serving as a Windows
// service (ReadRequest). Pure; safe from any thread.
#pragma once

#include <string>

struct CommandLine {
  // Empty when argument 1 is missing, holds no "=", or nothing follows it.
  std::string port_text;
  // Argument 0 up to and including its last separator ("/"; "\\" on
  // Windows); empty when it has none.
  std::string program_folder;
  bool scan_enabled = true;
  // Empty means the default log location.
  std::string log_folder;
};

CommandLine ReadCommandLine(int argc, const char* const argv[]);

// What the process is asked to do. Only argument 1 can ask for help, the
// version, the provider list, a running server's stop or reload, or serving
// as a service, and only as exactly "--help", "-h", "--version",
// "--list-providers", "--stop", "--reload" or "--service"; everything else,
// and any of these in a later position, means serving. "--service" (the
// service control manager starts the program so) stands where the port
// would: the port comes from the settings, arguments 2 and 3 keep their
// meaning.
enum class CommandLineRequest { kServe, kHelp, kVersion, kListProviders, kStop, kReload, kService };
CommandLineRequest ReadRequest(int argc, const char* const argv[]);

// The port text of "--stop" and "--reload": the text after the first "=" of
// argument 2 ("-Port=9001"), as argument 1 gives it when serving; empty when
// there is none.
std::string RequestPortText(int argc, const char* const argv[]);

// The usage text printed for --help, several lines, the last one ended.
std::string UsageText();
