// Generation detection: which generation of the OES interface an opened
// provider library implements, and the adapter that serves each generation.
//
// The generations are tried in a fixed order, the first that fits deciding:
//   OESV4   the library exports "OESV4_GetProtocolVersion";
//   OESGJB  it exports all six GJB marks ("OES_GetSealInfoEx", "OES_VerifyEx",
//           "OES_RawSignData", "OES_GetSignCert", "OES_PrintCheck",
//           "OES_RegisterDoc");
//   OESV2   its version text (the third output of "OES_GetProviderInfo") is
//           "2", "2.0", "v2" or "V2";
//   OESV3   its version text is "3", "3.0", "v3" or "V3";
// and a library with any other version text (an empty one included) is OESV2
// when it exports "OES_GetSeal", OESV3 otherwise. The version text is asked
// for only when neither OESV4 nor OESGJB fits.
//
// Each generation has its adapter: OESV4 CRF_OESV4Plugin, OESGJB
// CRF_OESGJBPlugin, OESV2 CRF_OESV2Plugin, OESV3 CRF_OESAPIPlugin (one
// factory line each in generation_detection.cc).
//
// Stateless; runs on the thread that examines the library, one at a time.
#pragma once

#include <memory>
#include <string>

#include "library/sign_library.h"
#include "util/logging.h"

class CRF_OESPlugin;

enum class OesGeneration { kOESV4, kOESGJB, kOESV2, kOESV3 };

struct GenerationTraits {
  const char* name;      // "OESV4", ...
  const char* message;   // announces the generation, followed by the library path
  bool message_printed;  // the announcement also goes to standard output
  // The export the adapter learns the provider's name from; without it the
  // adapter cannot load the library.
  const char* information_export;
  // A new, empty adapter of the generation.
  std::unique_ptr<CRF_OESPlugin> (*create_adapter)();
};

const GenerationTraits& TraitsOf(OesGeneration generation);

// The generation of the loaded `library`. Sends the version query's traces
// (and its one standard-output line) to `log`, which may be null.
OesGeneration DetectGeneration(SignLibrary& library, LogCallback log);

// The version text of "OES_GetProviderInfo" by the two-call size query: a
// first call with every buffer absent learns the four lengths ("first begin",
// "first end" at level 2, "OES_GetProviderInfo first end" also on standard
// output); only when it returns 0 a second call fills buffers of length + 1
// zero bytes ("second begin", "second end"), whatever it returns. The text is
// the third output with its returned length, clamped to its buffer (the clamp
// is logged at level 1). "" when the export is missing or the first call
// fails, and also when it reports a length beyond kMaxOutputLength (logged at
// level 0 with the export's name and the length; no second call).
std::string ReadProviderVersionText(SignLibrary& library, LogCallback log);
