// Opening one trusted provider library and letting the adapter of its
// generation load it: the part of examining a library that runs the
// provider's code, and so runs in the provider's host process when providers
// are isolated, and in the server otherwise.
#pragma once

#include <memory>

#include "adapters/crf_oes_plugin.h"
#include "isolation/provider_load.h"
#include "util/logging.h"

// Opens request.resolved_path (logging each untrusted companion library left
// out, and "Load failed,Because: " when it does not open), detects its
// generation and announces it, then lets a new adapter of that generation
// load it with `log` and request.oes_path. Fills the outcome fields of
// `*report`; returns the adapter, whether or not its Load succeeded, or null
// when the library did not open.
std::unique_ptr<CRF_OESPlugin> OpenProvider(const ProviderLoadRequest& request, LogCallback log,
                                            ProviderLoadReport* report);
