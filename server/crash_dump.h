// The crash dump writer. Installed as the first action of main, it writes a
// record of a crash into "Dump_<YYYYmmddHHMMSS>.dmp" in the private temporary
// folder "TvRUVUrazar" and lets the process end by the crash itself. A later
// crash in the same second replaces the file; nothing is written when no safe
// temporary folder exists. Log lines not yet written out are written to the
// log file first. Call once, before other threads start.
#pragma once

void InstallCrashDumpWriter();
