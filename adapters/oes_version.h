// Generation codes of the adapters (CRF_OESPlugin::OESVersion). GetOESInfo
// publishes them as numbers and OpenSession asks only the V4 and V2 adapters
// for a session, so the values are part of what clients see.
#pragma once

#include <cstdint>

namespace oes_version {

constexpr int32_t kNone = 0;  // CRF_DefaultPlugin: no provider behind it
constexpr int32_t kV2 = 2;    // "OES_..." exports with the version text 2
constexpr int32_t kAPI = 3;   // "OES_..." exports of the OESAPI flavour
constexpr int32_t kV4 = 4;    // "OESV4_..." exports
constexpr int32_t kGJB = 5;   // "OES_..." exports of the OESGJB flavour

}  // namespace oes_version
