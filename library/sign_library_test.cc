#include "library/sign_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "tests/fixture_library.h"
#include "tests/scratch_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using SignLibrary = SignLibrary;

const std::string kFixtureFolder = TVR_FIXTURE_DIR "/libdeps/";
const std::string kProvider = FixtureLibraryName("deps_provider");
const std::string kCompanion = FixtureLibraryName("deps_companion");
const std::string kBase = FixtureLibraryName("deps_base");
// provider = companion * 10 + 1, companion = base * 10 + 3, base = 7.
constexpr int kProviderValue = 731;

// The scratch folder with its trailing separator, as the registry passes a
// folder. Under Wine a DLL whose load failed stays open until the process
// ends, so the folder may outlive the test there.
std::string FolderOf(const ScratchFolder& scratch) {
  return scratch.path() + platform::kPathSeparator;
}

#ifdef _WIN32
// The loader's error codes (winerror.h). Windows' texts for them name
// neither the file nor the missing DLL nor the symbol.
constexpr int kModuleNotFound = 126;   // ERROR_MOD_NOT_FOUND
constexpr int kProcedureNotFound = 127;  // ERROR_PROC_NOT_FOUND
constexpr int kBadExeFormat = 193;     // ERROR_BAD_EXE_FORMAT

// The system's text for `code`, which must be one the system knows.
std::string KnownSystemText(int code) {
  const std::string text = platform::SystemErrorText(code);
  EXPECT_NE(text, "") << code;
  return text;
}
#endif

// The export must take no arguments and return int, and its library must still be loaded during
// the call.
int CallIntFunction(void* address) { return reinterpret_cast<int (*)()>(address)(); }

TEST(SignLibrary, LoadsAProviderOnlyWithEveryDependencyInItsFolder) {
  struct Setup {
    const char* what;
    std::vector<std::string> copied;  // files copied into a fresh folder
    std::string missing;              // named in the failure; "" when the provider loads
  };
  const Setup setups[] = {
      {"whole chain", {kProvider, kCompanion, kBase}, ""},
      {"provider alone", {kProvider}, kCompanion},
      // The companion cannot load, so the system reports it as what the
      // provider lacks.
      {"companion without its own dependency", {kProvider, kCompanion}, kCompanion},
  };
  for (const Setup& setup : setups) {
    SCOPED_TRACE(setup.what);
    ScratchFolder scratch;
    ASSERT_NE(scratch.path(), "");
    for (const std::string& file : setup.copied) {
      std::filesystem::copy_file(kFixtureFolder + file, FolderOf(scratch) + file);
    }
    SignLibrary library(FolderOf(scratch) + kProvider, kProvider);

    if (!setup.missing.empty()) {
      EXPECT_FALSE(library.Open());
#ifdef _WIN32
      EXPECT_THAT(library.LastError(), HasSubstr(KnownSystemText(kModuleNotFound)));
#else
      EXPECT_THAT(library.LastError(), HasSubstr(setup.missing));
#endif
      // Whatever was opened for the provider is released again.
      EXPECT_EQ(platform::LoadedModulePath(kCompanion), "");
      continue;
    }
    ASSERT_TRUE(library.Open()) << library.LastError();
    EXPECT_EQ(library.LastError(), "");
    EXPECT_EQ(platform::LoadedModulePath(kCompanion), FolderOf(scratch) + kCompanion);
    EXPECT_EQ(platform::LoadedModulePath(kBase), FolderOf(scratch) + kBase);
    void* function = library.Resolve("libdeps_provider_value");
    ASSERT_NE(function, nullptr) << library.LastError();
    EXPECT_EQ(CallIntFunction(function), kProviderValue);

    EXPECT_TRUE(library.Close());
    EXPECT_EQ(library.LastError(), "");
    EXPECT_EQ(platform::LoadedModulePath(kProvider), "");
    EXPECT_EQ(platform::LoadedModulePath(kCompanion), "");
    EXPECT_EQ(platform::LoadedModulePath(kBase), "");
  }
}

// Uses the built files in place, without copying. No Close is called, so the destructor frees the
// library.
TEST(SignLibrary, LoadsTheFixtureWhereTheBuildPutIt) {
  SignLibrary library(kFixtureFolder + kProvider, kProvider);
  ASSERT_TRUE(library.Open()) << library.LastError();
  void* function = library.Resolve("libdeps_provider_value");
  ASSERT_NE(function, nullptr) << library.LastError();
  EXPECT_EQ(CallIntFunction(function), kProviderValue);
}

TEST(SignLibrary, MissingFileFailsWithTheSystemsText) {
  const std::string path = kFixtureFolder + "no_such_provider.so";
  SignLibrary library(path, "no_such_provider.so");
  EXPECT_FALSE(library.Open());
#ifdef _WIN32
  EXPECT_THAT(library.LastError(), HasSubstr(KnownSystemText(kModuleNotFound)));
#else
  EXPECT_THAT(library.LastError(), HasSubstr("No such file"));
  EXPECT_THAT(library.LastError(), HasSubstr(path));
#endif
}

