#include "isolation/quarantine_record.h"

#include "platform/file_system.h"
#include "util/file_utils.h"
#include "util/text_utils.h"

namespace {

constexpr char kFileName[] = "quarantined-providers";
// As readable as the umask lets it be: an administrator's listing reads a
// service's record.
constexpr unsigned kPermissions = 0666;

}  // namespace

QuarantineRecord::QuarantineRecord() {
  const std::string folder = GetTempSubfolder("TvRUVUrazar");
  if (!folder.empty()) file_ = folder + kFileName;
}

QuarantineRecord QuarantineRecord::InFolder(const std::string& folder) {
  if (folder.empty()) return QuarantineRecord();
  return QuarantineRecord(folder + platform::kPathSeparator + kFileName);
}

std::string QuarantineRecord::OpenForWriting(bool append, int* descriptor) const {
  *descriptor = -1;
  if (file_.empty()) return "";
  const platform::CheckedFile file = platform::OpenOwnFileForWriting(file_, kPermissions, append);
  if (file.descriptor < 0) return "Quarantine record " + file_ + " is not used: " + file.refusal;
  *descriptor = file.descriptor;
  return "";
}

std::string QuarantineRecord::Clear() const {
  int descriptor = -1;
  std::string refusal = OpenForWriting(/*append=*/false, &descriptor);
  if (descriptor >= 0) platform::CloseFile(descriptor);
  return refusal;
}

std::string QuarantineRecord::Add(const std::string& library_path) const {
  int descriptor = -1;
  std::string refusal = OpenForWriting(/*append=*/true, &descriptor);
  if (descriptor >= 0) {
    platform::WriteWhole(descriptor,
                         library_path + '\t' + platform::FileIdentity(library_path) + '\n');
    platform::CloseFile(descriptor);
  }
  return refusal;
}

bool QuarantineRecord::Holds(const std::string& library_path) const {
  if (file_.empty()) return false;
  const platform::CheckedFile file = platform::OpenRegularFileForReading(file_);
  if (file.descriptor < 0) return false;
  std::string text;
  platform::ReadToEnd(file.descriptor, &text);
  platform::CloseFile(file.descriptor);
  const std::string line_now = library_path + '\t' + platform::FileIdentity(library_path);
  for (const std::string& line : SplitString(text, "\n")) {
    if (line == line_now) return true;
  }
  return false;
}
