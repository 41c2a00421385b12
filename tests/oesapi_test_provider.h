// The scriptable OESAPI test provider (tests/fixtures/oesapi_provider/) and
// its variants, as a TestProvider (tests/test_provider.h):
//
//   OESAPITestProvider provider(OESAPITestProvider::Path(OESAPITestProvider::kPlain));
//   ASSERT_TRUE(provider.Script(R"({"OES_Verify": {"results": [17895697]}})"));
//   ... load an adapter from the same path and use it ...
//   EXPECT_EQ(provider.TakeRecord(), (std::vector<std::string>{"OES_Verify(...)"}));
//
// Test-only; not thread-safe.
#pragma once

#include <string>

#include "tests/test_provider.h"

class OESAPITestProvider : public TestProvider {
 public:
  // The built variants (tests/fixtures/oesapi_provider/CMakeLists.txt).
  static constexpr const char* kDated = "oesapi_provider";        // every export, sign time
  static constexpr const char* kPlain = "oesapi_provider_plain";  // every export, no sign time
  static constexpr const char* kBare = "oesapi_provider_bare";    // information export only
  static constexpr const char* kDatedBare = "oesapi_provider_dated_bare";  // and the date-time one
  static constexpr const char* kNoInfo = "oesapi_provider_no_info";  // the dated one without it

  // Full path of a variant's library file.
  static std::string Path(const std::string& variant = kDated) {
    return LibraryPath("oesapi_provider", variant);
  }

  // Opens the library at `path` (a variant, or a copy of one).
  using TestProvider::TestProvider;
};
