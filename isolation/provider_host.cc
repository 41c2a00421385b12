#include "isolation/provider_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isolation/channel_spin.h"
#include "isolation/frame_reader.h"
#include "isolation/operation_codec.h"
#include "isolation/outgoing_frame.h"
#include "platform/crash_hook.h"
#include "platform/socket_transfer.h"
#include "platform/stack_thread.h"

namespace {

// More threads than this would only crowd the machine.
constexpr uint32_t kMaxParallelCalls = 64;
// The stack of a thread that runs provider code: what a main thread has.
constexpr size_t kCallStackBytes = size_t{8} << 20;
// Log frames queued beyond this go out before the reply.
constexpr size_t kPendingLogBytes = 64 * 1024;

// The channel back to the server, shared by the host's threads: whole frames
// only, one sender at a time.
class ReplyChannel {
 public:
  explicit ReplyChannel(int channel) : channel_(channel) {}

  // Sends `before` (whole frames, may be empty) and then `frame` (when not
  // null) in one go.
  void Send(std::string_view before, OutgoingFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken for good by the last words of a crash: nothing may follow them.
    if (busy_.exchange(true)) return;
    if (frame != nullptr) {
      frame->Send(channel_, platform::Deadline::Never(), before);
    } else {
      const platform::ByteRange range{before.data(), before.size()};
      platform::SendRanges(channel_, {&range, 1}, platform::Deadline::Never());
    }
    busy_.store(false);
  }

  // Sends `bytes` as the last words of a crashing process, unless another
  // thread is sending (its frame would be cut by them): then nothing.
  // Async-signal-safe; nothing is sent after them.
  void SendLastWords(const std::string& bytes) {
    if (busy_.exchange(true)) return;
    platform::SendLastWords(channel_, bytes.data(), bytes.size());
  }

 private:
  const int channel_;
  std::mutex mutex_;
  std::atomic<bool> busy_{false};  // a send is under way
};

// The log frames a thread of the host queued for the call it runs (or, on
// the first thread, for loading and unloading), sent together with the
// call's reply: one write per call instead of one per line keeps the channel
// cheap. They also go out when they grow large, when the provider ends the
// process (exit) and when it crashes (the crash hook's last words), so the
// lines before a fault still reach the server's log.
struct CallLog {
  std::mutex mutex;  // guards `pending` (exit sends every thread's)
  uint64_t call = kNoCall;
  std::string pending;
};

// A request read and not yet answered: one call of one adapter operation.
class Call {
 public:
  virtual ~Call() = default;
  // Calls the adapter and sends the reply after the call's log frames.
  virtual void Run(CRF_OESPlugin& adapter, ReplyChannel& channel, CallLog& log) = 0;
};

void SendReply(ReplyChannel& channel, CallLog& log, OutgoingFrame& reply) {
  std::lock_guard<std::mutex> lock(log.mutex);
  channel.Send(log.pending, &reply);
  log.pending.clear();
}

template <typename Function>
class OperationCall : public Call {
  using Codec = decltype(operation_codec::CodecOf(Function{}));
  using Result = decltype(operation_codec::ResultOf(Function{}));

 public:
  OperationCall(Function function, const FrameHeader& header)
      : function_(function), code_(header.code), call_(header.call) {}

  // Reads the request's question and arguments; false when it is broken.
  bool Read(FrameReader& reader) {
    return operation_codec::GetQuestion(reader, &question_) &&
           Codec::GetRequest(reader, storage_) && reader.FrameFinished();
  }

  void Run(CRF_OESPlugin& adapter, ReplyChannel& channel, CallLog& log) override {
    log.call = call_;
    const Result result = Codec::Call(adapter, function_, storage_);
    std::optional<std::string> answer;
    if constexpr (std::is_same_v<Result, int32_t>) {
      // Right after the operation, as the handler would ask next.
      if (question_.present && !IsSuccessCode(result)) {
        answer =
            adapter.GetErrMessage(result, question_.value.function_name, question_.value.session);
      }
    }
    OutgoingFrame reply(FrameKind::kReply, code_, call_);
    Codec::PutReply(reply, storage_);
    WireValue<Result>::Put(reply, result);
    operation_codec::PutAnswer(reply, answer);
    // Now: the reply refers to large outputs in `storage_` instead of copying them.
    SendReply(channel, log, reply);
    log.call = kNoCall;
  }

