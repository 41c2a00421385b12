#include "util/parallel_calls.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/scratch_folder.h"
#include "util/provider_isolation_setting.h"

namespace {

// Every value a settings file may hold, read from a plugin.ini (the default
// when missing is the caller's) and from TvRUVUrazar.conf (1 when missing).
TEST(ParallelCallsTest, APositiveNumberCountsUpTo64AndAnythingElseIsOne) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string path = scratch.path() + "/settings";
  const struct {
    const char* text;  // null: no such file
    uint32_t calls;    // with 5 as the default
    const char* bad_value;
  } cases[] = {
      {nullptr, 5, ""},
      {"Other=1\n", 5, ""},
      {"ParallelCalls=\n", 5, ""},
      {"ParallelCalls=1\n", 1, ""},
      {"ParallelCalls=16\n", 16, ""},
      {"ParallelCalls = 3 \n", 3, ""},
      {"ParallelCalls=64\n", 64, ""},
      {"ParallelCalls=65\n", 64, ""},
      {"ParallelCalls=99999999999999999999\n", 64, ""},
      {"ParallelCalls=0\n", 1, "0"},
      {"ParallelCalls=-3\n", 1, "-3"},
      {"ParallelCalls=2x\n", 1, "2x"},
      {"ParallelCalls=all\n", 1, "all"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "no file");
    std::remove(path.c_str());
    if (c.text != nullptr) std::ofstream(path) << c.text;
    const ParallelCallsSetting setting = ReadParallelCalls(path, 5);
    EXPECT_EQ(setting.calls, c.calls);
    EXPECT_EQ(setting.bad_value, c.bad_value);
    const ProviderIsolationSetting conf = ReadProviderIsolationSetting(path);
    EXPECT_EQ(conf.parallel_calls, c.calls == 5 ? 1u : c.calls);
    EXPECT_EQ(conf.bad_parallel_calls, c.bad_value);
  }
}

TEST(ParallelCallsTest, ThePluginIniLiesInTheLibrarysFolder) {
  EXPECT_EQ(PluginIniBeside("/opt/p/libp.so"), "/opt/p/plugin.ini");
  EXPECT_EQ(PluginIniBeside("C:\\p\\oes.dll"), "C:/p/plugin.ini");
  EXPECT_EQ(PluginIniBeside("oes.dll"), "/plugin.ini");
}

}  // namespace
