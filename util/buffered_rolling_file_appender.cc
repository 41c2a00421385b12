#include "util/buffered_rolling_file_appender.h"

#include <sys/stat.h>

#include <log4cpp/Layout.hh>

#include "platform/file_system.h"

namespace {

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
      file_size_(FileSize(_fd)) {
  NarrowOpenFile();
}

BufferedRollingFileAppender::~BufferedRollingFileAppender() {
  // log4cpp's destructors close the file without a call back into this class.
  Flush();
}

void BufferedRollingFileAppender::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.WriteTo(_fd);
}

void BufferedRollingFileAppender::WritePendingAtCrash() { pending_.WriteAtCrash(_fd); }

bool BufferedRollingFileAppender::reopen() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.WriteTo(_fd);
  const bool reopened = RollingFileAppender::reopen();
  NarrowOpenFile();
  file_size_ = FileSize(_fd);
  return reopened;
}

void BufferedRollingFileAppender::close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.WriteTo(_fd);
  RollingFileAppender::close();
}

void BufferedRollingFileAppender::_append(const log4cpp::LoggingEvent& event) {
  const std::string line = _getLayout().format(event);
  const std::lock_guard<std::mutex> lock(mutex_);
  pending_.Append(_fd, line);
  file_size_ += line.size();
  // The point where log4cpp's appender rolls over: after the line that
  // brings the file to its maximum size.
  if (file_size_ >= _maxFileSize) {
    pending_.WriteTo(_fd);
    rollOver();
    NarrowOpenFile();
    file_size_ = FileSize(_fd);
  }
}

void BufferedRollingFileAppender::NarrowOpenFile() {
  if (_fd >= 0) platform::NarrowPermissions(_fd, _mode);
}