 private:
  const Function function_;
  const uint32_t code_;
  const uint64_t call_;
  operation_codec::Optional<operation_codec::AskedQuestion> question_;
  typename Codec::Storage storage_;
};

template <typename Function>
std::unique_ptr<Call> ReadOperation(Function function, const FrameHeader& header,
                                    FrameReader& reader) {
  auto call = std::make_unique<OperationCall<Function>>(function, header);
  if (!call->Read(reader)) return nullptr;
  return call;
}

// Reads the next request: null when there is none (the server ended its
// side: `*status` 0) or it is broken or names no operation (2).
std::unique_ptr<Call> ReadCall(FrameReader& reader, int* status) {
  FrameHeader header{};
  if (!reader.ReadHeader(&header)) {
    *status = reader.result() == platform::TransferResult::kClosed ? 0 : 2;
    return nullptr;
  }
  *status = 2;
  if (header.kind != FrameKind::kRequest) return nullptr;
  switch (static_cast<Operation>(header.code)) {
#define TVR_READ_OPERATION(result, name, parameters, arguments) \
  case Operation::name:                                         \
    return ReadOperation(&CRF_OESPlugin::name, header, reader);
    CRF_PLUGIN_WRAPPER_OPERATIONS(TVR_READ_OPERATION)
    CRF_OES_PLUGIN_OPERATIONS(TVR_READ_OPERATION)
    REMOTE_EXTRA_OPERATIONS(TVR_READ_OPERATION)
#undef TVR_READ_OPERATION
    default:
      return nullptr;
  }
}

// One ServeProvider: the channel, the log of each thread, and the threads
// that take turns reading requests and run the calls they read.
class HostState {
 public:
  explicit HostState(int channel) : socket_(channel), channel_(channel), reader_(channel) {
    logs_.emplace_back();  // the first thread's
  }

  ReplyChannel& channel() { return channel_; }
  FrameReader& reader() { return reader_; }
  CallLog& first_log() { return logs_.front(); }

  // Serves calls of `adapter` with `threads` threads (this one among them)
  // until the channel ends; returns ServeProvider's status.
  int Serve(CRF_OESPlugin& adapter, uint32_t threads) {
    for (uint32_t i = 1; i < threads; ++i) logs_.emplace_back();
    {
      std::vector<std::unique_ptr<StackThread>> others;
      for (auto log = std::next(logs_.begin()); log != logs_.end(); ++log) {
        others.push_back(std::make_unique<StackThread>(
            kCallStackBytes, [this, &adapter, log] { Work(adapter, *log); }));
      }
      Work(adapter, first_log());
    }
    return status_;
  }

  // Sends every thread's queued log frames (when the provider ends the
  // process, and at the end).
  void SendAllLogs() {
    for (CallLog& log : logs_) {
      std::lock_guard<std::mutex> lock(log.mutex);
      channel_.Send(log.pending, nullptr);
      log.pending.clear();
    }
  }

 private:
  // One thread's turn: run a call read earlier, or read a request when
  // nobody else reads, hand the reading on and run the call; until the
  // channel ends. Requests that already lie whole in the reader's buffer
  // are read at once and left, in order, for the threads that come free:
  // under many calls the reading then waits for no thread to wake for each
  // request. With one thread this is the plain loop: the next request
  // waits, read or not, until the call before it has run.
  void Work(CRF_OESPlugin& adapter, CallLog& log);
  // Reads the requests that lie whole in the buffer into ready_; the
  // caller holds mutex_ and the reading.
  void ReadBuffered(std::unique_lock<std::mutex>& lock);

  const int socket_;
  ReplyChannel channel_;
  FrameReader reader_;
  std::deque<CallLog> logs_;  // a deque: the logs stay where they are as it grows

  std::mutex mutex_;  // guards what follows
  std::condition_variable turn_;
  std::deque<std::unique_ptr<Call>> ready_;  // read, waiting for a thread
  bool reading_ = false;
  int running_ = 0;  // calls being run
  bool ended_ = false;
  int status_ = 0;
};

// The host being served and the log of the thread's current call, for the
// adapter's log callback and the last words, which get no context.
std::atomic<HostState*> active_host{nullptr};
thread_local CallLog* thread_log = nullptr;

void HostState::Work(CRF_OESPlugin& adapter, CallLog& log) {
  thread_log = &log;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    turn_.wait(lock, [this] { return !ready_.empty() || ended_ || !reading_; });
    std::unique_ptr<Call> call;
    if (!ready_.empty()) {
      call = std::move(ready_.front());
      ready_.pop_front();
    } else if (ended_) {
      break;
    } else {
      reading_ = true;
      // Only a host with no call running looks for the next request: the
      // client's next one then comes soon, and the look takes no processor
      // from a call at work.
      const bool look = running_ == 0 && !reader_.HasBuffered();
      lock.unlock();
      int status = 0;
      if (look) platform::SpinUntilReadable(socket_, RequestSpin());
      call = ReadCall(reader_, &status);
      lock.lock();
      if (call == nullptr) {
        reading_ = false;
        ended_ = true;
        status_ = status;
        turn_.notify_all();
        break;
      }
      ReadBuffered(lock);
      reading_ = false;
    }
    turn_.notify_one();  // the next reader, or a thread for a call read
    ++running_;
    lock.unlock();
    call->Run(adapter, channel_, log);
    lock.lock();
    --running_;
  }
  thread_log = nullptr;
}

