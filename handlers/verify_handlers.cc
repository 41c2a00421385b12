// Verification, signature details and certificates.
#include "handlers/handler_support.h"
#include "handlers/handlers.h"

void HandleVerify(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "Verify", .line = MethodRules::Line::kNone});
  VerifyRequest verify_request;
  verify_request.VerifyOnline = ReadInt(request, "VerifyOnline") != 0;
  verify_request.SignTime = ReadStream(request, "SignTime");
  verify_request.DigestData = ReadStream(request, "DigestData");
  verify_request.SealData = ReadStream(request, "SealData");
  verify_request.DocProperty = ReadStream(request, "DocProperty");
  verify_request.SignMethod = ReadStream(request, "SignMethod");
  verify_request.SignatureValue = ReadStream(request, "SignatureValue");
  call.Run([&](CRF_OESPlugin& adapter) { return adapter.Verify(call.session(), verify_request); });
  call.AddStatus();
}

void HandleGetSignInfo(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetSignInfo"});
  const std::string signature = ReadStream(request, "SignatureValue");
  SignatureInfo info;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.GetSignInfo(call.session(), signature, &info);
  });
  if (call.Succeeded()) {
    call.AddInfoFields(info, kSealInfoFields);
    call.AddInfoFields(info, kSignatureInfoFields);
  }
  call.AddStatus();
}

// The picture is taken only after success; the picture keys are replied in
// every outcome.
void HandleGetSignImage(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetSignImage"});
  const int32_t render_flag = ReadInt(request, "RegFlag");
  const std::string signature = ReadStream(request, "SignatureValue");
  const std::string render_params = ReadStream(request, "ExtendParam");
  SealImage image;
  call.Run([&](CRF_OESPlugin& adapter) {
    OwnedBuffer picture, type;
    int picture_length = 0, type_length = 0;
    int32_t width = 0, height = 0;
    const int32_t code =
        adapter.GetSignImage(call.session(), Bytes(signature), Length(signature),
                             BytesOrAbsent(render_params), Length(render_params), render_flag,
                             &picture, &picture_length, &type, &type_length, &width, &height);
    if (IsSuccessStatus(code)) {
      image.SealPictureData = CopyOwnedBuffer(picture, picture_length);
      image.SealPictureType = CopyOwnedBuffer(type, type_length);
      image.SealPictureWidth = width;
      image.SealPictureHeight = height;
    }
    return code;
  });
  call.AddStatus();
  call.AddSealImage(image);
}

// A failure's message also goes to the log.
void HandleGetCertList(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetCertList", .log_failure_message = true});
  std::vector<std::string> certs;
  call.Run([&](CRF_OESPlugin& adapter) { return adapter.GetCertList(call.session(), &certs); });
  call.AddStatus();
  call.AddTextList(certs);
}

void HandleGetCert(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetCert"});
  const std::string cert_id = ReadText(request, "CertID");
  std::string cert;
  call.Run([&](CRF_OESPlugin& adapter) { return adapter.GetCert(call.session(), cert_id, &cert); });
  call.AddStatus();
  call.AddStream("SignCert", cert);
}

// The message of a failure is asked under the provider function's name and
// logged.
void HandleVerifyCertChains(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "VerifyCertChains",
                    .error_function = "OESV4_VerifyCertChains",
                    .log_failure_message = true});
  const bool verify_online = ReadBool(request, "VerifyOnline");
  const std::string sign_cert = ReadStream(request, "SignCert");
  const std::string sign_time = ReadText(request, "SignTime");
  std::string auth_cert;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.VerifyCertChains(call.session(), sign_cert, sign_time, verify_online,
                                    &auth_cert);
  });
  call.AddStatus();
  call.AddStream("AuthCert", auth_cert);
}

void HandleVerifyCertCRL(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "VerifyCertCRL",
                    .error_function = "OESV4_VerifyCertCRL",
                    .log_failure_message = true});
  const std::string sign_cert = ReadStream(request, "SignCert");
  const std::string sign_time = ReadText(request, "SignTime");
  std::string auth_cert, last_update, next_update;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.VerifyCertCRL(call.session(), sign_cert, sign_time, &auth_cert, &last_update,
                                 &next_update);
  });
  call.AddStatus();
  call.AddStream("AuthCert", auth_cert);
  call.AddText("LastUpdate", last_update);
  call.AddText("NextUpdate", next_update);
}
