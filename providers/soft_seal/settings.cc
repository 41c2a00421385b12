#include "providers/soft_seal/settings.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include "providers/soft_seal/file_system.h"
#include "providers/soft_seal/file_watch.h"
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

// SealStore of the plugin.ini at `path`, read again only when the file
// changed since it was last read.
std::string ConfiguredStore(const std::string& path) {
  static std::mutex lock;
  static std::optional<Watch> watch;
  static std::string value;
  std::lock_guard guard(lock);
  if (!watch || !watch->Unchanged()) {
    Watch fresh;
    fresh.Add(path);
    value = ReadConfigValue(path, kStoreKey);
    watch = std::move(fresh);
  }
  return value;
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
      settings.library_folder.empty() ? "" : ConfiguredStore(settings.library_folder + kConfigFile);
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