void HostState::ReadBuffered(std::unique_lock<std::mutex>& lock) {
  while (!ended_ && reader_.FrameBuffered()) {
    lock.unlock();
    int status = 0;
    std::unique_ptr<Call> call = ReadCall(reader_, &status);
    lock.lock();
    if (call == nullptr) {
      ended_ = true;
      status_ = status;
      turn_.notify_all();
      return;
    }
    ready_.push_back(std::move(call));
    turn_.notify_one();
  }
}

// Async-signal-safe: only sends bytes that are already there, and only the
// crashing thread's, which nothing else writes meanwhile.
void SendLastWords() {
  HostState* host = active_host.load();
  if (host != nullptr && thread_log != nullptr) host->channel().SendLastWords(thread_log->pending);
}

void SendLogsAtExit() {
  if (HostState* host = active_host.load()) host->SendAllLogs();
}

// The adapter's log callback: one log frame per line, cut to the longest
// text a log frame may carry (a provider's output quoted in a line can be
// far longer), tagged with the thread's current call.
void QueueLogFrame(int level, std::string message) {
  if (message.size() > kMaxLogText) message.resize(kMaxLogText);
  CallLog* log = thread_log;
  HostState* host = active_host.load();
  if (log == nullptr) {
    // A thread the host did not start: its line goes out by itself.
    if (host == nullptr) return;
    OutgoingFrame frame(FrameKind::kLog, static_cast<uint32_t>(level), kNoCall);
    frame.PutBytes(message);
    host->channel().Send({}, &frame);
    return;
  }
  OutgoingFrame frame(FrameKind::kLog, static_cast<uint32_t>(level), log->call);
  frame.PutBytes(message);
  std::lock_guard<std::mutex> lock(log->mutex);
  log->pending += frame.Bytes();
  if (log->pending.size() >= kPendingLogBytes && host != nullptr) {
    host->channel().Send(log->pending, nullptr);
    log->pending.clear();
  }
}

// Reads the kLoad request, lets `open` open the library and load it, and
// replies with the report. Null when nothing was loaded; `*parallel_calls`
// is the request's.
std::unique_ptr<CRF_OESPlugin> Load(const ProviderOpener& open, HostState& host,
                                    uint32_t* parallel_calls) {
  FrameReader& reader = host.reader();
  FrameHeader header{};
  if (!reader.ReadHeader(&header) || header.kind != FrameKind::kRequest ||
      header.code != static_cast<uint32_t>(Operation::kLoad)) {
    return nullptr;
  }
  ProviderLoadRequest request;
  if (!WireValue<ProviderLoadRequest>::Get(reader, &request) || !reader.FrameFinished()) {
    return nullptr;
  }
  *parallel_calls = request.parallel_calls;
  CallLog& log = host.first_log();
  log.call = header.call;
  ProviderLoadReport report;
  std::unique_ptr<CRF_OESPlugin> adapter = open(request, &QueueLogFrame, &report);
  if (adapter != nullptr) {
    report.oes_version = adapter->OESVersion();
    report.texts = adapter->Texts();
  }
  OutgoingFrame reply(FrameKind::kReply, header.code, header.call);
  WireValue<ProviderLoadReport>::Put(reply, report);
  SendReply(host.channel(), log, reply);
  log.call = kNoCall;
  return adapter;
}

}  // namespace

int ServeProvider(int channel, const ProviderOpener& open) {
  HostState host(channel);
  thread_log = &host.first_log();
  HostState* const previous = active_host.exchange(&host);
  platform::SetCrashLastWords(&SendLastWords);
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit(&SendLogsAtExit); });

  uint32_t parallel_calls = 1;
  int status = 2;
  std::unique_ptr<CRF_OESPlugin> adapter = Load(open, host, &parallel_calls);
  if (adapter != nullptr) {
    status = host.Serve(*adapter, std::clamp<uint32_t>(parallel_calls, 1, kMaxParallelCalls));
    // The server waits for the lines of the unload before the host ends.
    thread_log = &host.first_log();
    adapter->Unload();
  } else if (host.reader().ok()) {
    // Nothing loaded: the server ends the host; any request breaks the protocol.
    FrameHeader header{};
    status = !host.reader().ReadHeader(&header) &&
                     host.reader().result() == platform::TransferResult::kClosed
                 ? 0
                 : 2;
  }
  host.SendAllLogs();
  thread_log = nullptr;
  active_host.store(previous);
  return status;
}
