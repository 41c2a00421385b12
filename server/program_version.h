// The program's version, as the build names it (the project version).
#pragma once

// "MAJOR.MINOR.PATCH".
const char* ProgramVersion();
