// The frame both systems' CheckTrustedCodeFile tests share
// (platform/posix/trusted_code_file_test.cc,
// platform/windows/trusted_code_file_test.cc): a case lays out entries of
// the system's own kind (modes and links, or access lists) in a folder of
// its own, checks one path in it and compares the outcome. Test-only.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace trusted_code_file_cases {

template <typename Entry>
struct Case {
  const char* name;
  std::vector<Entry> layout;
  std::string checked;  // relative to the case's folder
  // Expected: the resolved path when trusted, else the reason; "@" in
  // either stands for the case's folder.
  bool trusted;
  std::string expected;
};

// `text` with every "@" replaced by `root`.
inline std::string Expand(const std::string& text, const std::string& root) {
  std::string expanded;
  for (const char c : text) expanded += c == '@' ? root : std::string(1, c);
  return expanded;
}

// Checks the path of `c` in its folder `root`, laid out already, against
// the case's outcome; "@" stands for `resolved_root`, the folder as the
// check spells it once resolved.
template <typename Entry>
void ExpectOutcome(const Case<Entry>& c, const std::string& root,
                   const std::string& resolved_root) {
  const platform::CodeFileTrust trust =
      platform::CheckTrustedCodeFile(root + platform::kPathSeparator + c.checked);
  EXPECT_EQ(trust.trusted, c.trusted);
  if (c.trusted) {
    EXPECT_EQ(trust.resolved_path, Expand(c.expected, resolved_root));
    EXPECT_EQ(trust.reason, "");
  } else {
    EXPECT_EQ(trust.reason, Expand(c.expected, resolved_root));
    EXPECT_EQ(trust.resolved_path, "");
  }
}

}  // namespace trusted_code_file_cases
