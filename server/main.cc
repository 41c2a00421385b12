// Process entry of the seal server.
#include "server/crash_dump.h"

int main() {
  InstallCrashDumpWriter();
  return 0;
}
