// Windows threads with a chosen stack size (see platform/stack_thread.h),
// started through the runtime library so that it sets the thread up for
// itself. The size is reserved, not committed: the stack's pages are taken
// as the thread uses them, as on POSIX.
#include "platform/stack_thread.h"

#include <windows.h>

#include <process.h>

#include <cerrno>
#include <system_error>

#include "platform/crash_hook.h"

struct StackThread::Handle {
  HANDLE thread = nullptr;
  std::function<void()> body;
};

namespace {

// noexcept: an exception escaping `body` ends the process, as with std::thread.
unsigned __stdcall RunBody(void* handle) noexcept {
  // A fault on this thread, a stack overflow included, leaves a crash record.
  const platform::ThreadCrashStack crash_stack;
  static_cast<std::function<void()>*>(handle)->operator()();
  return 0;
}

}  // namespace

StackThread::StackThread(std::size_t stack_bytes, std::function<void()> body)
    : handle_(new Handle{nullptr, std::move(body)}) {
  const uintptr_t thread =
      _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), RunBody, &handle_->body,
                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == 0) throw std::system_error(errno, std::generic_category(), "_beginthreadex");
  handle_->thread = reinterpret_cast<HANDLE>(thread);
}

StackThread::~StackThread() {
  WaitForSingleObject(handle_->thread, INFINITE);
  CloseHandle(handle_->thread);
}
