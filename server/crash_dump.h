// The crash dump writer. Installed as the first action of main, it writes a
// record of a crash into "Dump_<YYYYmmddHHMMSS>.dmp" in the private temporary
// folder "TvRUVUrazar" (or "TvRUVUrazar-<user id>", util/file_utils.h) and
// lets the process end by the crash itself. A later crash in the same second
// replaces the file; nothing is written when no safe temporary folder exists.
// Log lines not yet written out are written to the log file first. Call once,
// before other threads start.
#pragma once

#include <string>

void InstallCrashDumpWriter();

// "" when InstallCrashDumpWriter found a folder for crash records, or was not
// called. Otherwise the line that says none is written, naming both folders
// tried: "No safe folder for crash records: <first> and <second> are not
// folders of this user; crashes leave no record". The provider hosts look
// for the same folders, so their records are not written either.
const std::string& CrashRecordFolderProblem();
