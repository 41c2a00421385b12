// Time stamps and the provider's extension parameters. Every member read here
// is a stream and every result a byte string sent whole.
#include "handlers/handler_support.h"
#include "handlers/handlers.h"

// Only the "Begin" line: there is no closing line.
void HandleGetTimeStamp(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "GetTimeStamp", .line = MethodRules::Line::kBegin});
  const std::string digest = ReadStream(request, "DigestData");
  std::string time_stamp;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.GetTimeStamp(call.session(), digest, &time_stamp);
  });
  call.AddStatus();
  call.AddStream("TimeStampValue", time_stamp);
}

void HandleGetTimeStampInfo(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetTimeStampInfo"});
  const std::string time_stamp = ReadStream(request, "TimeStampValue");
  std::string digest, sign_time, sign_cert;
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.GetTimeStampInfo(call.session(), time_stamp, &digest, &sign_time, &sign_cert);
  });
  call.AddStatus();
  call.AddStream("DigestData", digest);
  call.AddStream("SignTime", sign_time);
  call.AddStream("SignCert", sign_cert);
}

void HandleVerifyTimeStamp(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "VerifyTimeStamp"});
  const std::string digest = ReadStream(request, "DigestData");
  const std::string time_stamp = ReadStream(request, "TimeStampValue");
  call.Run([&](CRF_OESPlugin& adapter) {
    return adapter.VerifyTimeStamp(call.session(), digest, time_stamp);
  });
  call.AddStatus();
}

// The provider's list of names is passed on as the one byte string it is.
void HandleGetParamNameList(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "GetParamNameList"});
  std::string names;
  call.Run(
      [&](CRF_OESPlugin& adapter) { return adapter.GetParamNameList(call.session(), &names); });
  call.AddStatus();
  call.AddStream("ExtendParam", names);
}

// Only the "Begin" line: there is no closing line.
void HandleSetExtendParam(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "SetExtendParam", .line = MethodRules::Line::kBegin});
  const std::string name = ReadStream(request, "ExtendParam");
  const std::string value = ReadStream(request, "ExtendParamValue");
  call.Run(
      [&](CRF_OESPlugin& adapter) { return adapter.SetExtendParam(call.session(), name, value); });
  call.AddStatus();
}
