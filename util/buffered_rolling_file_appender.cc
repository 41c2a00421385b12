#include "util/buffered_rolling_file_appender.h"

#include <sys/stat.h>

#include <algorithm>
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
    : RollingFileAppender(name, file_name, max_file_size, max_backup_index, append, mode) {
  TakeOpenedFile();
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
  TakeOpenedFile();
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
  // What the line adds to the file, which log4cpp measures for its roll-over.
  file_size_ += line.size();
  if (crlf_line_ends_) file_size_ += static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n'));
  // The point where log4cpp's appender rolls over: after the line that
  // brings the file to its maximum size.
  if (file_size_ >= _maxFileSize) {
    pending_.WriteTo(_fd);
    rollOver();
    TakeOpenedFile();
  }
}

void BufferedRollingFileAppender::TakeOpenedFile() {
  if (_fd >= 0) platform::NarrowPermissions(_fd, _mode);
  file_size_ = FileSize(_fd);
  crlf_line_ends_ = _fd >= 0 && platform::WritesLineEndsAsCrLf(_fd);
}
