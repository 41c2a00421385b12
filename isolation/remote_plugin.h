// CRF_RemotePlugin: the adapter the server keeps for a provider that runs in
// a host process of its own (isolation/provider_host.h). Every operation is
// forwarded to the host's real adapter with its arguments and answered with
// the host's results, so handlers cannot tell it from an in-process adapter;
// the host's log lines reach the log in order. The overrides are made from
// the one operation list.
//
// When the host dies (signal, exit, abort), breaks the protocol, does not
// answer a call within the call time-out or holds more memory than the
// settings' limit (then it is killed), every call in flight to it answers
// kProviderHostFailed (bool operations false), and an ERROR line for each
// names the provider, what happened and that call's operation;
// GetErrMessage of that code gives the same text. The host's ending counts
// once towards quarantine, however many calls it failed. The next call
// starts a new host, which loads the library again (the provider's sessions
// are gone). A provider whose host ended 3 times within 60 s is quarantined:
// its host is not started again, and every call fails, until the registry
// replaces the adapter after the library file has changed; the quarantine is
// written down in the settings' record.
//
// A handler's error question (adapters/error_question.h) goes with the
// first operation with a status result it calls, so the host asks the
// provider's error text right after a failure, and the handler's
// GetErrMessage that follows is answered from the reply.
//
// Threads: safe for any number of threads calling at once. Their calls are
// in flight together on the one channel (isolation/host_connection.h), and
// the host runs as many side by side as the provider's parallel_calls let
// it; several calls that find the host ended start one new host. Unload (and
// destruction) waits for the calls in flight. Quarantined() and
// LibraryChanged() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/crf_oes_plugin.h"
#include "adapters/error_question.h"
#include "isolation/host_connection.h"
#include "isolation/operation_codec.h"
#include "isolation/provider_load.h"
#include "isolation/quarantine_record.h"
#include "isolation/request_room.h"

// The status of a call whose provider host failed (0x0EEEEEF0).
constexpr int32_t kProviderHostFailed = 0x0EEEEEF0;

struct ProviderHostSettings {
  std::string program;  // the host executable
  std::chrono::milliseconds call_timeout{60'000};
  QuarantineRecord quarantine_record;             // where quarantines are written down
  std::shared_ptr<HostMemoryWatch> memory_watch;  // null: hosts may use any memory
  // How a host is started; empty: `program` as a child process. Tests run
  // the host on a thread instead (tests/remote_adapter_test_support.h).
  HostStarter start_host;
};

class CRF_RemotePlugin : public CRF_OESPlugin {
 public:
  // Starts a host and lets it load the library of `request`, with the host's
  // log lines sent to `log`. Fills `*report`; returns the adapter when the
  // library opened (whether or not its Load succeeded: see report->loaded).
  // Null when it did not, or when no host could be started or the host failed
  // while loading ("Load failed,Because: " and report->open_error say why).
  static std::unique_ptr<CRF_RemotePlugin> Open(const ProviderHostSettings& settings,
                                                const ProviderLoadRequest& request, LogCallback log,
                                                ProviderLoadReport* report);
  // Ends the host as Unload does.
  ~CRF_RemotePlugin() override { Unload(); }

  // The host loaded the library; this adapter never takes one.
  bool Load(std::unique_ptr<SignLibrary>) override { return false; }
  // Ends the host, which unloads its provider; the lines the provider's
  // adapter logs meanwhile reach the log as if it ran here.
  void Unload() override;

#define TVR_FORWARDED_OPERATION(result, name, parameters, arguments)                        \
  result name parameters override {                                                         \
    return Forward<Operation::name>(&CRF_OESPlugin::name, std::forward_as_tuple arguments); \
  }
  CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_FORWARDED_OPERATION)
  CRF_OES_PLUGIN_OPERATIONS(TVR_FORWARDED_OPERATION)
  REMOTE_EXTRA_OPERATIONS(TVR_FORWARDED_OPERATION)
#undef TVR_FORWARDED_OPERATION

  bool Quarantined() const { return quarantined_.load(); }
  // True when the library file is no longer the one loaded (replaced or
  // written since).
  bool LibraryChanged() const;

