#include "isolation/provider_host.h"

#include <mutex>
#include <string>

#include "isolation/frame_reader.h"
#include "isolation/operation_codec.h"
#include "isolation/outgoing_frame.h"

namespace {

int log_channel = -1;

// The adapter's log callback: one log frame per line, sent at once.
void SendLogFrame(int level, std::string message) {
  static std::mutex sending;
  const std::lock_guard<std::mutex> lock(sending);
  OutgoingFrame frame(FrameKind::kLog, static_cast<uint32_t>(level));
  frame.PutBytes(message);
  frame.Send(log_channel, platform::Deadline::Never());
}

template <typename Function>
bool Serve(Function function, CRF_OESPlugin& adapter, FrameReader& reader, OutgoingFrame& reply) {
  using Codec = decltype(operation_codec::CodecOf(function));
  typename Codec::Storage storage;
  if (!Codec::GetRequest(reader, storage) || !reader.FrameFinished()) return false;
  const auto result = Codec::Call(adapter, function, storage);
  Codec::PutReply(reply, storage);
  WireValue<std::decay_t<decltype(result)>>::Put(reply, result);
  return true;
}

// Reads the arguments of `operation`, calls the adapter and writes the reply.
// False when the request is broken or names no operation.
bool ServeOperation(Operation operation, CRF_OESPlugin& adapter, FrameReader& reader,
                    OutgoingFrame& reply) {
  switch (operation) {
#define TVR_SERVE_OPERATION(result, name, parameters, arguments) \
  case Operation::name:                                          \
    return Serve(&CRF_OESPlugin::name, adapter, reader, reply);
    CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_SERVE_OPERATION)
    CRF_OES_PLUGIN_OPERATIONS(TVR_SERVE_OPERATION)
    REMOTE_EXTRA_OPERATIONS(TVR_SERVE_OPERATION)
#undef TVR_SERVE_OPERATION
    default:
      return false;
  }
}

std::unique_ptr<CRF_OESPlugin> Load(ProviderOpener open, FrameReader& reader,
                                    OutgoingFrame& reply) {
  ProviderLoadRequest request;
  if (!WireValue<ProviderLoadRequest>::Get(reader, &request) || !reader.FrameFinished()) {
    return nullptr;
  }
  ProviderLoadReport report;
  std::unique_ptr<CRF_OESPlugin> adapter = open(request, &SendLogFrame, &report);
  if (adapter != nullptr) {
    report.oes_version = adapter->OESVersion();
    report.oes_name = adapter->OESName();
    report.provider_version = adapter->ProviderVersion();
    report.company = adapter->Company();
    report.provider_extension = adapter->ProviderExtension();
    report.description = adapter->Description();
    report.website = adapter->Website();
  }
  WireValue<ProviderLoadReport>::Put(reply, report);
  return adapter;
}

}  // namespace

int ServeProvider(int channel, ProviderOpener open) {
  log_channel = channel;
  FrameReader reader(channel);
  std::unique_ptr<CRF_OESPlugin> adapter;
  int status = 0;
  for (;;) {
    FrameHeader header{};
    if (!reader.ReadHeader(&header)) {
      status = reader.result() == platform::TransferResult::kClosed ? 0 : 2;
      break;
    }
    if (header.kind != FrameKind::kRequest) {
      status = 2;
      break;
    }
    const auto operation = static_cast<Operation>(header.code);
    OutgoingFrame reply(FrameKind::kReply, header.code);
    if (operation == Operation::kLoad && adapter == nullptr) {
      adapter = Load(open, reader, reply);
      if (!reader.ok()) {
        status = 2;
        break;
      }
    } else if (adapter == nullptr || !ServeOperation(operation, *adapter, reader, reply)) {
      status = 2;
      break;
    }
    if (reply.Send(channel, platform::Deadline::Never()) != platform::TransferResult::kDone) break;
  }
  if (adapter != nullptr) adapter->Unload();
  return status;
}
