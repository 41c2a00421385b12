// Where the build puts the libraries of tests/fixtures/: each folder's
// libraries in that folder of TVR_FIXTURE_DIR, named lib<target>.so, or
// <target>.dll on Windows. Test-only.
#pragma once

#include <string>

// The file name of the fixture library built by target `target`.
inline std::string FixtureLibraryName(const std::string& target) {
#ifdef _WIN32
  return target + ".dll";
#else
  return "lib" + target + ".so";
#endif
}

// Full path of that library, which tests/fixtures/<folder>/ builds.
inline std::string FixtureLibraryPath(const std::string& folder, const std::string& target) {
  return TVR_FIXTURE_DIR "/" + folder + "/" + FixtureLibraryName(target);
}
