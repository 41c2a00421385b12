#include "isolation/remote_plugin.h"

#include "platform/file_system.h"

namespace {

// Host endings that quarantine a provider, and the span they must fall in.
constexpr size_t kEndingsToQuarantine = 3;
constexpr std::chrono::seconds kQuarantineSpan{60};

constexpr uint64_t kMebibyte = 1024 * 1024;

// How long a host that broke the protocol gets to show it crashed.
constexpr int kBreakingMilliseconds = 300;

// Starts a host and lets it load the library of `request`. Null, with the
// reason in report->open_error, when no host answered.
std::unique_ptr<HostConnection> StartLoadedHost(const ProviderHostSettings& settings,
                                                const ProviderLoadRequest& request, LogCallback log,
                                                ProviderLoadReport* report,
                                                HostConnection::Ending* ending) {
  std::string error;
  const HostStarter child_host = [&settings](std::string* error) {
    return StartChildHost(settings.program, error);
  };
  std::unique_ptr<HostConnection> host = HostConnection::Start(
      settings.start_host ? settings.start_host : child_host, settings.memory_watch.get(), &error);
  if (host == nullptr) {
    *ending = HostConnection::Ending::kBroken;
    report->host_failed = true;
    report->open_error = "the provider host cannot start: " + error;
    return nullptr;
  }
  OutgoingFrame frame(FrameKind::kRequest, static_cast<uint32_t>(Operation::kLoad));
  WireValue<ProviderLoadRequest>::Put(frame, request);
  *ending = host->Exchange(frame, static_cast<uint32_t>(Operation::kLoad),
                           platform::Deadline::After(settings.call_timeout), log);
  if (*ending == HostConnection::Ending::kReplied &&
      WireValue<ProviderLoadReport>::Get(host->reader(), report) &&
      host->reader().FrameFinished()) {
    return host;
  }
  if (*ending == HostConnection::Ending::kReplied) *ending = HostConnection::Ending::kBroken;
  platform::ChildStatus status;
  if (*ending != HostConnection::Ending::kEnded ||
      !host->EndedWithin(HostConnection::kEndingMilliseconds, &status)) {
    status = host->Kill();
  }
  report->host_failed = true;
  report->open_error = "the provider host ended while loading (" + status.Describe() + ")";
  return nullptr;
}

}  // namespace

std::unique_ptr<CRF_RemotePlugin> CRF_RemotePlugin::Open(const ProviderHostSettings& settings,
                                                         const ProviderLoadRequest& request,
                                                         LogCallback log,
                                                         ProviderLoadReport* report) {
  HostConnection::Ending ending;
  std::unique_ptr<HostConnection> host = StartLoadedHost(settings, request, log, report, &ending);
  if (host == nullptr) {
    if (log != nullptr) log(0, "Load failed,Because: " + report->open_error);
    return nullptr;
  }
  if (!report->opened) return nullptr;  // the host has said why
  std::unique_ptr<CRF_RemotePlugin> adapter(
      new CRF_RemotePlugin(report->oes_version, settings, request));
  adapter->SetLogCallback(log);
  adapter->SetOESPath(request.oes_path);
  adapter->oes_name_ = report->oes_name;
  adapter->provider_version_ = report->provider_version;
  adapter->company_ = report->company;
  adapter->provider_extension_ = report->provider_extension;
  adapter->description_ = report->description;
  adapter->website_ = report->website;
  adapter->host_ = std::move(host);
  return adapter;
}

CRF_RemotePlugin::CRF_RemotePlugin(int32_t oes_version, ProviderHostSettings settings,
                                   ProviderLoadRequest request)
    : CRF_OESPlugin(oes_version),
      settings_(std::move(settings)),
      request_(std::move(request)),
      library_identity_(platform::FileIdentity(request_.resolved_path)) {}

void CRF_RemotePlugin::Unload() {
  if (host_ == nullptr) return;
  host_->End(GetLogCallback());
  host_.reset();
}

bool CRF_RemotePlugin::LibraryChanged() const {
  return platform::FileIdentity(request_.resolved_path) != library_identity_;
}

bool CRF_RemotePlugin::StartHost(Operation operation) {
  if (host_ != nullptr) return true;
  if (Quarantined()) {
    last_failure_ = "Provider " + OESName() + " is quarantined";
    return false;
  }
  ProviderLoadReport report;
  HostConnection::Ending ending;
  host_ = StartLoadedHost(settings_, request_, GetLogCallback(), &report, &ending);
  if (host_ != nullptr && report.loaded && report.oes_name == OESName()) return true;
  host_.reset();
  last_failure_ = "Provider " + OESName() + " could not be loaded again for " +
                  OperationName(static_cast<uint32_t>(operation));
  if (!report.open_error.empty()) last_failure_ += ": " + report.open_error;
  // A library that fails every new start counts like one that crashes.
  CountEnding();
  return false;
}

bool CRF_RemotePlugin::Exchange(Operation operation, OutgoingFrame& request) {
  const HostConnection::Ending ending =
      host_->Exchange(request, static_cast<uint32_t>(operation),
                      platform::Deadline::After(settings_.call_timeout), GetLogCallback());
  if (ending == HostConnection::Ending::kReplied) return true;
  EndHost(operation, ending);
  return false;
}

void CRF_RemotePlugin::EndHost(Operation operation, HostConnection::Ending ending) {
  const std::string name = OperationName(static_cast<uint32_t>(operation));
  const std::string provider = "Provider " + OESName();
  // A host that broke the protocol may be crashing: its last words are then
  // whatever its damaged memory held. How it ended tells more.
  platform::ChildStatus status;
  if (host_->OverMemoryLimit()) {
    host_->Kill();
    last_failure_ = provider + " host used more than " +
                    std::to_string(settings_.memory_watch->limit_bytes() / kMebibyte) +
                    " MiB during " + name + "; host stopped";
  } else if ((ending == HostConnection::Ending::kEnded &&
              host_->EndedWithin(HostConnection::kEndingMilliseconds, &status)) ||
             (ending == HostConnection::Ending::kBroken &&
              host_->EndedWithin(kBreakingMilliseconds, &status))) {
    last_failure_ = provider + " host " + (status.signaled ? "ended by " : "exited with ") +
                    status.Describe() + " during " + name;
  } else if (ending == HostConnection::Ending::kTimedOut) {
    host_->Kill();
    last_failure_ = provider + " call " + name + " ran past " +
                    std::to_string(settings_.call_timeout.count() / 1000) + " s; host stopped";
  } else if (ending == HostConnection::Ending::kAborted) {
    host_->Kill();
    host_.reset();
    last_failure_ = provider + " call " + name + " cut short: the server is stopping";
    Log(0, last_failure_);
    return;  // not the provider's fault
  } else {
    host_->Kill();
    last_failure_ = provider + " host failed during " + name + "; host stopped";
  }
  host_.reset();
  CountEnding();
}

void CRF_RemotePlugin::CountEnding() {
  Log(0, last_failure_);
  const auto now = std::chrono::steady_clock::now();
  host_endings_.push_back(now);
  while (now - host_endings_.front() > kQuarantineSpan) host_endings_.pop_front();
  if (host_endings_.size() >= kEndingsToQuarantine && !Quarantined()) {
    quarantined_.store(true);
    const std::string refusal = settings_.quarantine_record.Add(request_.oes_path);
    Log(0, "Provider " + OESName() + " quarantined: its host ended " +
               std::to_string(kEndingsToQuarantine) + " times within " +
               std::to_string(kQuarantineSpan.count()) + " s");
    if (!refusal.empty()) Log(1, refusal);
  }
}
