#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace platform {
namespace {

using ::testing::HasSubstr;

const std::string kFixtureFolder = TVR_FIXTURE_DIR "/libdeps/";

// The fixture proves something only if the provider cannot load by the
// system's own search: no run-time search path, folder on no search path.
TEST(DynamicLibraryFixture, ProviderDoesNotLoadWithoutItsFolderBeingSearched) {
  const std::string provider = kFixtureFolder + "libdeps_provider.so";
  void* handle = dlopen(provider.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle != nullptr) dlclose(handle);
  ASSERT_EQ(handle, nullptr);
  EXPECT_THAT(dlerror(), HasSubstr("libdeps_companion.so"));
}

TEST(DynamicLibrary, ClosingTheProviderAlsoReleasesItsCompanions) {
  auto is_loaded = [](const std::string& file_name) {
    const std::string path = kFixtureFolder + file_name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) dlclose(handle);
    return handle != nullptr;
  };
  SystemError error;
  DynamicLibrary* library =
      OpenDynamicLibrary(kFixtureFolder + "libdeps_provider.so", kFixtureFolder, &error);
  ASSERT_NE(library, nullptr) << error.text;
  EXPECT_TRUE(is_loaded("libdeps_companion.so"));
  EXPECT_TRUE(is_loaded("libdeps_base.so"));

  ASSERT_TRUE(CloseDynamicLibrary(library, &error)) << error.text;
  EXPECT_FALSE(is_loaded("libdeps_provider.so"));
  EXPECT_FALSE(is_loaded("libdeps_companion.so"));
  EXPECT_FALSE(is_loaded("libdeps_base.so"));
}

TEST(DynamicLibrary, SystemErrorTextTellsKnownCodesFromUnknownOnes) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(987654), "");
  EXPECT_EQ(SystemErrorText(-1), "");
}

}  // namespace
}  // namespace platform
