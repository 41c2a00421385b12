#include "server/program_version.h"

// The build passes the project version as TVR_VERSION for this file only, so
// a new version recompiles nothing else.
const char* ProgramVersion() { return TVR_VERSION; }
