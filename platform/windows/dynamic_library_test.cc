/*
 * Loads a chain of three real DLLs through OpenDynamicLibrary and asks the process's module list
 * which of them came in and which went again. The fixture test shows that the provider fails to
 * load on its own, which gives the successful load its meaning. The module list is shared by all
 * the tests, and the loader leaves alone a name that is already loaded, so a test that left a DLL
 * behind would change what the next one sees.
 */
#include "platform/dynamic_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/windows/access_list_test_support.h"
#include "platform/windows/wide_text.h"
#include "scratch_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The provider needs the companion, which needs the base; all three lie in
// one folder that is on no search path.
const std::string kFixtureFolder = TVR_FIXTURE_DIR "/libdeps/";
// The tests open element 0 as the provider, so it has to stay first.
const char* const kFixtureFiles[] = {"deps_provider.dll", "deps_companion.dll",
                                     "deps_base.dll"};

// Asks by name alone, so a copy loaded from another folder counts too, and takes no reference that
// would keep the DLL loaded.
bool IsLoaded(const char* file_name) { return GetModuleHandleA(file_name) != nullptr; }

// The fixture proves something only if the provider cannot load by the
// system's own search.
TEST(DynamicLibraryFixture, ProviderDoesNotLoadWithoutItsFolderBeingSearched) {
  const HMODULE module =
      LoadLibraryExW(Widen(kFixtureFolder + kFixtureFiles[0]).c_str(), nullptr, 0);
  // Freed before the assertion, which leaves the test on failure and would keep the DLL loaded for
  // later tests.
  if (module != nullptr) FreeLibrary(module);
  ASSERT_EQ(module, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(DynamicLibrary, LoadsWithItsCompanionsAndReleasesThemWithIt) {
  SystemError error;
  std::vector<SkippedCompanion> skipped;
  DynamicLibrary* library =
      OpenDynamicLibrary(kFixtureFolder + kFixtureFiles[0], kFixtureFolder, &skipped, &error);
  ASSERT_NE(library, nullptr) << error.code << " " << error.text;
  EXPECT_TRUE(skipped.empty());
  for (const char* name : kFixtureFiles) EXPECT_TRUE(IsLoaded(name)) << name;

  auto* value =
      reinterpret_cast<int (*)()>(FindDynamicSymbol(library, "libdeps_provider_value", &error));
  ASSERT_NE(value, nullptr) << error.text;
  EXPECT_EQ(value(), 731);
  EXPECT_EQ(FindDynamicSymbol(library, "no_such_export", &error), nullptr);
  EXPECT_EQ(error.code, ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(error.text, SystemErrorText(ERROR_PROC_NOT_FOUND));

  ASSERT_TRUE(CloseDynamicLibrary(library, &error)) << error.text;
  // A companion is held by its own load and by the DLL that imports it, so it goes only once
  // CloseDynamicLibrary has released both.
  for (const char* name : kFixtureFiles) EXPECT_FALSE(IsLoaded(name)) << name;
}

TEST(DynamicLibrary, AMissingFileGivesTheSystemsError) {
  SystemError error;
  std::vector<SkippedCompanion> skipped;
  EXPECT_EQ(OpenDynamicLibrary(kFixtureFolder + "missing.dll", kFixtureFolder, &skipped, &error),
            nullptr);
  EXPECT_EQ(error.code, ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(error.text, SystemErrorText(ERROR_MOD_NOT_FOUND));
  EXPECT_NE(error.text, "");
}

TEST(DynamicLibrary, AnUntrustedCompanionIsNotLoaded) {
  ScratchFolder scratch;
  ASSERT_FALSE(scratch.path().empty());
  const std::string folder = scratch.path() + "\\";
  for (const char* name : kFixtureFiles) fs::copy_file(kFixtureFolder + name, folder + name);
  const std::string companion = folder + "deps_companion.dll";
  ASSERT_TRUE(SetAccessList(companion, L"D:(A;;FRFW;;;WD)"));

  SystemError error;
  std::vector<SkippedCompanion> skipped;
  // The walk records the companion and does not read its imports, so the base is never planned;
  // the skip also turns the load flags to 0, and the provider's folder is not searched.
  EXPECT_EQ(OpenDynamicLibrary(folder + kFixtureFiles[0], folder, &skipped, &error), nullptr);

  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].path, companion);
  EXPECT_EQ(skipped[0].reason, "file is writable by Everyone");
  // The loader does not take it from the provider's folder either, and the
  // base library it needs was not loaded for it.
  EXPECT_EQ(error.code, ERROR_MOD_NOT_FOUND);
  for (const char* name : kFixtureFiles) EXPECT_FALSE(IsLoaded(name)) << name;
}

TEST(DynamicLibrary, SystemErrorTextTellsKnownCodesFromUnknownOnes) {
  const std::string known = SystemErrorText(ERROR_FILE_NOT_FOUND);
  EXPECT_NE(known, "");
  EXPECT_EQ(known.find_first_of("\r\n"), std::string::npos) << "line break kept";
  EXPECT_EQ(SystemErrorText(987654), "");
  EXPECT_EQ(SystemErrorText(-1), "");
}

}  // namespace
}  // namespace platform
