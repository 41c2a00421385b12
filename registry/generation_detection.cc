/*
 * Finds out which OES generation a loaded library implements and maps each generation to its names
 * and adapter factory. Detection looks at exported symbols first and calls into the provider only
 * when those do not decide, reading its version text with a size query and a fetch. The lengths a
 * provider reports are checked before they size a buffer or cut the text.
 */
#include "registry/generation_detection.h"

#include <oes_provider.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "adapters/oesapi_plugin.h"
#include "adapters/oesgjb_plugin.h"
#include "adapters/oesv2_plugin.h"
#include "adapters/oesv4_plugin.h"
#include "library/provider_call.h"
#include "util/console.h"
#include "util/text_utils.h"

namespace {

// Each instantiation is a plain function, so its address fits the create_adapter pointer and can
// stand in a constexpr table.
template <class Adapter>
std::unique_ptr<CRF_OESPlugin> Create() {
  return std::make_unique<Adapter>();
}

// One row per OesGeneration, in the enum's order.
constexpr std::array<GenerationTraits, 4> kGenerations = {{
    {"OESV4", "The OESPlugin is OESV4: ", false, OESV4_GetProviderInfo_NAME,
     &Create<CRF_OESV4Plugin>},
    {"OESGJB", "The OESPlugin is OESGJB: ", false, OES_GetProviderInfo_NAME,
     &Create<CRF_OESGJBPlugin>},
    {"OESV2", "The OESPlugin is OESV2: ", true, OES_GetProviderInfo_NAME, &Create<CRF_OESV2Plugin>},
    {"OESV3", "The OESPlugin is OESV3 : ", true, OES_GetProviderInfo_NAME,
     &Create<CRF_OESAPIPlugin>},
}};

constexpr std::array<const char*, 6> kGjbMarks = {
    OESGJB_GetSealInfoEx_NAME, OESGJB_VerifyEx_NAME,   OESGJB_RawSignData_NAME,
    OESGJB_GetSignCert_NAME,   OESGJB_PrintCheck_NAME, OES_RegisterDoc_NAME,
};

// Whole texts are compared, with no trimming or parsing: "2.1" or "3.0 " matches neither list and
// is left to the OES_GetSeal test.
constexpr std::array<std::string_view, 4> kV2VersionTexts = {"2", "2.0", "v2", "V2"};
constexpr std::array<std::string_view, 4> kV3VersionTexts = {"3", "3.0", "v3", "V3"};

bool IsOneOf(const std::string& text, const std::array<std::string_view, 4>& texts) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

void Log(LogCallback log, int level, std::string text) {
  if (log != nullptr) log(level, std::move(text));
}

// Zero bytes for an output of `length` bytes (not negative) and a spare one,
// so the buffer stays zero-terminated.
std::string BufferFor(int length) { return std::string(static_cast<size_t>(length) + 1, '\0'); }

}  // namespace

const GenerationTraits& TraitsOf(OesGeneration generation) {
  // The enum value is the row index, so kOESV2, with value 2, picks the third row. A new or moved
  // enumerator needs the same change in kGenerations.
  return kGenerations[static_cast<size_t>(generation)];
}

OesGeneration DetectGeneration(SignLibrary& library, LogCallback log) {
  if (library.Resolve(OESV4_GetProtocolVersion_NAME) != nullptr) return OesGeneration::kOESV4;
  // One missing mark is enough to rule OESGJB out; a library with five of the six goes on to the
  // version text.
  if (std::all_of(kGjbMarks.begin(), kGjbMarks.end(),
                  [&library](const char* name) { return library.Resolve(name) != nullptr; })) {
    return OesGeneration::kOESGJB;
  }
  const std::string version = ReadProviderVersionText(library, log);
  if (IsOneOf(version, kV2VersionTexts)) return OesGeneration::kOESV2;
  if (IsOneOf(version, kV3VersionTexts)) return OesGeneration::kOESV3;
  return library.Resolve(OES_GetSeal_NAME) != nullptr ? OesGeneration::kOESV2
                                                      : OesGeneration::kOESV3;
}

std::string ReadProviderVersionText(SignLibrary& library, LogCallback log) {
  const auto get_provider_info =
      reinterpret_cast<OES_GetProviderInfo_t>(library.Resolve(OES_GetProviderInfo_NAME));
  if (get_provider_info == nullptr) return "";

  std::array<int, 4> lengths = {0, 0, 0, 0};  // name, company, version, extension
  Log(log, 2, "OES_GetProviderInfo first begin");
  const int first = get_provider_info(nullptr, &lengths[0], nullptr, &lengths[1], nullptr,
                                      &lengths[2], nullptr, &lengths[3]);
  Log(log, 2, "OES_GetProviderInfo first end");
  PrintLine("OES_GetProviderInfo first end");
  if (first != 0) return "";
  // All four lengths are checked, not just the version's, because a buffer is allocated for each
  // of them.
  for (const int length : lengths) {
    if (length > kMaxOutputLength) {
      Log(log, 0, oes_call::OversizedOutputLine(OES_GetProviderInfo_NAME, length));
      return "";
    }
  }

  std::array<std::string, 4> buffers;
  for (size_t i = 0; i < buffers.size(); ++i) {
    // The provider is told the length without the spare byte: for 3 it gets a buffer of 4 bytes
    // and the length 3. A reported -5 becomes 0 with a buffer of one byte.
    lengths[i] = std::max(lengths[i], 0);  // a negative length is no text
    buffers[i] = BufferFor(lengths[i]);
  }
  // The pointers stay good only while the strings are not resized, so `version` is cut after the
  // second call.
  auto bytes = [&buffers](size_t i) { return reinterpret_cast<unsigned char*>(buffers[i].data()); };
  Log(log, 2, "OES_GetProviderInfo second begin");
  // The second result says nothing the version text needs.
  get_provider_info(bytes(0), &lengths[0], bytes(1), &lengths[1], bytes(2), &lengths[2], bytes(3),
                    &lengths[3]);
  Log(log, 2, "OES_GetProviderInfo second end");

  std::string& version = buffers[2];
  const int reported = lengths[2];
  // The provider may have changed the length in the second call, so it is checked again. With a
  // 4-byte buffer, a reported 9 is cut to 4 and a reported -1 gives an empty text.
  if (reported < 0 || static_cast<size_t>(reported) > version.size()) {
    Log(log, 1,
        FormatString("provider reported the length %d for a buffer of %zu bytes; clamped", reported,
                     version.size()));
  }
  version.resize(std::min(static_cast<size_t>(std::max(reported, 0)), version.size()));
  return version;
}
