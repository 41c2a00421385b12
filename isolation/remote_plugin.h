// CRF_RemotePlugin: the adapter the server keeps for a provider that runs in
// a host process of its own (isolation/provider_host.h). Every operation is
// forwarded to the host's real adapter with its arguments and answered with
// the host's results, so handlers cannot tell it from an in-process adapter;
// the host's log lines reach the log in order. The overrides are made from
// the one operation list.
//
// When the host dies (signal, exit, abort), breaks the protocol, does not
// answer within the call time-out or holds more memory than the settings'
// limit (then it is killed), the call answers
// kProviderHostFailed (bool operations false), and an ERROR line names the
// provider, what happened and the operation; GetErrMessage of that code gives
// the same text. The next call starts a new host, which loads the library
// again (the provider's sessions are gone). A provider whose host ended 3
// times within 60 s is quarantined: its host is not started again, and every
// call fails, until the registry replaces the adapter after the library file
// has changed; the quarantine is written down in the settings' record.
//
// Threads: one call at a time (the caller holds the adapter's lock);
// Quarantined() may be read from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "adapters/crf_oes_plugin.h"
#include "isolation/host_connection.h"
#include "isolation/operation_codec.h"
#include "isolation/provider_load.h"
#include "isolation/quarantine_record.h"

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
    if constexpr (operation == Operation::GetErrMessage) {
      // The text of a host failure is ours, not the provider's.
      if (std::get<0>(arguments) == kProviderHostFailed) return last_failure_;
    }
    if (!StartHost(operation)) return Failed<Result>();
    OutgoingFrame request(FrameKind::kRequest, static_cast<uint32_t>(operation));
    Codec::PutRequest(request, arguments);
    if (!Exchange(operation, request)) return Failed<Result>();
    FrameReader& reply = host_->reader();
    Result result{};
    if (Codec::GetReply(reply, arguments) && WireValue<Result>::Get(reply, &result) &&
        reply.FrameFinished()) {
      return result;
    }
    EndHost(operation, HostConnection::Ending::kBroken);
    return Failed<Result>();
  }

  template <typename Result>
  Result Failed() const {
    if constexpr (std::is_same_v<Result, int32_t>) {
      return kProviderHostFailed;
    } else if constexpr (std::is_same_v<Result, std::string>) {
      return last_failure_;
    } else {
      return Result{};
    }
  }

  // Makes sure a host runs, starting one (and loading the library) when none
  // does. False when quarantined or the new host failed.
  bool StartHost(Operation operation);
  // Sends `request` and waits for its reply; false after ending the host.
  bool Exchange(Operation operation, OutgoingFrame& request);
  // Ends the host after `ending`, logs why, counts it towards quarantine.
  void EndHost(Operation operation, HostConnection::Ending ending);
  // Logs last_failure_ at ERROR and quarantines the provider when its host
  // has now ended kEndingsToQuarantine times within kQuarantineSpan.
  void CountEnding();

  const ProviderHostSettings settings_;
  const ProviderLoadRequest request_;
  std::string library_identity_;  // of the file when it was first loaded
  std::unique_ptr<HostConnection> host_;
  std::deque<std::chrono::steady_clock::time_point> host_endings_;  // within the last minute
  std::atomic<bool> quarantined_{false};
  std::string last_failure_;
};
