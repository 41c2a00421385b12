// log4cpp's rolling file appender, with the lines collected in memory and
// written with one write(2) when Flush is called or when the collected lines
// would pass kBufferBytes, instead of one write (and a seek) per line.
// The file rolls over at the same points as log4cpp's RollingFileAppender
// (once a line brings the file to the maximum size), to the same backup
// names; the appender counts the file's bytes itself (with the CR that text
// mode on Windows puts before each "\n") instead of asking the system after
// every line, so it must be the file's only writer.
// Lines not yet flushed are written when the appender is closed, reopened or
// destroyed, and by WritePendingAtCrash.
// The file is created with `mode` (less the umask), and a file of this user
// that grants more is narrowed to `mode` whenever it is opened: at the start,
// on reopen and after a roll-over. The backup is the file that was open, so
// it has no more rights either.
// Threads: log4cpp serialises the calls to the appender; Flush may come from
// any thread at the same time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <log4cpp/RollingFileAppender.hh>
#include <mutex>
#include <string>

#include "util/pending_lines.h"

class BufferedRollingFileAppender : public log4cpp::RollingFileAppender {
 public:
  static constexpr std::size_t kBufferBytes = PendingLines::kCapacity;

  // As log4cpp::RollingFileAppender's constructor.
  BufferedRollingFileAppender(const std::string& name, const std::string& file_name,
                              std::size_t max_file_size, unsigned int max_backup_index, bool append,
                              mode_t mode);
  ~BufferedRollingFileAppender() override;

  // Writes the collected lines to the file now.
  void Flush();

  // For a crash handler: writes the collected lines with write(2) alone,
  // taking no lock and allocating nothing. Lines that another thread is
  // flushing at the same moment may be written twice; none is lost.
  void WritePendingAtCrash();

  bool reopen() override;
  void close() override;

 protected:
  void _append(const log4cpp::LoggingEvent& event) override;

 private:
  // After each open of the file: takes from it every right `mode` does not
  // grant, and learns its size and how its line ends are written.
  void TakeOpenedFile();

  std::mutex mutex_;
  PendingLines pending_;  // the lines not yet written; under mutex_
  // The file's size once the collected lines are written.
  std::size_t file_size_ = 0;
  // Every "\n" goes into the file as CR LF (text mode on Windows).
  bool crlf_line_ends_ = false;
};
