/*
 * Lower-cases each key and looks it up among the near misses, returning the matches in their
 * original spelling and order for MisspelledLibraryKeyHint to name.
 */
#include "registry/library_key_spelling.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

// The near misses, lower case.
constexpr std::array<std::string_view, 4> kNearMisses = {"pluginlib1", "pluinlib1", "pluginlib",
                                                         "pluinlib"};

std::string LowerAscii(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) {
    // Just A to Z changes, whatever the locale, so the bytes of UTF-8 keys stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::vector<std::string> MisspelledLibraryKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> misspelled;
  for (const std::string& key : keys) {
    // The scan compares only the start of a line, so these are read after all.
    if (key.starts_with(kLibraryKey)) continue;
    const std::string lower = LowerAscii(key);
    // The list holds "pluinlib1", so "PLUINLIB1" is found too.
    if (std::find(kNearMisses.begin(), kNearMisses.end(), lower) != kNearMisses.end()) {
      misspelled.push_back(key);
    }
  }
  return misspelled;
}

std::string MisspelledLibraryKeyHint(const std::string& ini_path, const std::string& key) {
  return ini_path + ": " + key + "= is not read; the key is " + kLibraryKey;
}
