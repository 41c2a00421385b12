#include "platform/crash_hook.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/crash_hook_settings.h"
#include "platform/file_system.h"
#include "platform/signal_safe_text.h"

namespace platform {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
// How long a second crashing thread waits for the first to finish its record
// before ending the process itself (a writer stuck on a stalled disk must not
// keep a crashed process alive).
constexpr int kWaitForWriterSteps = 300;
constexpr long kWaitStepNanoseconds = 100'000'000;

// Everything the handler needs is settled at installation: the handler may
// not allocate, and reading the time-zone rules is not async-signal-safe
// (the folder, prefix and last words: platform/crash_hook_settings.h).
bool g_local_time_known = false;
long g_utc_offset_seconds = 0;  // local time less UTC, as at installation

// Thread id of the thread writing the record; 0 while none is.
std::atomic<pid_t> g_writer{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "used inside a signal handler");

const char* SignalName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    default:
      return "signal";
  }
}

void WriteAll(int descriptor, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t written = write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<size_t>(written);
  }
}

template <size_t kCapacity>
void WriteText(int descriptor, const SignalSafeText<kCapacity>& text) {
  WriteAll(descriptor, text.c_str(), text.size());
}

void CopyFileInto(const char* path, int destination) {
  const int source = open(path, O_RDONLY | O_CLOEXEC);
  if (source < 0) return;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(source, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    WriteAll(destination, chunk, static_cast<size_t>(got));
  }
  close(source);
}

// Writes one crash record for `signal_number`, delivered with `info`.
// Async-signal-safe throughout; backtrace() is safe once its unwinder was
// loaded at installation.
void WriteCrashDump(int signal_number, const siginfo_t& info) {
  const CrashHookSettings& settings = crash_hook_settings;
  if (settings.dump_folder[0] == '\0') return;
  SignalSafeText<CrashHookSettings::kFolderCapacity + 32> path;
  path.Append(settings.dump_folder).Append(settings.record_prefix);
  timespec now;
  if (g_local_time_known && clock_gettime(CLOCK_REALTIME, &now) == 0) {
    path.AppendTimeStamp(static_cast<long long>(now.tv_sec) + g_utc_offset_seconds);
  }
  path.Append(".dmp");
  const int descriptor = OpenForWritingNoFollow(path.c_str(), 0600, /*append=*/false);
  if (descriptor < 0) return;

  SignalSafeText<512> head;
  head.Append("TvRUVUrazar crash record\nsignal: ")
      .AppendDecimal(signal_number)
      .Append(" ")
      .Append(SignalName(signal_number))
      .Append("\nsignal code: ")
      .AppendDecimal(info.si_code);
  // A positive code means the processor raised the fault, and si_addr tells
  // where; otherwise a process sent the signal (abort, kill) and is named.
  if (info.si_code > 0 && signal_number != SIGABRT) {
    head.Append("\nfault address: ").AppendHex(reinterpret_cast<uintptr_t>(info.si_addr));
  } else {
    head.Append("\nsent by process id: ").AppendDecimal(info.si_pid);
  }
  head.Append("\nprocess id: ")
      .AppendDecimal(getpid())
      .Append("\nthread id: ")
      .AppendDecimal(gettid())
      .Append("\nbacktrace:\n");
  WriteText(descriptor, head);
  void* frames[kMaxFrames];
  backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), descriptor);

  SignalSafeText<64> maps_title;
  maps_title.Append("memory map (/proc/self/maps):\n");
  WriteText(descriptor, maps_title);
  CopyFileInto("/proc/self/maps", descriptor);
  CloseFile(descriptor);
}

void OnCrashSignal(int signal_number, siginfo_t* info, void* /*context*/) {
  pid_t no_writer = 0;
  if (g_writer.compare_exchange_strong(no_writer, gettid())) {
    void (*const last_words)() = crash_hook_settings.last_words;
    if (last_words != nullptr) last_words();
    WriteCrashDump(signal_number, *info);
  } else {
    // Another thread is writing the record and ends the process when done.
    for (int step = 0; step < kWaitForWriterSteps; ++step) {
      const timespec pause = {0, kWaitStepNanoseconds};
      nanosleep(&pause, nullptr);
    }
  }
  // End by the same signal: with the default action restored, the raised
  // signal is delivered as soon as the handler returns (it is blocked until
  // then). A processor fault would also recur at the faulting instruction.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
}

}  // namespace

void InstallCrashHook(const std::string& dump_folder, const std::string& record_prefix) {
  KeepCrashHookSettings(dump_folder, record_prefix);

  tzset();
  const time_t now = time(nullptr);
  tm local;
  g_local_time_known = localtime_r(&now, &local) != nullptr;
  g_utc_offset_seconds = g_local_time_known ? local.tm_gmtoff : 0;

  // The first backtrace() loads the unwinder library, which allocates; do it
  // now so that the handler does not.
  void* frame;
  backtrace(&frame, 1);

  // The installing thread keeps its stack for the whole process.
  [[maybe_unused]] static ThreadCrashStack* const installing_thread_stack = new ThreadCrashStack();

  struct sigaction action = {};
  action.sa_sigaction = OnCrashSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // While the record is written, a second fault in the same thread ends the
  // process at once instead of entering the handler again.
  sigemptyset(&action.sa_mask);
  for (const int signal_number : kCrashSignals) sigaddset(&action.sa_mask, signal_number);
  for (const int signal_number : kCrashSignals) sigaction(signal_number, &action, nullptr);
}

// A stack of its own for the handler, so that a stack overflow can still be
// recorded; a guard page below it turns an overflow of the handler itself into
// the end of the process instead of a write into other memory.
struct ThreadCrashStack::State {
  void* memory = nullptr;
  size_t mapped_bytes = 0;
  stack_t previous = {};
};

ThreadCrashStack::ThreadCrashStack() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const long system_minimum = sysconf(_SC_SIGSTKSZ);  // -1 when the system does not say
  const size_t stack_size =
      std::max<size_t>(64 * 1024, system_minimum > 0 ? 4 * static_cast<size_t>(system_minimum) : 0);
  void* memory =
      mmap(nullptr, page + stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  mprotect(memory, page, PROT_NONE);
  stack_t stack = {};
  stack.ss_sp = static_cast<char*>(memory) + page;
  stack.ss_size = stack_size;
  auto state = std::make_unique<State>();
  if (sigaltstack(&stack, &state->previous) != 0) {
    munmap(memory, page + stack_size);
    return;
  }
  state->memory = memory;
  state->mapped_bytes = page + stack_size;
  state_ = std::move(state);
}

ThreadCrashStack::~ThreadCrashStack() {
  if (!state_) return;
  // Whoever set the previous stack (a sanitizer's runtime, say) may free it
  // when the thread ends, and expects to find it in place then.
  sigaltstack(&state_->previous, nullptr);
  munmap(state_->memory, state_->mapped_bytes);
}

}  // namespace platform
