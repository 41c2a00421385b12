// CRF_DefaultPlugin: the adapter the registry hands out for a provider name
// it does not hold. It has no library and supports nothing: every provider
// operation keeps the shared "not supported" answer (CRF_OESPlugin), which
// logs nothing and leaves its outputs as they were, and GetErrMessage gives
// an empty text, so a request naming an unknown provider gets kNotSupported
// with an empty message. It keeps no state of its own, so overlapping calls
// would be harmless; the registry gates it like every adapter all the same.
#pragma once

#include <memory>

#include "adapters/crf_oes_plugin.h"

class CRF_DefaultPlugin final : public CRF_OESPlugin {
 public:
  CRF_DefaultPlugin();

  // Never keeps a library: one handed over is released.
  bool Load(std::unique_ptr<SignLibrary> library) override;
  void Unload() override;
};
