// --list-providers: finds, checks and loads the provider libraries exactly as
// the server does (the plugin registry's own scan and loading pass, scan on,
// OESV2_HOME and OES_HOME as set, each provider in a host process when the
// settings file says so), serves nothing, and prints what became of each
// library, so an administrator need not read the log. Runs on the process
// entry's thread, alone.
#pragma once

#include <string>
#include <vector>

#include "registry/load_outcome.h"

// One listing line, ended: five fields separated by TAB, namely the path,
// the generation, the provider's name, its version and the outcome
// ("loaded", or the reason's word with ": " and the detail when there is
// one). An empty field is written "-"; control characters inside a field
// are written escaped (TAB as "\t"), so a field never splits a line.
std::string ProviderListingLine(const LoadOutcome& outcome);

// The hint line for a scan note: "# " and the note, ended.
std::string ProviderHintLine(const std::string& note);

// The whole listing: the hints of the scan, then one line per outcome in the
// order given.
std::string ProviderListing(const std::vector<std::string>& notes,
                            const std::vector<LoadOutcome>& outcomes);

// Runs the registry's scan and loading pass with standard output muted (the
// registry's and the providers' progress lines are dropped; nothing is
// logged), unloads every provider again, then prints the listing to
// standard output. Returns the exit status: 0 when at least one provider
// loaded, otherwise 1, after saying so on standard error.
int ListProviders();
