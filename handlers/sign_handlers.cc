// Signing and digests: Sign, RawSign, the provider's signing time and
// methods, one-call and incremental digests, and unpacking a signature value.
#include "handlers/handler_support.h"
#include "handlers/handlers.h"
#include "util/text_utils.h"

namespace {

// Sign and RawSign: five request members in, one signature value out, sent
// in every outcome. The extra parameters are filled by no RPC method.
using SignOperation = int32_t (CRF_OESPlugin::*)(int32_t, const SignRequest&, std::string*);

void AnswerSign(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply,
                const char* name, SignOperation sign) {
  HandlerCall call(registry, request, reply, {.name = name});
  SignRequest sign_request;
  sign_request.SignTime = ReadStream(request, "SignTime");
  sign_request.DigestData = ReadStream(request, "DigestData");
  sign_request.SealID = ReadStream(request, "SealID");
  sign_request.DocProperty = ReadStream(request, "DocProperty");
  sign_request.SignMethod = ReadStream(request, "SignMethod");
  std::string signature;
  call.Run([&](CRF_OESPlugin& adapter) {
    return (adapter.*sign)(call.session(), sign_request, &signature);
  });
  call.AddStatus();
  call.AddStream("SignatureValue", signature);
}

// The provider's signing time and methods: the session in, one text out
// (ending at its first zero byte), sent in every outcome.
using TextQuery = int32_t (CRF_OESPlugin::*)(int32_t, std::string*);

void AnswerTextQuery(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply,
                     const MethodRules& rules, TextQuery query, std::string_view key) {
  HandlerCall call(registry, request, reply, rules);
  std::string text;
  call.Run([&](CRF_OESPlugin& adapter) { return (adapter.*query)(call.session(), &text); });
  call.AddStatus();
  call.AddText(key, text);
}

// The digest handles are read only once an adapter was found, each logged.
int32_t ReadDigestHandle(const IRPCParams& request, const char* key) {
  return ReadLoggedNumber(request, key, "pHandle: %ld");
}

std::string HandleText(int32_t handle) { return FormatString("%ld", static_cast<long>(handle)); }

}  // namespace

void HandleSign(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  AnswerSign(registry, request, reply, "Sign", &CRF_OESPlugin::Sign);
}

void HandleRawSign(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  AnswerSign(registry, request, reply, "RawSign", &CRF_OESPlugin::RawSign);
}

void HandleGetSignDateTime(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  AnswerTextQuery(registry, request, reply,
                  {.name = "GetSignDateTime", .line = MethodRules::Line::kBegin},
                  &CRF_OESPlugin::GetSignDateTime, "SignTime");
  PrintMethodLine("GetSignDateTime", "End");
}

void HandleGetSignMethod(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  AnswerTextQuery(registry, request, reply, {.name = "GetSignMethod"},
                  &CRF_OESPlugin::GetSignMethod, "SignMethod");
}

void HandleGetDigestMethod(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  AnswerTextQuery(registry, request, reply, {.name = "GetDigestMethod"},
                  &CRF_OESPlugin::GetDigestMethod, "DigestMethod");
}

void HandleDigest(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "Digest"});
  const std::string method = ReadStream(request, "DigestMethod");
  const std::string_view data = ReadStreamBytes(request, "DigestData");
  std::string digest;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.Digest(call.session(), data, method, &digest);
  });
  call.AddStatus();
  call.AddStream("DigestValue", digest);
}

// Session 1 (no provider session) starts a digest outside any session.
void HandleDegist_Init(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "Degist_Init"});
  if (call.session() == 1) call.set_session(0);
  const std::string method = ReadStream(request, "DigestMethod");
  int32_t handle_i = 0, handle = 0;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.DigestInit(call.session(), Bytes(method), Length(method), &handle_i, &handle);
  });
  call.AddStatus();
  call.AddText("DigestHandle", HandleText(handle));
  call.AddText("DigestHandle_I", HandleText(handle_i));
}

// DigestMethod is part of the request but the provider does not take it here.
void HandleDegist_Update(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "Degist_Update"});
  const std::string_view data = ReadStreamBytes(request, "DigestData");
  call.Run([&](CRF_OESPlugin& adapter) {
    const int32_t handle = ReadDigestHandle(request, "DigestHandle");
    const int32_t handle_i = ReadDigestHandle(request, "DigestHandle_I");
    return adapter.DigestUpdate(call.session(), handle_i, handle, Bytes(data), Length(data));
  });
  call.AddStatus();
}

void HandleDegist_Final(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "Degist_Final"});
  OwnedBuffer digest;
  int digest_length = 0;
  call.Run([&](CRF_OESPlugin& adapter) {
    const int32_t handle = ReadDigestHandle(request, "DigestHandle");
    const int32_t handle_i = ReadDigestHandle(request, "DigestHandle_I");
    return adapter.DigestFinal(call.session(), handle_i, handle, &digest, &digest_length);
  });
  if (call.Succeeded()) call.AddStream("DigestValue", CopyOwnedBuffer(digest, digest_length));
  call.AddStatus();
}

void HandleGetRawSignInfo(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetRawSignInfo"});
  const std::string sign_value = ReadStream(request, "SignValue");
  SignatureInfo info;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.GetRawSignInfo(call.session(), sign_value, &info);
  });
  if (call.Succeeded()) call.AddInfoFields(info, kSignatureInfoFields);
  call.AddStatus();
}
