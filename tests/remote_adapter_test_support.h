// A forwarding adapter (CRF_RemotePlugin) whose provider host runs inside the
// test: ServeProvider on a thread of the test process, over a socket pair,
// instead of the host program in a child process. Every operation then
// crosses the real channel, codec and host loop, while the test keeps its
// provider in reach (an opener may capture whatever the test needs).
//
//   auto remote = ServeInThread(
//       [](const ProviderLoadRequest&, LogCallback log, ProviderLoadReport* report) {
//         auto adapter = std::make_unique<FakePlugin>("Demo");
//         adapter->SetLogCallback(log);
//         report->opened = report->loaded = true;
//         return std::unique_ptr<CRF_OESPlugin>(std::move(adapter));
//       },
//       &LogRecorder::Callback);
//   remote->GetSealList(1, &seals);   // served by the FakePlugin on the host thread
//
// The opener runs on the host's thread, once per host: when a host ends the
// next call starts a new one, which opens again. Like a real host, the host
// thread owns the adapter the opener returns and unloads and destroys it
// when it ends, which is when the forwarding adapter unloads (or is
// destroyed) or the host is stopped. "Killing" such a host ends its side
// of the channel: the forwarding adapter sees the host gone at once, and the
// thread ends when the channel is closed (a provider call still running is
// waited for, never cut off). WaitFor reports a host whose ServeProvider has
// returned as exited with its status; Kill reports signal 9.
//
// Nothing is quarantined on disk (the settings hold no quarantine record).
// Threads: as CRF_RemotePlugin.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "isolation/host_process.h"
#include "isolation/provider_host.h"
#include "isolation/remote_plugin.h"
#include "platform/socket_pair.h"

// `serve`(host end) on a thread of its own: ServeProvider, or a test's own
// script of a host; see above.
class ThreadHost : public HostProcess {
 public:
  ThreadHost(int host_end, std::function<int(int channel)> serve) : host_end_(host_end) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      const int status = serve(host_end_);
      // As a process that ends closes its end: the server sees the end.
      platform::ShutdownSending(host_end_);
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = status;
      served_ = true;
      ended_.notify_all();
    });
  }
  // Waits for the thread: the server's end must be closed by then.
  ~ThreadHost() override {
    KillWithoutWaiting();
    thread_.join();
    platform::CloseDescriptor(host_end_);
  }

  bool WaitFor(int milliseconds, platform::ChildStatus* status) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ended_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return served_; })) {
      return false;
    }
    *status = {.signaled = false, .code = status_};
    return true;
  }
  platform::ChildStatus Kill() override {
    KillWithoutWaiting();
    return {.signaled = true, .code = 9};
  }
  void KillWithoutWaiting() override { platform::ShutdownSending(host_end_); }
  std::optional<uint64_t> GroupResidentBytes(const platform::GroupMemory&) override {
    return std::nullopt;
  }

 private:
  const int host_end_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool served_ = false;
  int status_ = 0;
  std::thread thread_;  // last: starts once the rest exists
};

// A starter of ThreadHosts that run `serve`(host end).
inline HostStarter ScriptedHostStarter(std::function<int(int channel)> serve) {
  return [serve = std::move(serve)](std::string* error) {
    StartedHost started;
    int host_end = -1;
    platform::SystemError failure;
    if (!platform::CreateSocketPair(&started.channel, &host_end, &failure)) {
      *error = "socket pair: " + failure.text;
      return StartedHost{};
    }
    started.process = std::make_unique<ThreadHost>(host_end, serve);
    return started;
  };
}

// A starter of ThreadHosts serving `open` with ServeProvider.
inline HostStarter ThreadHostStarter(ProviderOpener open) {
  return ScriptedHostStarter(
      [open = std::move(open)](int channel) { return ServeProvider(channel, open); });
}

struct ServeInThreadOptions {
  // What the host is asked to load (the opener sees it). The file need not
  // exist: LibraryChanged() then stays false.
  ProviderLoadRequest request{
      .resolved_path = "thread-host", .oes_path = "thread-host", .file_name = "thread-host"};
  std::chrono::milliseconds call_timeout{60'000};
};

// The settings ServeInThread uses, for a test that opens the adapter itself
// (CRF_RemotePlugin::Open) with a starter of its own.
inline ProviderHostSettings ThreadHostSettings(HostStarter start,
                                               std::chrono::milliseconds call_timeout) {
  ProviderHostSettings settings;
  settings.start_host = std::move(start);
  settings.call_timeout = call_timeout;
  settings.quarantine_record = QuarantineRecord(std::string());
  return settings;
}

// The forwarding adapter of a host that serves `open` on a thread, loaded as
// CRF_RemotePlugin::Open loads one, with the host's log lines sent to `log`.
// Fills `*report` when it is not null. Null when the opener made no adapter
// or the host failed while loading (as Open).
inline std::unique_ptr<CRF_RemotePlugin> ServeInThread(ProviderOpener open, LogCallback log,
                                                       const ServeInThreadOptions& options = {},
                                                       ProviderLoadReport* report = nullptr) {
  ProviderLoadReport ignored;
  return CRF_RemotePlugin::Open(
      ThreadHostSettings(ThreadHostStarter(std::move(open)), options.call_timeout), options.request,
      log, report != nullptr ? report : &ignored);
}
