#include "isolation/remote_plugin.h"

#include "platform/file_system.h"

namespace {

// Host endings that quarantine a provider, and the span they must fall in.
constexpr size_t kEndingsToQuarantine = 3;
constexpr std::chrono::seconds kQuarantineSpan{60};

constexpr uint64_t kMebibyte = 1024 * 1024;

// Starts a host and lets it load the library of `request`. Null, with the
// reason in report->open_error, when no host answered.
std::unique_ptr<HostConnection> StartLoadedHost(const ProviderHostSettings& settings,
                                                const ProviderLoadRequest& request, LogCallback log,
                                                ProviderLoadReport* report) {
  std::string error;
  const HostStarter child_host = [&settings](std::string* error) {
    return StartChildHost(settings.program, error);
  };
  std::unique_ptr<HostConnection> host = HostConnection::Start(
      settings.start_host ? settings.start_host : child_host, settings.memory_watch.get(), &error);
  if (host == nullptr) {
    report->host_failed = true;
    report->open_error = "the provider host cannot start: " + error;
    return nullptr;
  }
  HostConnection::Ending ending;
  ProviderLoadReport reported;
  {
    HostConnection::Call call(*host);
    OutgoingFrame frame(FrameKind::kRequest, static_cast<uint32_t>(Operation::kLoad), call.id());
    WireValue<ProviderLoadRequest>::Put(frame, request);
    ReplyReaderOf reply([&reported](FrameReader& reader) {
      return WireValue<ProviderLoadReport>::Get(reader, &reported);
    });
    ending = call.Exchange(frame, static_cast<uint32_t>(Operation::kLoad),
                           platform::Deadline::After(settings.call_timeout), reply, log);
  }
  if (ending == HostConnection::Ending::kReplied) {
    *report = std::move(reported);
    return host;
  }
  platform::ChildStatus status;
  if (ending != HostConnection::Ending::kEnded ||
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
  std::unique_ptr<HostConnection> host = StartLoadedHost(settings, request, log, report);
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

// library_identity_ is computed from the member request_, as the parameter has been moved from by
// then. The class must therefore declare request_ before library_identity_.
CRF_RemotePlugin::CRF_RemotePlugin(int32_t oes_version, ProviderHostSettings settings,
                                   ProviderLoadRequest request)
    : CRF_OESPlugin(oes_version),
      settings_(std::move(settings)),
      request_(std::move(request)),
      library_identity_(platform::FileIdentity(request_.resolved_path)) {}

void CRF_RemotePlugin::Unload() {
  std::shared_ptr<HostConnection> host;
  {
    std::lock_guard<std::mutex> lock(host_mutex_);
    host = std::move(host_);
  }
  if (host != nullptr) host->End(GetLogCallback());
}

// Compares with the identity taken when this adapter was built; starting a new host does not renew
// it.
bool CRF_RemotePlugin::LibraryChanged() const {
  return platform::FileIdentity(request_.resolved_path) != library_identity_;
}

std::shared_ptr<HostConnection> CRF_RemotePlugin::Host(Operation operation, std::string* failure) {
  std::lock_guard<std::mutex> lock(host_mutex_);
  if (host_ != nullptr) return host_;
  if (Quarantined()) {
    *failure = "Provider " + OESName() + " is quarantined";
    std::lock_guard<std::mutex> noting(failure_mutex_);
    last_failure_ = *failure;
    return nullptr;
  }
  ProviderLoadReport report;
  std::shared_ptr<HostConnection> host =
      StartLoadedHost(settings_, request_, GetLogCallback(), &report);
  if (host != nullptr && report.loaded && report.oes_name == OESName()) {
    host_ = host;
    return host;
  }
  *failure = "Provider " + OESName() + " could not be loaded again for " +
             OperationName(static_cast<uint32_t>(operation));
  if (!report.open_error.empty()) *failure += ": " + report.open_error;
  LogFailure(*failure);
  // A library that fails every new start counts like one that crashes.
  CountEnding();
  return nullptr;
}

std::string CRF_RemotePlugin::EndHost(HostConnection& host, Operation operation) {
  const HostConnection::Outcome& outcome = host.Settle();
  const std::string name = OperationName(static_cast<uint32_t>(operation));
  const std::string provider = "Provider " + OESName();
  std::string failure;
  if (outcome.over_memory_limit) {
    failure = provider + " host used more than " +
              std::to_string(settings_.memory_watch->limit_bytes() / kMebibyte) + " MiB during " +
              name + "; host stopped";
  } else if (outcome.ended) {
    failure = provider + " host " + (outcome.status.signaled ? "ended by " : "exited with ") +
              outcome.status.Describe() + " during " + name;
  } else if (outcome.ending == HostConnection::Ending::kTimedOut) {
    failure = provider + " call " + name + " ran past " +
              std::to_string(settings_.call_timeout.count() / 1000) + " s; host stopped";
  } else if (outcome.ending == HostConnection::Ending::kAborted) {
    failure = provider + " call " + name + " cut short: the server is stopping";
  } else {
    failure = provider + " host failed during " + name + "; host stopped";
  }
  std::lock_guard<std::mutex> lock(host_mutex_);
  // The first call to find the host ended counts it; the others only log.
  const bool first = host_.get() == &host;
  if (first) host_.reset();
  LogFailure(failure);
  // Stopping the server is not the provider's fault.
  if (first && outcome.ending != HostConnection::Ending::kAborted) CountEnding();
  return failure;
}

void CRF_RemotePlugin::LogFailure(const std::string& failure) {
  {
    std::lock_guard<std::mutex> lock(failure_mutex_);
    last_failure_ = failure;
  }
  Log(0, failure);
}

std::string CRF_RemotePlugin::LastFailure() const {
  std::lock_guard<std::mutex> lock(failure_mutex_);
  return last_failure_;
}

void CRF_RemotePlugin::CountEnding() {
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
