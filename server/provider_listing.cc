#include "server/provider_listing.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "isolation/quarantine_record.h"
#include "platform/standard_output.h"
#include "registry/sign_wrapper.h"
#include "server/provider_hosts.h"
#include "util/console.h"
#include "util/text_utils.h"

namespace {

// The word for each state; scripts match on these, so they stay as they are.
std::string_view StateWord(LoadState state) {
  // There is no default branch; a value outside these states ends at "unknown" below.
  switch (state) {
    case LoadState::kLoaded:
      return "loaded";
    case LoadState::kMissingFile:
      return "missing";
    case LoadState::kUntrusted:
      return "untrusted";
    case LoadState::kNotALibrary:
      return "not-a-library";
    case LoadState::kNoInformationExport:
      return "no-information-export";
    case LoadState::kAdapterLoadFailed:
      return "load-failed";
    case LoadState::kDuplicateName:
      return "duplicate-name";
    case LoadState::kQuarantined:
      return "quarantined";
  }
  return "unknown";
}

// The dash keeps an empty column visible. TAB is replaced after the general escaping, so one left
// over from that step cannot start a new column.
std::string Field(std::string_view text) {
  if (text.empty()) return "-";
  std::string field = EscapeControlCharacters(text);
  ReplaceAll(field, "\t", "\\t");
  return field;
}

}  // namespace

// State and detail are joined first and escaped as one field, so a TAB in the detail adds no sixth
// column.
std::string ProviderListingLine(const LoadOutcome& outcome) {
  std::string result(StateWord(outcome.state));
  if (!outcome.detail.empty()) result += ": " + outcome.detail;
  return Field(outcome.path) + "\t" + Field(outcome.generation) + "\t" +
         Field(outcome.provider_name) + "\t" + Field(outcome.provider_version) + "\t" +
         Field(result) + "\n";
}

std::string ProviderHintLine(const std::string& note) { return "# " + Field(note) + "\n"; }

std::string ProviderListing(const std::vector<std::string>& notes,
                            const std::vector<LoadOutcome>& outcomes) {
  std::string listing;
  for (const std::string& note : notes) listing += ProviderHintLine(note);
  for (const LoadOutcome& outcome : outcomes) listing += ProviderListingLine(outcome);
  return listing;
}

int ListProviders() {
  std::string listing;
  bool any_loaded = false;
  {
    platform::StandardOutputMute mute;
    SignWrapper registry;  // no log callback: this mode writes no log
    const ProviderIsolationSetting isolation =
        ReadProviderIsolationSetting(registry.WorkPath() + kSettingsFileName);
    const QuarantineRecord quarantines =
        QuarantineRecord::InFolder(isolation.quarantine_record_folder);
    // Loaded as the server loads them: a provider that crashes while it
    // loads then ends its host, not the listing.
    if (std::optional<ProviderHostSettings> hosts = ProviderHostsFor(isolation, quarantines)) {
      registry.SetProviderHosts(std::move(*hosts));
    }
    registry.SetDefaultParallelCalls(isolation.parallel_calls);
    registry.RefreshPlugins();
    std::vector<LoadOutcome> outcomes = registry.LoadOutcomes();
    for (LoadOutcome& outcome : outcomes) {
      if (outcome.state == LoadState::kLoaded &&
          quarantines.Holds(NormalizedLibraryPath(outcome.path))) {
        outcome.state = LoadState::kQuarantined;
      }
    }
    listing = ProviderListing(registry.ScanNotes(), outcomes);
    any_loaded = std::any_of(outcomes.begin(), outcomes.end(), [](const LoadOutcome& outcome) {
      return outcome.state == LoadState::kLoaded;
    });
  }  // the providers are unloaded while standard output is still muted
  PrintFormat("%s", listing.c_str());
  if (!any_loaded) PrintError("no provider loaded");
  return any_loaded ? 0 : 1;
}
