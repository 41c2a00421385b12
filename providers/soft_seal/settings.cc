#include "providers/soft_seal/settings.h"

#include <cstdlib>

#include "providers/soft_seal/file_system.h"
#include "util/config_reader.h"

namespace soft_seal {
namespace {

constexpr const char* kConfigFile = "/plugin.ini";
constexpr const char* kStoreKey = "SealStore";
constexpr const char* kDataSubfolder = "/tvruvurazar/soft_seal";

std::string LibraryFolder() {
  const std::string library = ThisLibraryPath();
  return library.empty() ? "" : ParentFolder(library);
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The store when plugin.ini names none: beside the library when the user may
// write there (a copy unpacked in a home folder), else in the user's data
// folder (a library installed system-wide).
std::string DefaultStoreFolder(const std::string& library_folder) {
  if (!library_folder.empty() && IsWritableFolder(library_folder)) {
    return library_folder + "/store";
  }
  const std::string data_home = EnvironmentValue("XDG_DATA_HOME");
  if (!data_home.empty()) return data_home + kDataSubfolder;
  const std::string home = EnvironmentValue("HOME");
  if (!home.empty()) return home + "/.local/share" + kDataSubfolder;
  return "";
}

}  // namespace

Settings ReadSettings() {
  Settings settings;
  settings.library_folder = LibraryFolder();
  const std::string configured =
      settings.library_folder.empty()
          ? ""
          : ReadConfigValue(settings.library_folder + kConfigFile, kStoreKey);
  if (configured.empty()) {
    settings.store_folder = DefaultStoreFolder(settings.library_folder);
  } else if (configured.front() == '/') {
    settings.store_folder = configured;
  } else {
    settings.store_folder = settings.library_folder + "/" + configured;
  }
  return settings;
}

}  // namespace soft_seal
