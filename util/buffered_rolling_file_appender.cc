#include "util/buffered_rolling_file_appender.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <log4cpp/Layout.hh>

namespace {

// Writes all `size` bytes unless the file refuses them. Async-signal-safe.
void WriteAll(int descriptor, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(descriptor, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The size of the open file, 0 when unknown.
std::size_t FileSize(int descriptor) {
  struct stat status;
  return descriptor >= 0 && ::fstat(descriptor, &status) == 0
             ? static_cast<std::size_t>(status.st_size)
             : 0;
}

}  // namespace

BufferedRollingFileAppender::BufferedRollingFileAppender(const std::string& name,
                                                         const std::string& file_name,
                                                         std::size_t max_file_size,
                                                         unsigned int max_backup_index, bool append,
                                                         mode_t mode)
    : RollingFileAppender(name, file_name, max_file_size, max_backup_index, append, mode),
      file_size_(FileSize(_fd)) {}

BufferedRollingFileAppender::~BufferedRollingFileAppender() {
  // log4cpp's destructors close the file without a call back into this class.
  Flush();
}

void BufferedRollingFileAppender::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  WritePending();
}

void BufferedRollingFileAppender::WritePendingAtCrash() {
  WriteAll(_fd, buffer_, pending_.load(std::memory_order_acquire));
}

bool BufferedRollingFileAppender::reopen() {
  const std::lock_guard<std::mutex> lock(mutex_);
  WritePending();
  const bool reopened = RollingFileAppender::reopen();
  file_size_ = FileSize(_fd);
  return reopened;
}

void BufferedRollingFileAppender::close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  WritePending();
  RollingFileAppender::close();
}

void BufferedRollingFileAppender::_append(const log4cpp::LoggingEvent& event) {
  const std::string line = _getLayout().format(event);
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t pending = pending_.load(std::memory_order_relaxed);
  if (pending + line.size() > kBufferBytes) {
    WritePending();
    pending = 0;
  }
  if (line.size() > kBufferBytes) {
    WriteAll(_fd, line.data(), line.size());
  } else {
    std::memcpy(buffer_ + pending, line.data(), line.size());
    pending_.store(pending + line.size(), std::memory_order_release);
  }
  file_size_ += line.size();
  // The point where log4cpp's appender rolls over: after the line that
  // brings the file to its maximum size.
  if (file_size_ >= _maxFileSize) {
    WritePending();
    rollOver();
    file_size_ = FileSize(_fd);
  }
}

void BufferedRollingFileAppender::WritePending() {
  WriteAll(_fd, buffer_, pending_.load(std::memory_order_relaxed));
  pending_.store(0, std::memory_order_release);
}
