// In-process access to a scriptable test provider (the engine in
// tests/fixtures/test_provider_engine/ describes the script and the record).
// It opens its own handle on the library file, which the system shares with
// any other handle on the same file, so a test scripts the very provider an
// adapter or the registry loads from that path:
//
//   TestProvider provider(OESV4TestProvider::Path());
//   ASSERT_TRUE(provider.Script(R"({"OESV4_Login": {"results": [512, 0]}})"));
//   ... load an adapter from the same path and use it ...
//   EXPECT_EQ(provider.TakeRecord(), (std::vector<std::string>{"OESV4_Login(...)", ...}));
//
// Test-only; not thread-safe.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "fixture_library.h"
#include "platform/dynamic_library.h"

class TestProvider {
 public:
  // Full path of the library of `variant` that tests/fixtures/<folder>/
  // builds.
  static std::string LibraryPath(const std::string& folder, const std::string& variant) {
    return FixtureLibraryPath(folder, variant);
  }

  // `text` as a JSON string, quotes included, for texts such as paths in a
  // script (a Windows path holds backslashes).
  static std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\"";
  }

  // Opens the library at `path`. ok() tells whether it loaded with its
  // control exports.
  explicit TestProvider(const std::string& path) {
    std::vector<platform::SkippedCompanion> skipped;
    platform::SystemError error;
#ifdef _WIN32
    const size_t last_separator = path.find_last_of("/\\");  // Windows takes both
#else
    const size_t last_separator = path.rfind('/');
#endif
    library_ = platform::OpenDynamicLibrary(path, path.substr(0, last_separator + 1), &skipped,
                                            &error);
    if (library_ == nullptr) return;
    script_ = reinterpret_cast<ScriptFn>(Resolve("TestProvider_Script"));
    take_record_ = reinterpret_cast<TakeRecordFn>(Resolve("TestProvider_TakeRecord"));
  }
  ~TestProvider() {
    platform::SystemError ignored;
    if (library_ != nullptr) platform::CloseDynamicLibrary(library_, &ignored);
  }
  TestProvider(const TestProvider&) = delete;
  TestProvider& operator=(const TestProvider&) = delete;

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

  // Address of the export `name`; null when the library lacks it.
  void* Resolve(const char* name) {
    platform::SystemError ignored;
    return library_ == nullptr ? nullptr : platform::FindDynamicSymbol(library_, name, &ignored);
  }

 private:
  using ScriptFn = int (*)(const char*);
  using TakeRecordFn = const char* (*)();

  platform::DynamicLibrary* library_ = nullptr;
  ScriptFn script_ = nullptr;
  TakeRecordFn take_record_ = nullptr;
};
