// The providers the running server has quarantined, kept in a file so that
// `--list-providers`, a process of its own, can show them. One line per
// quarantine: the library path, a tab, and the library file's identity at
// that moment (platform/file_system.h). A line whose library file has changed
// since no longer counts, as the server lifts such a quarantine at its next
// refresh. The server empties the record when it starts.
//
// The file lies in a folder the settings name (QuarantineRecordFolder), so
// that a service's record can be read by an administrator's listing, or else
// in the user's private temporary folder, where the crash records go;
// without one nothing is recorded. That folder may be shared with other
// users, so the file is never reached through a symbolic link, a FIFO or a
// device in its place never blocks the server, and the server empties or
// writes only a regular file of its own user with one name.
#pragma once

#include <string>
#include <utility>

class QuarantineRecord {
 public:
  // The record of this user's server, in the private temporary folder.
  QuarantineRecord();
  // The record in `folder`; the one in the temporary folder when it is "".
  static QuarantineRecord InFolder(const std::string& folder);
  // The record in `file`; none, recording nothing, when it is "".
  explicit QuarantineRecord(std::string file) : file_(std::move(file)) {}

  // Empties the record. Returns "" when it did, or when there is no record;
  // otherwise a line for the log saying why the file was not touched, such as
  // "Quarantine record /srv/q/quarantined-providers is not used: it is a
  // symbolic link".
  std::string Clear() const;
  // Adds a line for `library_path`; returns "" or, as Clear, why not.
  std::string Add(const std::string& library_path) const;
  // True when `library_path` was quarantined and its file has not changed
  // since. A record that is no regular file holds nothing.
  bool Holds(const std::string& library_path) const;

 private:
  // Opens the record for writing; "" when `*descriptor` is open.
  std::string OpenForWriting(bool append, int* descriptor) const;

  std::string file_;
};
