#include "providers/soft_seal/settings.h"

#include <mutex>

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

// What the settings take from the files.
struct FileSettings {
  std::string configured_store;  // SealStore of plugin.ini
  SessionLimits limits;
  bool library_folder_writable = false;
};

// The FileSettings of the library folder, looked at again only after
// plugin.ini or the folder (its entries, its permissions) changed.
FileSettings ReadFileSettings(const std::string& library_folder) {
  static std::mutex lock;
  static Watch watch;
  static FileSettings kept;
  const std::lock_guard guard(lock);
  if (!watch.Unchanged()) {
    const std::string path = library_folder + kConfigFile;
    Watch fresh;
    fresh.Add(path);  // and the library folder, as its folder
    kept.configured_store = ReadConfigValue(path, kStoreKey);
    kept.limits = ReadSessionLimits(path);
    kept.library_folder_writable = IsWritableFolder(library_folder);
    watch = fresh;
  }
  return kept;
}

// The store when plugin.ini names none: beside the library when the user may
// write there (a copy unpacked in a home folder), else in the user's data
// folder (a library installed system-wide).
std::string DefaultStoreFolder(const std::string& library_folder, bool library_folder_writable) {
  if (library_folder_writable) return library_folder + "/store";
  const std::string data_folder = UserDataFolder();
  return data_folder.empty() ? "" : data_folder + kDataSubfolder;
}

}  // namespace

Settings ReadSettings() {
  Settings settings;
  settings.library_folder = LibraryFolder();
  FileSettings files;
  if (!settings.library_folder.empty()) files = ReadFileSettings(settings.library_folder);
  settings.limits = files.limits;
  const std::string& configured = files.configured_store;
  if (configured.empty()) {
    settings.store_folder =
        DefaultStoreFolder(settings.library_folder, files.library_folder_writable);
  } else if (IsAbsolutePath(configured)) {
    settings.store_folder = configured;
  } else {
    settings.store_folder = settings.library_folder + "/" + configured;
  }
  return settings;
}

}  // namespace soft_seal
