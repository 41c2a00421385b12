// In-process access to the scriptable OESV4 test provider
// (tests/fixtures/oesv4_provider/oesv4_provider.cc describes the script and
// the record). It opens its own handle on the library file, which the system
// shares with any other handle on the same file, so a test scripts the very
// provider an adapter or the registry loads from that path:
//
//   OESV4TestProvider provider(OESV4TestProvider::Path());
//   ASSERT_TRUE(provider.Script(R"({"OESV4_Login": {"results": [512, 0]}})"));
//   ... load an adapter from OESV4TestProvider::Path() and use it ...
//   EXPECT_EQ(provider.TakeRecord(), (std::vector<std::string>{"OESV4_Login(...)", ...}));
//
// Test-only; not thread-safe.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "library/sign_library.h"

class OESV4TestProvider {
 public:
  // The built variants (tests/fixtures/oesv4_provider/CMakeLists.txt).
  static constexpr const char* kFull = "oesv4_provider";
  static constexpr const char* kBare = "oesv4_provider_bare";       // information export only
  static constexpr const char* kNoInfo = "oesv4_provider_no_info";  // all but that one

  // Full path of a variant's library file.
  static std::string Path(const std::string& variant = kFull) {
    return TVR_FIXTURE_DIR "/oesv4_provider/lib" + variant + ".so";
  }

  // Opens the library at `path` (a variant, or a copy of one). ok() tells
  // whether it loaded with its control exports.
  explicit OESV4TestProvider(const std::string& path)
      : library_(path, path.substr(path.rfind('/') + 1)) {
    if (!library_.Open()) return;
    script_ = reinterpret_cast<ScriptFn>(library_.Resolve("TestProvider_Script"));
    take_record_ = reinterpret_cast<TakeRecordFn>(library_.Resolve("TestProvider_TakeRecord"));
  }

  bool ok() const { return script_ != nullptr && take_record_ != nullptr; }

  // Replaces the provider's script and clears its record; false when the
  // text is not a JSON object.
  bool Script(const std::string& json) { return ok() && script_(json.c_str()) == 0; }

  // The calls recorded since the last take or script, one line per call.
  std::vector<std::string> TakeRecord() {
    std::vector<std::string> lines;
    if (!ok()) return lines;
    std::istringstream record(take_record_());
    for (std::string line; std::getline(record, line);) lines.push_back(line);
    return lines;
  }

 private:
  using ScriptFn = int (*)(const char*);
  using TakeRecordFn = const char* (*)();

  SignLibrary library_;
  ScriptFn script_ = nullptr;
  TakeRecordFn take_record_ = nullptr;
};
