// The scriptable OESV2 test provider (tests/fixtures/oesv2_provider/) and its
// variants, as a TestProvider (tests/test_provider.h):
//
//   OESV2TestProvider provider(OESV2TestProvider::Path());
//   ASSERT_TRUE(provider.Script(R"({"OES_GetSealList": {"results": [1]}})"));
//   ... load an adapter from OESV2TestProvider::Path() and use it ...
//   EXPECT_EQ(provider.TakeRecord(), (std::vector<std::string>{"OES_GetSealList(...)", ...}));
//
// Test-only; not thread-safe.
#pragma once

#include <string>

#include "tests/test_provider.h"

class OESV2TestProvider : public TestProvider {
 public:
  // The built variants (tests/fixtures/oesv2_provider/CMakeLists.txt).
  static constexpr const char* kFull = "oesv2_provider";
  static constexpr const char* kBare = "oesv2_provider_bare";       // information export only
  static constexpr const char* kNoInfo = "oesv2_provider_no_info";  // all but that one

  // Full path of a variant's library file.
  static std::string Path(const std::string& variant = kFull) {
    return LibraryPath("oesv2_provider", variant);
  }

  // Opens the library at `path` (a variant, or a copy of one).
  using TestProvider::TestProvider;
};
