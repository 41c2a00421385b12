// Where and how provider host processes run, from the isolation settings:
// the host program installed beside the server's executable, the call
// time-out and the memory watch. Shared by the server and by
// --list-providers, so both load providers the same way.
#pragma once

#include <optional>

#include "isolation/remote_plugin.h"
#include "util/provider_isolation_setting.h"

// The settings file, in the program folder.
inline constexpr char kSettingsFileName[] = "TvRUVUrazar.conf";

// Nothing when the settings keep providers inside the server.
std::optional<ProviderHostSettings> ProviderHostsFor(const ProviderIsolationSetting& isolation,
                                                     const QuarantineRecord& quarantine_record);
