// The limits the software seal provider reads from its plugin.ini: positive
// decimal numbers, every other value giving the key's default.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "providers/soft_seal/session_limits.h"
#include "scratch_folder.h"

namespace {

using soft_seal::ReadSessionLimits;
using soft_seal::SessionLimits;

TEST(SoftSealSessionLimitsTest, PositiveNumbersAreReadAndAnythingElseGivesTheDefault) {
  struct Case {
    std::string lines;
    int login_delay_after;
    int login_delay_max_seconds;
    int max_sessions;
  };
  const std::vector<Case> cases = {
      {"", 3, 60, 1024},
      {"PluinLib1=libSoftSeal.so\nSealStore=store\n", 3, 60, 1024},
      {"LoginDelayAfter=5\nLoginDelayMaxSeconds=7\nMaxSessions=50\n", 5, 7, 50},
      {"MaxSessions = 1\nLoginDelayAfter=\t1\n", 1, 60, 1},  // blanks are not part of a value
      {"LoginDelayAfter=0\nLoginDelayMaxSeconds=0\nMaxSessions=0\n", 3, 60, 1024},
      {"LoginDelayAfter=-1\nLoginDelayMaxSeconds=+5\nMaxSessions=-50\n", 3, 60, 1024},
      {"LoginDelayAfter=3x\nLoginDelayMaxSeconds=1.5\nMaxSessions=many\n", 3, 60, 1024},
      {"LoginDelayAfter=\nLoginDelayMaxSeconds=\nMaxSessions=\n", 3, 60, 1024},
      // Beyond the range of an int: as large as an int can be.
      {"MaxSessions=99999999999\n", 3, 60, 2147483647},
      // The first line of a key counts, as for every key of plugin.ini.
      {"MaxSessions=8\nMaxSessions=9\n", 3, 60, 8},
      {"# MaxSessions=8\nLoginDelayMaxSeconds=600\n", 3, 600, 1024},
  };
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string ini = folder.path() + "/plugin.ini";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::ofstream(ini) << c.lines;
    const SessionLimits limits = ReadSessionLimits(ini);
    EXPECT_EQ(limits.login_delay_after, c.login_delay_after);
    EXPECT_EQ(limits.login_delay_max_seconds, c.login_delay_max_seconds);
    EXPECT_EQ(limits.max_sessions, c.max_sessions);
  }
}

TEST(SoftSealSessionLimitsTest, MissingFileGivesTheDefaults) {
  ScratchFolder folder;
  const SessionLimits limits = ReadSessionLimits(folder.path() + "/no-plugin.ini");
  EXPECT_EQ(limits.login_delay_after, 3);
  EXPECT_EQ(limits.login_delay_max_seconds, 60);
  EXPECT_EQ(limits.max_sessions, 1024);
}

}  // namespace
