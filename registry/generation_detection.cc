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

// The version output of the information export: a negative first length is
// no text, without a line, and a second length clamped to the buffer is
// logged after the query's last trace.
class VersionSlot final : public oes_call::SizedSlot<VersionSlot> {
 public:
  explicit VersionSlot(std::string* version) : version_(version) {
    negative_length_line_ = false;
    clamp_line_ = false;
  }

 private:
  void Deliver(const oes_call::ProviderCall& call) override {
    if (reported_length() != *length()) {
      call.Log(1, oes_call::ClampedLengthLine(reported_length(), buffer_size_));
    }
    *version_ = Received();
  }

  std::string* version_;
};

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
  using namespace oes_call;
  const auto get_provider_info =
      reinterpret_cast<OES_GetProviderInfo_t>(library.Resolve(OES_GetProviderInfo_NAME));
  std::string version;
  // No adapter exists yet: no provider name, and no error text to ask for.
  const int32_t result =
      ProviderCall({.log = log, .provider_name = {}, .error_text = {}}, OES_GetProviderInfo_NAME)
          .NoErrorCall()
          .SecondUnchecked()
          .Printed(kEndTrace)
          .Query(get_provider_info, Unread(), Unread(), VersionSlot(&version), Unread());
  return result == 0 ? version : "";
}
