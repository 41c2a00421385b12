// The host's side: serves one provider's adapter over the channel the server
// created, until the server closes it.
//
// The first request must be kLoad: the host lets `open` open the library and
// load it (logging through the channel), and reports the outcome. Every later
// request names an adapter operation; the host reads its arguments, calls its
// adapter and replies with the call's number (isolation/wire_format.h). The
// calls run on as many threads as the load request's parallel_calls (0 counts
// as 1, at most 64), which take turns reading the next request: with one,
// the provider sees one call at a time in the order they came. When a call
// fails and the request carries an error question, the same thread asks
// GetErrMessage right after it and the text goes with the reply.
//
// Log lines of the adapter become log frames of the call they belong to
// that go out with its reply, ahead of it (earlier when they pile up, when
// the provider ends the process, and when it crashes: then the crashing
// thread's lines, unless another thread is sending), so the server writes
// them in order before it takes the reply. Lines of the unload carry kNoCall.
//
// ServeProvider keeps no state beyond its own run, so a test may run it on a
// thread, several times one after another (tests/remote_adapter_test_support.h).
#pragma once

#include <functional>
#include <memory>

#include "adapters/crf_oes_plugin.h"
#include "isolation/provider_load.h"
#include "util/logging.h"

// Opens and loads the library of `request`, sending its log lines to `log`,
// and fills the outcome fields of `*report` (not the texts). Returns the
// adapter (also one whose Load failed), or null when none was made.
using ProviderOpener = std::function<std::unique_ptr<CRF_OESPlugin>(
    const ProviderLoadRequest& request, LogCallback log, ProviderLoadReport* report)>;

// Serves until the server ends its side of the channel (status 0) or breaks
// the protocol (status 2). The adapter is then unloaded, and the log lines it
// writes meanwhile are sent before returning.
int ServeProvider(int channel, const ProviderOpener& open);
