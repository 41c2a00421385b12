// Seal queries: the seal lists, one seal, its image, its descriptive fields,
// and cancelling a seal.
#include "handlers/handler_support.h"
#include "handlers/handlers.h"

// The lists answer an unknown provider name without a log line.
void HandleGetSealList(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetSealList", .log_missing_adapter = false});
  std::vector<std::string> seals;
  call.Run([&](CRF_OESPlugin& adapter) { return adapter.GetSealList(call.session(), &seals); });
  call.AddStatus();
  call.AddTextList(seals);
}

void HandleGetUserSealList(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "GetUserSealList", .log_missing_adapter = false});
  const std::string user = ReadText(request, "UserID");
  std::vector<std::string> seals;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.GetUserSealList(call.session(), user, &seals);
  });
  call.AddStatus();
  call.AddTextList(seals);
}

void HandleGetSeal(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetSeal"});
  const std::string seal_id = ReadStream(request, "SealID");
  std::string seal_data;
  call.Run(
      [&](CRF_OESPlugin& adapter) { return adapter.GetSeal(call.session(), seal_id, &seal_data); });
  call.AddStatus();
  call.AddStream("SealData", seal_data);
}

// Asks by identifier unless only seal data is given; the picture keys are
// replied in every outcome.
void HandleGetSealImage(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "GetSealImage", .session = MethodRules::Session::kQuiet});
  const int32_t render_flag = ReadInt(request, "RegFlag");
  const std::string seal_id = ReadStream(request, "SealID");
  const std::string seal_data = ReadStream(request, "SealData");
  const std::string render_params = ReadStream(request, "ExtendParam");
  SealImage image;
  call.Run([&](CRF_OESPlugin& adapter) {
    if (!seal_id.empty() || seal_data.empty()) {
      return adapter.GetSealImageById(call.session(), seal_id, render_flag, &image);
    }
    OwnedBuffer picture, type;
    int picture_length = 0, type_length = 0;
    const int32_t code = adapter.GetSealImage(
        call.session(), Bytes(seal_data), Length(seal_data), BytesOrAbsent(render_params),
        Length(render_params), render_flag, &picture, &picture_length, &type, &type_length,
        &image.SealPictureWidth, &image.SealPictureHeight);
    // Taken whatever the code: a failing provider leaves no buffers behind.
    image.SealPictureData = CopyOwnedBuffer(picture, picture_length);
    image.SealPictureType = CopyOwnedBuffer(type, type_length);
    return code;
  });
  call.AddStatus();
  call.AddSealImage(image);
}

void HandleGetSealInfo(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetSealInfo"});
  const std::string seal_id = ReadText(request, "SealID");
  const std::string seal_data = ReadStream(request, "SealData");
  const std::string signature = ReadStream(request, "SignatureValue");
  SignatureInfo info;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.GetSealInfo(call.session(), signature, seal_data, seal_id, &info);
  });
  if (call.Succeeded()) call.AddInfoFields(info, kSealInfoFields);
  call.AddStatus();
}

void HandleCancelSeal(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "CancelSeal"});
  const std::string signature = ReadStream(request, "SignatureValue");
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.CancelSeal(call.session(), Bytes(signature), Length(signature));
  });
  call.AddStatus();
}
