#include "isolation/provider_host.h"

#include <cstdlib>
#include <string>

#include "isolation/frame_reader.h"
#include "isolation/operation_codec.h"
#include "isolation/outgoing_frame.h"
#include "platform/crash_hook.h"
#include "platform/socket_transfer.h"

namespace {

int log_channel = -1;

// Log frames of the running operation, sent together with its reply: one
// write per operation instead of one per line keeps the channel cheap. They
// also go out when they grow large, when the provider ends the process
// (exit) and when it crashes (the crash hook's last words), so the lines
// before a fault still reach the server's log.
std::string pending_logs;
constexpr size_t kPendingLogBytes = 64 * 1024;

// Async-signal-safe: only sends bytes that are already there.
void WritePendingLastWords() {
  platform::SendLastWords(log_channel, pending_logs.data(), pending_logs.size());
}

void WritePending() {
  WritePendingLastWords();
  pending_logs.clear();
}

// The adapter's log callback: one log frame per line, cut to the longest
// text a log frame may carry (a provider's output quoted in a line can be
// far longer).
void QueueLogFrame(int level, std::string message) {
  if (message.size() > kMaxLogText) message.resize(kMaxLogText);
  OutgoingFrame frame(FrameKind::kLog, static_cast<uint32_t>(level));
  frame.PutBytes(message);
  pending_logs += frame.Bytes();
  if (pending_logs.size() >= kPendingLogBytes) WritePending();
}

// Sends `reply` with the log frames queued before it.
void SendReply(OutgoingFrame& reply) {
  reply.Send(log_channel, platform::Deadline::Never(), pending_logs);
  pending_logs.clear();
}

template <typename Function>
bool Serve(Function function, CRF_OESPlugin& adapter, FrameReader& reader, OutgoingFrame& reply) {
  using Codec = decltype(operation_codec::CodecOf(function));
  typename Codec::Storage storage;
  if (!Codec::GetRequest(reader, storage) || !reader.FrameFinished()) return false;
  const auto result = Codec::Call(adapter, function, storage);
  Codec::PutReply(reply, storage);
  WireValue<std::decay_t<decltype(result)>>::Put(reply, result);
  // Now: the reply refers to large outputs in `storage` instead of copying them.
  SendReply(reply);
  return true;
}

// Reads the arguments of `operation`, calls the adapter and sends the reply.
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

std::unique_ptr<CRF_OESPlugin> Load(const ProviderOpener& open, FrameReader& reader,
                                    OutgoingFrame& reply) {
  ProviderLoadRequest request;
  if (!WireValue<ProviderLoadRequest>::Get(reader, &request) || !reader.FrameFinished()) {
    return nullptr;
  }
  ProviderLoadReport report;
  std::unique_ptr<CRF_OESPlugin> adapter = open(request, &QueueLogFrame, &report);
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
  SendReply(reply);
  return adapter;
}

}  // namespace

int ServeProvider(int channel, const ProviderOpener& open) {
  log_channel = channel;
  platform::SetCrashLastWords(&WritePendingLastWords);
  std::atexit(&WritePending);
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
  }
  // The server waits for the lines of the unload before the host ends.
  if (adapter != nullptr) adapter->Unload();
  WritePending();
  return status;
}
