// The scriptable OESV4 test provider (tests/fixtures/oesv4_provider/) and its
// variants, as a TestProvider (tests/test_provider.h):
//
//   OESV4TestProvider provider(OESV4TestProvider::Path());
//   ASSERT_TRUE(provider.Script(R"({"OESV4_Login": {"results": [512, 0]}})"));
//   ... load an adapter from OESV4TestProvider::Path() and use it ...
//   EXPECT_EQ(provider.TakeRecord(), (std::vector<std::string>{"OESV4_Login(...)", ...}));
//
// Test-only; not thread-safe.
#pragma once

#include <string>

#include "tests/test_provider.h"

class OESV4TestProvider : public TestProvider {
 public:
  // The built variants (tests/fixtures/oesv4_provider/CMakeLists.txt).
  static constexpr const char* kFull = "oesv4_provider";
  static constexpr const char* kBare = "oesv4_provider_bare";       // information export only
  static constexpr const char* kNoInfo = "oesv4_provider_no_info";  // all but that one

  // Full path of a variant's library file.
  static std::string Path(const std::string& variant = kFull) {
    return LibraryPath("oesv4_provider", variant);
  }

  // Opens the library at `path` (a variant, or a copy of one).
  using TestProvider::TestProvider;
};
