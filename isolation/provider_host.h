// The host's side: serves one provider's adapter over the channel the server
// created, until the server closes it.
//
// The first request must be kLoad: the host lets `open` open the library and
// load it (logging through the channel), and reports the outcome. Every later
// request names an adapter operation; the host reads its arguments, calls its
// adapter and replies. Log lines of the adapter become log frames that go
// out with the reply, ahead of it (earlier when they pile up, and when the
// provider ends or crashes the process), so the server writes them in order
// before it takes the reply.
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
