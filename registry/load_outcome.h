// What the registry decided about one provider library path: loaded, or the
// one reason it was not. The registry keeps the latest decision per path
// (SignWrapper::LoadOutcomes), so whoever reports on the providers reads the
// reason where it was decided instead of working it out again.
// Plain values; no threads of their own.
#pragma once

#include <string>

enum class LoadState {
  kLoaded,
  // A plugin.ini names a library that does not exist, or the file went away
  // before it was examined.
  kMissingFile,
  // Refused by the trust check before any of its code ran.
  kUntrusted,
  // The system could not open the file as a shared library.
  kNotALibrary,
  // The generation's information export is absent, so the adapter could not
  // learn the provider's name.
  kNoInformationExport,
  // The information export exists, but the adapter's Load failed; or the
  // provider's host process ended (or could not start) while it loaded.
  kAdapterLoadFailed,
  // The provider's name is held by a provider loaded earlier.
  kDuplicateName,
  // It loads, but the running server has quarantined it after its host kept
  // failing (isolation/quarantine_record.h).
  kQuarantined,
};

struct LoadOutcome {
  std::string path;  // as the registry was given it
  LoadState state = LoadState::kLoaded;
  std::string generation;        // "OESV4", "OESGJB", "OESV2", "OESV3"; "" before detection
  std::string provider_name;     // as the adapter reports it; "" when unknown
  std::string provider_version;  // likewise
  // What completes the reason: the plugin.ini naming a missing file, the
  // trust check's reason, the system's error for a file that does not open,
  // the missing export's name, how a provider's host failed while loading,
  // or the path of the library holding the name ("built-in" for the Default
  // adapter). "" when there is nothing to add.
  std::string detail;

  bool operator==(const LoadOutcome&) const = default;
};
