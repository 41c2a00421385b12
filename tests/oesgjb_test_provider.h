// The scriptable OESGJB test provider (tests/fixtures/oesgjb_provider/) and
// its variants, as a TestProvider (tests/test_provider.h):
//
//   OESGJBTestProvider provider(OESGJBTestProvider::Path());
//   ASSERT_TRUE(provider.Script(R"({"OES_VerifyEx": {"outputs": ["valid"]}})"));
//   ... load an adapter from OESGJBTestProvider::Path() and use it ...
//   EXPECT_EQ(provider.TakeRecord(), (std::vector<std::string>{"OES_VerifyEx(...)", ...}));
//
// Test-only; not thread-safe.
#pragma once

#include <string>

#include "tests/test_provider.h"

class OESGJBTestProvider : public TestProvider {
 public:
  // The built variants (tests/fixtures/oesgjb_provider/CMakeLists.txt).
  static constexpr const char* kFull = "oesgjb_provider";
  static constexpr const char* kBare = "oesgjb_provider_bare";  // information export only
  // Without "OES_GetSealInfoEx" and "OES_VerifyEx".
  static constexpr const char* kWithoutEx = "oesgjb_provider_no_ex";

  // Full path of a variant's library file.
  static std::string Path(const std::string& variant = kFull) {
    return LibraryPath("oesgjb_provider", variant);
  }

  // Opens the library at `path` (a variant, or a copy of one).
  using TestProvider::TestProvider;
};
