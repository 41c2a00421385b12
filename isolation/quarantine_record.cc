/*
 * Keeps quarantined libraries as lines of a text file that is opened anew by each operation, and
 * looks one up by rebuilding its line from the library's present identity and comparing whole
 * lines. With an empty file_, Clear and Add do nothing and Holds answers false.
 */
#include "isolation/quarantine_record.h"

#include <fstream>

#include "platform/file_system.h"
#include "util/file_utils.h"

namespace {

constexpr char kFileName[] = "quarantined-providers";

}  // namespace

QuarantineRecord::QuarantineRecord() {
  const std::string folder = GetTempSubfolder("TvRUVUrazar");
  if (!folder.empty()) file_ = folder + kFileName;
}

QuarantineRecord QuarantineRecord::InFolder(const std::string& folder) {
  if (folder.empty()) return QuarantineRecord();
  return QuarantineRecord(folder + "/" + kFileName);
}

void QuarantineRecord::Clear() const {
  // Opening with trunc is enough to empty the file, so nothing is written.
  if (!file_.empty()) std::ofstream(file_, std::ios::trunc);
}

void QuarantineRecord::Add(const std::string& library_path) const {
  if (file_.empty()) return;
  std::ofstream(file_, std::ios::app)
      << library_path << '\t' << platform::FileIdentity(library_path) << '\n';
}

bool QuarantineRecord::Holds(const std::string& library_path) const {
  if (file_.empty()) return false;
  const std::string line_now = library_path + '\t' + platform::FileIdentity(library_path);
  std::ifstream record(file_);
  for (std::string line; std::getline(record, line);) {
    if (line == line_now) return true;
  }
  return false;
}
