#include "providers/soft_seal/demo_pin.h"

#include <openssl/crypto.h>

#include <optional>

#include "providers/soft_seal/file_system.h"
#include "providers/soft_seal/settings.h"
#include "util/config_reader.h"

namespace soft_seal {
namespace {

constexpr const char* kCredentialsFolderVariable = "CREDENTIALS_DIRECTORY";
constexpr const char* kCredentialFile = "/demo-pin";
constexpr const char* kConfigFile = "/plugin.ini";
constexpr const char* kDemoPinKey = "DemoPIN";

// The credential file's path; "" when the server was started without
// credentials.
std::string CredentialPath() {
  const std::string folder = FolderVariable(kCredentialsFolderVariable);
  if (folder.empty()) return "";
  return folder + kCredentialFile;
}

// The first line of the file at `path`, without its line end ("\n" or
// "\r\n"): an empty text when there is no such file, nothing when it exists
// but cannot be read. The file is read into one buffer and everything past
// the line is wiped, so no copy of the PIN stays in memory.
std::optional<SecretText> ReadFirstLine(const std::string& path) {
  if (!PathExists(path)) return SecretText();
  std::optional<std::string> content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  size_t line_length = content->find('\n');
  if (line_length == std::string::npos) line_length = content->size();
  if (line_length > 0 && (*content)[line_length - 1] == '\r') --line_length;
  OPENSSL_cleanse(content->data() + line_length, content->size() - line_length);
  content->resize(line_length);
  return SecretText::TakeFrom(*content);
}

// DemoPIN of plugin.ini, or the refusal when group or others have any access
// to the file.
DemoPin ReadPluginIniPin() {
  DemoPin result;
  const std::string library_folder = ReadSettings().library_folder;
  if (library_folder.empty()) return result;
  const std::string path = library_folder + kConfigFile;
  const std::optional<OthersAccess> others = AccessByOthers(path);
  if (!others) return result;
  std::string value = ReadConfigValue(path, kDemoPinKey);
  result.pin = SecretText::TakeFrom(value);
  if (!result.pin.empty() && others->granted) {
    result.pin = SecretText();
    result.refusal = "DemoPIN in " + path + " is not used because group or others may access " +
                     "the file (" + others->description + "); make it readable by its owner " +
                     "alone (" + others->remedy + ")";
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