 private:
  CRF_RemotePlugin(int32_t oes_version, ProviderHostSettings settings, ProviderLoadRequest request);

  template <Operation operation, typename Function, typename Arguments>
  auto Forward(Function function, Arguments arguments)
      -> decltype(operation_codec::ResultOf(Function{})) {
    using Codec = decltype(operation_codec::CodecOf(function));
    using Result = decltype(operation_codec::ResultOf(function));
    ErrorQuestion* question = nullptr;
    if constexpr (std::is_same_v<Result, int32_t>) {
      question = ErrorQuestion::Current();
      if (question != nullptr && !question->Claim()) question = nullptr;
    }
    if constexpr (operation == Operation::GetErrMessage) {
      auto& [code, function_name, session] = arguments;
      if (ErrorQuestion* asked = ErrorQuestion::Current()) {
        std::optional<std::string> answer = asked->TakeAnswer(code, function_name, session);
        if (answer.has_value()) return *std::move(answer);
      }
      // The text of a host failure is ours, not the provider's.
      if (code == kProviderHostFailed) return LastFailure();
    }
    std::string failure;
    if (std::shared_ptr<HostConnection> host = Host(operation, &failure)) {
      HostConnection::Call call(*host);
      OutgoingFrame request(FrameKind::kRequest, static_cast<uint32_t>(operation), call.id());
      operation_codec::PutQuestion(request, question);
      Codec::PutRequest(request, arguments);
      const RequestRoom::Held room = large_requests_.Take(request.PayloadBytes());
      typename Codec::ReplyStorage outputs;
      Result result{};
      std::optional<std::string> answer;
      ReplyReaderOf reply([&](FrameReader& reader) {
        return Codec::GetReply(reader, outputs) && WireValue<Result>::Get(reader, &result) &&
               operation_codec::GetAnswer(reader, &answer);
      });
      if (call.Exchange(request, static_cast<uint32_t>(operation),
                        platform::Deadline::After(settings_.call_timeout), reply,
                        GetLogCallback()) == HostConnection::Ending::kReplied) {
        Codec::MoveReply(outputs, arguments);
        if constexpr (std::is_same_v<Result, int32_t>) {
          if (question != nullptr && answer.has_value()) question->Answer(result, *answer);
        }
        return result;
      }
      failure = EndHost(*host, operation);
    }
    if constexpr (std::is_same_v<Result, int32_t>) {
      if (question != nullptr) question->Answer(kProviderHostFailed, failure);
      return kProviderHostFailed;
    } else if constexpr (std::is_same_v<Result, std::string>) {
      return failure;
    } else {
      return Result{};
    }
  }

  // The running host, after starting one (and loading the library) when
  // none runs. Null with the failure's text in `*failure` when quarantined
  // or the new host failed.
  std::shared_ptr<HostConnection> Host(Operation operation, std::string* failure);
  // After a call to `host` failed: settles what became of it, logs why the
  // call failed, counts the ending towards quarantine when this is the first
  // call to find it, and returns the text.
  std::string EndHost(HostConnection& host, Operation operation);
  // Notes `failure` as the last and logs it at ERROR.
  void LogFailure(const std::string& failure);
  // Counts a host ending and quarantines the provider when its host has now
  // ended kEndingsToQuarantine times within kQuarantineSpan; the caller
  // holds host_mutex_.
  void CountEnding();
  std::string LastFailure() const;

  const ProviderHostSettings settings_;
  const ProviderLoadRequest request_;
  std::string library_identity_;  // of the file when it was first loaded
  // Held while a host starts, so that calls finding none start one.
  RequestRoom large_requests_;
  std::mutex host_mutex_;
  std::shared_ptr<HostConnection> host_;                            // guarded by host_mutex_
  std::deque<std::chrono::steady_clock::time_point> host_endings_;  // the same; the last minute's
  std::atomic<bool> quarantined_{false};
  mutable std::mutex failure_mutex_;
  std::string last_failure_;  // guarded by failure_mutex_
};