TEST(SignLibrary, FileThatIsNoLibraryFails) {
  ScratchFolder scratch;
  ASSERT_NE(scratch.path(), "");
  const std::string path = FolderOf(scratch) + "plain.so";
  std::ofstream(path) << std::string(200, 'x');
  SignLibrary library(path, "plain.so");
  EXPECT_FALSE(library.Open());
#ifdef _WIN32
  EXPECT_THAT(library.LastError(), HasSubstr(KnownSystemText(kBadExeFormat)));
#else
  EXPECT_THAT(library.LastError(), HasSubstr(path));
#endif
  EXPECT_EQ(library.Resolve("anything"), nullptr);
  EXPECT_EQ(library.LastError(), "Library not load");
}

TEST(SignLibrary, ResolveBeforeOpenAndEmptyNames) {
  SignLibrary library(kFixtureFolder + kProvider, kProvider);
  EXPECT_EQ(library.Resolve("libdeps_provider_value"), nullptr);
  EXPECT_EQ(library.LastError(), "Library not load");

  // An absent or empty name leaves the last failure's text alone.
  EXPECT_EQ(library.Resolve(nullptr), nullptr);
  EXPECT_EQ(library.Resolve(""), nullptr);
  EXPECT_EQ(library.LastError(), "Library not load");

  ASSERT_TRUE(library.Open()) << library.LastError();
  // Even with the library loaded an empty name gives null, and the text stays empty: a null result
  // does not always come with an error text.
  EXPECT_EQ(library.Resolve(""), nullptr);
  EXPECT_EQ(library.LastError(), "");
}

TEST(SignLibrary, MissingExportNamesTheSymbolAndTheSystemsText) {
  SignLibrary library(kFixtureFolder + kProvider, kProvider);
  ASSERT_TRUE(library.Open()) << library.LastError();
  EXPECT_EQ(library.Resolve("OES_NoSuchExport"), nullptr);
  EXPECT_THAT(library.LastError(), StartsWith("OES_NoSuchExport Resolve Fail: "));
#ifdef _WIN32
  EXPECT_THAT(library.LastError(), HasSubstr(KnownSystemText(kProcedureNotFound)));
#else
  EXPECT_THAT(library.LastError(), HasSubstr("undefined symbol"));
#endif

  EXPECT_NE(library.Resolve("libdeps_provider_value"), nullptr);
  EXPECT_EQ(library.LastError(), "");
}

TEST(SignLibrary, CloseOfANeverOpenedLibrarySucceedsAndClearsTheText) {
  SignLibrary library(kFixtureFolder + kProvider, kProvider);
  // Called only to leave an error text behind, so that the Close below has something to clear.
  library.Resolve("anything");
  ASSERT_EQ(library.LastError(), "Library not load");
  EXPECT_TRUE(library.Close());
  EXPECT_EQ(library.LastError(), "");
  EXPECT_TRUE(library.Close());
}

TEST(SignLibrary, DestructionFreesTheLibrary) {
  {
    SignLibrary library(kFixtureFolder + kProvider, kProvider);
    ASSERT_TRUE(library.Open()) << library.LastError();
    // Proves the library was loaded inside the block; without this, the empty paths checked after
    // it would show nothing.
    ASSERT_NE(platform::LoadedModulePath(kProvider), "");
  }
  EXPECT_EQ(platform::LoadedModulePath(kProvider), "");
  EXPECT_EQ(platform::LoadedModulePath(kCompanion), "");
}

// The system counts loads of the same file. Had the second Open loaded it again, a single Close
// would leave one load behind and the path below would not be empty.
TEST(SignLibrary, SecondOpenKeepsOneLoad) {
  SignLibrary library(kFixtureFolder + kProvider, kProvider);
  ASSERT_TRUE(library.Open()) << library.LastError();
  ASSERT_TRUE(library.Open()) << library.LastError();
  ASSERT_TRUE(library.Close()) << library.LastError();
  EXPECT_EQ(platform::LoadedModulePath(kProvider), "");
}

TEST(SignLibrary, ErrorTextFallsBackToTheLibraryAndCode) {
  const std::string path = kFixtureFolder + kProvider;
  SignLibrary library(path, kProvider);
#ifdef _WIN32
  EXPECT_EQ(library.ErrorText(kModuleNotFound), KnownSystemText(kModuleNotFound));
#else
  EXPECT_EQ(library.ErrorText(ENOENT), "No such file or directory");
#endif
  EXPECT_EQ(library.ErrorText(987654), "load library \"" + path + "\" fail, errorcode=987654");
}

}  // namespace
