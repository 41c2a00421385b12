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
// without one nothing is recorded.
#pragma once

#include <string>
#include <utility>

class QuarantineRecord {
 public:
  // The record of this user's server, in the private temporary folder.
  QuarantineRecord();
  // The record in `folder`; the one in the temporary folder when it is "".
  static QuarantineRecord InFolder(const std::string& folder);
  // The record in `file`.
  explicit QuarantineRecord(std::string file) : file_(std::move(file)) {}

  void Clear() const;
  void Add(const std::string& library_path) const;
  // True when `library_path` was quarantined and its file has not changed since.
  bool Holds(const std::string& library_path) const;

 private:
  std::string file_;
};
