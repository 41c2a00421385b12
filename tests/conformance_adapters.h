// The two ways the adapter conformance suite (adapters/adapter_conformance_test.cc)
// reaches a generation's adapter: in the test's process, as the suite has
// always run it, or remote, as the server runs it by default: the adapter
// lives in a provider host (ServeProvider, here on a thread of the test,
// tests/remote_adapter_test_support.h) and the suite calls a
// CRF_RemotePlugin, so every operation, output, failure and log line
// crosses the channel's codec. Remote<Traits> names the remote way of a
// generation; its expectations are the generation's own, unchanged.
// Test-only; not thread-safe.
#pragma once

#include <memory>
#include <string>

#include "adapters/crf_oes_plugin.h"
#include "tests/adapter_conformance.h"
#include "tests/log_recorder.h"
#include "tests/remote_adapter_test_support.h"

namespace adapter_test {

template <ConformanceTraits Traits>
struct Remote : Traits {
  using InProcess = Traits;
};

template <typename Traits>
constexpr bool kIsRemote = false;
template <typename Traits>
constexpr bool kIsRemote<Remote<Traits>> = true;

// The name of the suite's instance for `Traits`: "OESV4", "OESV4Remote".
template <typename Traits>
std::string InstanceName() {
  return std::string(Traits::kGeneration) + (kIsRemote<Traits> ? "Remote" : "");
}

// A new adapter of `Traits` that loaded the library at `path`, logging to
// `log`; `*loaded` tells whether its Load succeeded.
template <ConformanceTraits Traits>
std::unique_ptr<CRF_OESPlugin> LocalAdapter(const std::string& path, LogCallback log,
                                            bool* loaded) {
  auto adapter = std::make_unique<typename Traits::Adapter>();
  adapter->SetLogCallback(log);
  adapter->SetOESPath(path);
  *loaded = adapter->Load(OpenedLibrary(path));
  return adapter;
}

// The adapter the suite tests for `Traits`, loaded from the library at
// `path` and logging to the recorder: the generation's own, or for
// Remote<T> the forwarding adapter of a host that serves T's adapter. Null
// when it did not load.
template <typename Traits>
std::unique_ptr<CRF_OESPlugin> ConformanceAdapter(const std::string& path) {
  if constexpr (kIsRemote<Traits>) {
    const ProviderOpener open = [path](const ProviderLoadRequest&, LogCallback log,
                                       ProviderLoadReport* report) {
      report->opened = true;
      return LocalAdapter<Traits>(path, log, &report->loaded);
    };
    ProviderLoadReport report;
    std::unique_ptr<CRF_RemotePlugin> adapter =
        ServeInThread(open, &LogRecorder::Callback, {}, &report);
    if (adapter != nullptr && report.loaded) return adapter;
  } else {
    bool loaded = false;
    std::unique_ptr<CRF_OESPlugin> adapter =
        LocalAdapter<Traits>(path, &LogRecorder::Callback, &loaded);
    if (loaded) return adapter;
  }
  return nullptr;
}

}  // namespace adapter_test
