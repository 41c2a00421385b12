#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kFixtureFolder = TVR_FIXTURE_DIR "/libdeps/";

bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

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
  SystemError error;
  std::vector<SkippedCompanion> skipped;
  DynamicLibrary* library =
      OpenDynamicLibrary(kFixtureFolder + "libdeps_provider.so", kFixtureFolder, &skipped, &error);
  ASSERT_NE(library, nullptr) << error.text;
  EXPECT_TRUE(skipped.empty());
  EXPECT_TRUE(IsLoaded(kFixtureFolder + "libdeps_companion.so"));
  EXPECT_TRUE(IsLoaded(kFixtureFolder + "libdeps_base.so"));

  ASSERT_TRUE(CloseDynamicLibrary(library, &error)) << error.text;
  EXPECT_FALSE(IsLoaded(kFixtureFolder + "libdeps_provider.so"));
  EXPECT_FALSE(IsLoaded(kFixtureFolder + "libdeps_companion.so"));
  EXPECT_FALSE(IsLoaded(kFixtureFolder + "libdeps_base.so"));
}

// The provider and its companions copied into a scratch folder, where a test
// may make one of the companions untrusted.
class CompanionTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    for (const char* name : {"libdeps_provider.so", "libdeps_companion.so", "libdeps_base.so"}) {
      fs::copy_file(kFixtureFolder + name, folder_ + name);
    }
  }

  // Opens the provider; the companions it skipped are left in `skipped_`.
  DynamicLibrary* Open() {
    SystemError error;
    DynamicLibrary* library =
        OpenDynamicLibrary(folder_ + "libdeps_provider.so", folder_, &skipped_, &error);
    error_ = error.text;
    return library;
  }

  ScratchFolder scratch_;
  const std::string folder_ = scratch_.path() + "/";
  std::vector<SkippedCompanion> skipped_;
  std::string error_;
};

TEST_F(CompanionTrustTest, AnUntrustedCompanionIsNotLoaded) {
  const std::string companion = folder_ + "libdeps_companion.so";
  ASSERT_EQ(chmod(companion.c_str(), 0666), 0);

  EXPECT_EQ(Open(), nullptr);

  ASSERT_EQ(skipped_.size(), 1u);
  EXPECT_EQ(skipped_[0].path, companion);
  EXPECT_EQ(skipped_[0].reason, "file is writable by others");
  // The provider cannot find it anywhere else, so it does not load either;
  // the base library it needs was not opened for it.
  EXPECT_THAT(error_, HasSubstr("libdeps_companion.so"));
  EXPECT_FALSE(IsLoaded(companion));
  EXPECT_FALSE(IsLoaded(folder_ + "libdeps_base.so"));
}

TEST_F(CompanionTrustTest, ACompanionLinkedFromElsewhereCountsByItsTarget) {
  // The companion in the provider's folder is a link to a copy in a folder
  // everybody may write to.
  const std::string open_folder = scratch_.path() + "/open";
  ASSERT_TRUE(fs::create_directory(open_folder));
  ASSERT_EQ(chmod(open_folder.c_str(), 0777), 0);
  const std::string companion = folder_ + "libdeps_companion.so";
  fs::rename(companion, open_folder + "/libdeps_companion.so");
  fs::create_symlink(open_folder + "/libdeps_companion.so", companion);

  EXPECT_EQ(Open(), nullptr);

  ASSERT_EQ(skipped_.size(), 1u);
  EXPECT_EQ(skipped_[0].path, companion);
  EXPECT_EQ(skipped_[0].reason, "folder " + open_folder + " is writable by others");
}

TEST_F(CompanionTrustTest, ATrustedCompanionBehindALinkLoads) {
  // A versioned file behind a link, as libraries are usually installed.
  const std::string base = folder_ + "libdeps_base.so";
  fs::rename(base, base + ".1");
  fs::create_symlink("libdeps_base.so.1", base);

  DynamicLibrary* library = Open();
  ASSERT_NE(library, nullptr) << error_;

  EXPECT_TRUE(skipped_.empty());
  EXPECT_TRUE(IsLoaded(base + ".1"));
  SystemError error;
  EXPECT_TRUE(CloseDynamicLibrary(library, &error)) << error.text;
}

TEST(DynamicLibrary, SystemErrorTextTellsKnownCodesFromUnknownOnes) {
  EXPECT_EQ(SystemErrorText(ENOENT), "No such file or directory");
  EXPECT_EQ(SystemErrorText(987654), "");
  EXPECT_EQ(SystemErrorText(-1), "");
}

}  // namespace
}  // namespace platform
