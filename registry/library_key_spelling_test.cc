/*
 * Checks which keys count as near misses of the library key, that their order is kept, and the
 * exact wording of the hint.
 */
#include "registry/library_key_spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(LibraryKeySpellingTest, PicksTheNearMissesThatAreNotRead) {
  const struct {
    std::string key;
    bool misspelled;
  } cases[] = {
      {"PluginLib1", true},  {"pluginlib1", true},  {"PLUGINLIB1", true}, {"PluginLib", true},
      {"PluinLib", true},    {"pluinlib1", true},   {"PluinLIB1", true},  {"PluinLib1", false},
      {"PluinLib1x", false},  // read: the scan compares the start only
      {"PluginLib2", false}, {"Description", false}, {"", false},         {"PlugLib1", false},
  };
  for (const auto& c : cases) {
    // "Description" precedes each key and must not be returned, so a match gives a list of exactly
    // one key in its written case.
    const std::vector<std::string> found = MisspelledLibraryKeys({"Description", c.key});
    EXPECT_EQ(found, c.misspelled ? std::vector<std::string>{c.key} : std::vector<std::string>{})
        << c.key;
  }
}

TEST(LibraryKeySpellingTest, KeepsTheOrderOfTheFile) {
  // The correct key between the two near misses is left out.
  EXPECT_EQ(MisspelledLibraryKeys({"PluinLib", "PluinLib1", "PluginLib1"}),
            (std::vector<std::string>{"PluinLib", "PluginLib1"}));
}

TEST(LibraryKeySpellingTest, TheHintNamesTheFileAndBothKeys) {
  EXPECT_EQ(MisspelledLibraryKeyHint("/p/plugin.ini", "PluginLib1"),
            "/p/plugin.ini: PluginLib1= is not read; the key is PluinLib1");
}

}  // namespace
