#include "providers/soft_seal/demo_pin.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "providers/soft_seal/settings.h"
#include "util/config_reader.h"

namespace soft_seal {
namespace {

constexpr const char* kCredentialsFolderVariable = "CREDENTIALS_DIRECTORY";
constexpr const char* kCredentialFile = "/demo-pin";
constexpr const char* kConfigFile = "/plugin.ini";
constexpr const char* kDemoPinKey = "DemoPIN";
constexpr mode_t kGroupAndOthersBits = 077;

// The credential file's path; "" when the server was started without
// credentials.
std::string CredentialPath() {
  const char* folder = std::getenv(kCredentialsFolderVariable);
  if (folder == nullptr || *folder == '\0') return "";
  return std::string(folder) + kCredentialFile;
}

// Reads up to `content.size()` bytes of `fd` into `content`; the count read,
// or nothing on a read error.
std::optional<size_t> ReadInto(int fd, std::string& content) {
  size_t filled = 0;
  while (filled < content.size()) {
    const ssize_t count = read(fd, content.data() + filled, content.size() - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  return filled;
}

// The first line of the file at `path`, without its line end ("\n" or
// "\r\n"): an empty text when there is no such file, nothing when it exists
// but cannot be read. The bytes go into one buffer sized from the file and
// everything past the line is wiped, so no copy of the PIN stays in memory.
std::optional<SecretText> ReadFirstLine(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return SecretText();
    return std::nullopt;
  }
  struct stat info {};
  std::string content;
  std::optional<size_t> filled;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.resize(static_cast<size_t>(info.st_size));
    filled = ReadInto(fd, content);
  }
  close(fd);
  if (!filled) {
    OPENSSL_cleanse(content.data(), content.size());
    return std::nullopt;
  }
  size_t line_length = std::string_view(content.data(), *filled).find('\n');
  if (line_length == std::string_view::npos) line_length = *filled;
  if (line_length > 0 && content[line_length - 1] == '\r') --line_length;
  OPENSSL_cleanse(content.data() + line_length, content.size() - line_length);
  content.resize(line_length);
  return SecretText::TakeFrom(content);
}

// The permission bits of `mode` as four octal digits, e.g. "0644".
std::string OctalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// DemoPIN of plugin.ini, or the refusal when group or others have any access
// to the file.
DemoPin ReadPluginIniPin() {
  DemoPin result;
  const std::string library_folder = ReadSettings().library_folder;
  if (library_folder.empty()) return result;
  const std::string path = library_folder + kConfigFile;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return result;
  std::string value = ReadConfigValue(path, kDemoPinKey);
  result.pin = SecretText::TakeFrom(value);
  if (!result.pin.empty() && (info.st_mode & kGroupAndOthersBits) != 0) {
    result.pin = SecretText();
    result.refusal = "DemoPIN in " + path + " is not used because group or others may access " +
                     "the file (mode " + OctalMode(info.st_mode) +
                     "); make it readable by its owner alone (chmod 600)";
  }
  return result;
}

}  // namespace

DemoPin ReadDemoPin() {
  DemoPin result;
  const std::string credential = CredentialPath();
  if (!credential.empty()) {
    std::optional<SecretText> line = ReadFirstLine(credential);
    if (line && !line->empty()) {
      result.pin = std::move(*line);
      return result;
    }
    if (!line) result.refusal = "the demo-pin credential " + credential + " cannot be read";
  }
  DemoPin from_ini = ReadPluginIniPin();
  if (!from_ini.pin.empty()) return from_ini;
  if (!from_ini.refusal.empty()) {
    if (!result.refusal.empty()) result.refusal += "; ";
    result.refusal += from_ini.refusal;
  }
  return result;
}

}  // namespace soft_seal
