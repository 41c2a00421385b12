// CRF_DefaultPlugin: the adapter the registry hands out for a provider name
// it does not hold. It has no library and supports nothing: every provider
// operation answers kNotSupported at once, logs nothing and leaves its outputs
// as they were, so a request naming an unknown provider gets that status with
// an empty message. Like every adapter it is used by one request at a time.
#pragma once

#include "adapters/crf_oes_plugin.h"

class CRF_DefaultPlugin final : public CRF_OESPlugin {
 public:
  CRF_DefaultPlugin();

#include "adapters/adapter_overrides.inc"
};
