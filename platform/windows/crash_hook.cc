// Windows implementation of platform/crash_hook.h.
//
// The hook is the process's unhandled-exception filter, and a SIGABRT
// handler for abort() and std::terminate. The record is a minidump
// (dbghelp's MiniDumpWriteDump): the exception and the context of the
// faulting thread, every thread's stack and registers, the loaded modules and
// the map of the process's memory, but not the rest of its memory, which
// holds the secrets a crash record should not.
//
// MiniDumpWriteDump needs far more stack than a thread whose stack overflowed
// has left, and should not run on the thread it describes; a thread started
// at installation writes the record while the crashing thread waits. The
// crashing thread itself only needs the room that ThreadCrashStack reserves
// (SetThreadStackGuarantee) for the last words and the hand-over.
//
// The process then ends by the same fault: the filter answers
// EXCEPTION_EXECUTE_HANDLER, so the system ends the process with the
// exception code as its exit code (0xC0000005 for an access violation,
// 0xC00000FD for a stack overflow), without an error dialog and without
// starting a debugger. After abort(), the runtime library ends the process
// as it always does (exit code 3).
#include "platform/crash_hook.h"

#include <windows.h>

#include <dbghelp.h>
#include <io.h>
#include <signal.h>

#include "platform/crash_hook_settings.h"
#include "platform/file_system.h"
#include "platform/signal_safe_text.h"
#include "platform/windows/file_security.h"

namespace platform {
namespace {

// What the crashing thread keeps for itself when its stack overflows: the
// last words and the hand-over to the writing thread.
constexpr ULONG kGuaranteedStackBytes = 64 * 1024;
// MiniDumpWriteDump's own needs, with room to spare.
constexpr SIZE_T kWriterStackBytes = 1024 * 1024;
// How long a second crashing thread waits for the first to finish the record
// before its own crash ends the process (a writer stuck on a stalled disk
// must not keep a crashed process alive).
constexpr DWORD kWaitForWriterMilliseconds = 30'000;

constexpr MINIDUMP_TYPE kDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpNormal | MiniDumpWithThreadInfo |
                               MiniDumpWithFullMemoryInfo | MiniDumpWithUnloadedModules);

// Everything the hook needs is settled at installation (the folder, prefix
// and last words in platform/crash_hook_settings.h).

// Id of the thread whose crash is being recorded; 0 while none is.
volatile LONG g_crashing_thread = 0;

// The hand-over to the writing thread.
HANDLE g_crash_event = nullptr;    // set when g_request is filled
HANDLE g_written_event = nullptr;  // set when the record is written
HANDLE g_writer_thread = nullptr;  // null when it could not be started
struct Request {
  DWORD thread_id;
  EXCEPTION_POINTERS* pointers;
};
Request g_request{};

// The local time now in seconds from 1970-01-01 00:00:00 of the local
// clock, for the record's name.
long long LocalSecondsNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  FILETIME since_1601;  // 100 ns units from 1601-01-01 of the same clock
  if (!SystemTimeToFileTime(&now, &since_1601)) return 0;
  const ULARGE_INTEGER units{{since_1601.dwLowDateTime, since_1601.dwHighDateTime}};
  constexpr long long kSecondsFrom1601To1970 = 11'644'473'600;
  return static_cast<long long>(units.QuadPart / 10'000'000) - kSecondsFrom1601To1970;
}

void WriteDump(const Request& request) {
  const CrashHookSettings& settings = crash_hook_settings;
  if (settings.dump_folder[0] == '\0') return;
  // Room for all of it: the folder and prefix are bounded by their buffers.
  SignalSafeText<CrashHookSettings::kFolderCapacity + sizeof settings.record_prefix + 32> path;
  path.Append(settings.dump_folder)
      .Append(settings.record_prefix)
      .AppendTimeStamp(LocalSecondsNow())
      .Append(".dmp");
  const int descriptor = OpenForWritingNoFollow(path.c_str(), 0600, /*append=*/false);
  if (descriptor < 0) return;
  MINIDUMP_EXCEPTION_INFORMATION exception{request.thread_id, request.pointers, FALSE};
  MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(),
                    reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), kDumpType,
                    request.pointers != nullptr ? &exception : nullptr, nullptr, nullptr);
  CloseFile(descriptor);
}

DWORD WINAPI WriterMain(void*) {
  WaitForSingleObject(g_crash_event, INFINITE);
  WriteDump(g_request);
  SetEvent(g_written_event);
  return 0;
}

// Records the crash of the calling thread described by `pointers`, once per
// process; returns when the record is written.
void RecordCrash(EXCEPTION_POINTERS* pointers) {
  const LONG self = static_cast<LONG>(GetCurrentThreadId());
  const LONG first = InterlockedCompareExchange(&g_crashing_thread, self, 0);
  if (first == self) return;  // a fault while recording this thread's own crash
  if (first != 0) {
    // Another thread is recording; its crash ends the process when done.
    Sleep(kWaitForWriterMilliseconds);
    return;
  }
  void (*const last_words)() = crash_hook_settings.last_words;
  if (last_words != nullptr) last_words();
  g_request = Request{GetCurrentThreadId(), pointers};
  if (g_writer_thread == nullptr) {
    WriteDump(g_request);
    return;
  }
  SetEvent(g_crash_event);
  WaitForSingleObject(g_written_event, INFINITE);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* pointers) {
  RecordCrash(pointers);
  return EXCEPTION_EXECUTE_HANDLER;
}

// abort() raises SIGABRT without an exception; the record gets one made up
// of the aborting thread's context, so that it shows where abort was called.
void OnAbort(int /*signal_number*/) {
  CONTEXT context{};
  RtlCaptureContext(&context);
  EXCEPTION_RECORD record{};
  record.ExceptionCode = STATUS_FATAL_APP_EXIT;
  record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
  record.ExceptionAddress = reinterpret_cast<void*>(static_cast<uintptr_t>(context.Eip));
  EXCEPTION_POINTERS pointers{&record, &context};
  RecordCrash(&pointers);
}

}  // namespace

void InstallCrashHook(const std::string& dump_folder, const std::string& record_prefix) {
  KeepCrashHookSettings(dump_folder, record_prefix);

  // The accounts a private file is made for are read now, not at the crash.
  ProcessAccounts();

  g_crash_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_written_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_crash_event != nullptr && g_written_event != nullptr) {
    g_writer_thread = CreateThread(nullptr, kWriterStackBytes, WriterMain, nullptr,
                                   STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  }

  // The installing thread keeps its guarantee for the whole process.
  [[maybe_unused]] static ThreadCrashStack* const installing_thread_stack = new ThreadCrashStack();

  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(OnUnhandledException);
  signal(SIGABRT, OnAbort);
}

// Windows keeps the guarantee in the thread itself and cannot lower it
// again; there is nothing to hold or restore.
struct ThreadCrashStack::State {};

ThreadCrashStack::ThreadCrashStack() {
  ULONG guarantee = kGuaranteedStackBytes;
  SetThreadStackGuarantee(&guarantee);
}

ThreadCrashStack::~ThreadCrashStack() = default;

}  // namespace platform
