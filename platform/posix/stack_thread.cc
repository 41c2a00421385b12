// POSIX threads with a chosen stack size (see platform/stack_thread.h).
#include "platform/stack_thread.h"

#include <pthread.h>

#include <system_error>

#include "platform/crash_hook.h"

struct StackThread::Handle {
  pthread_t thread;
  std::function<void()> body;
};

namespace {

void* RunBody(void* handle) {
  // A fault on this thread, a stack overflow included, leaves a crash record.
  const platform::ThreadCrashStack crash_stack;
  static_cast<std::function<void()>*>(handle)->operator()();
  return nullptr;
}

}  // namespace

StackThread::StackThread(std::size_t stack_bytes, std::function<void()> body)
    : handle_(new Handle{pthread_t(), std::move(body)}) {
  pthread_attr_t attributes;
  int status = pthread_attr_init(&attributes);
  if (status == 0) {
    status = pthread_attr_setstacksize(&attributes, stack_bytes);
    if (status == 0) {
      status = pthread_create(&handle_->thread, &attributes, RunBody, &handle_->body);
    }
    pthread_attr_destroy(&attributes);
  }
  if (status != 0) throw std::system_error(status, std::generic_category(), "pthread_create");
}

StackThread::~StackThread() { pthread_join(handle_->thread, nullptr); }
