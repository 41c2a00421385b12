// Where the software seal provider takes the demo seal's PIN from: the
// systemd credential demo-pin first, else DemoPIN of a plugin.ini that group
// and others cannot access; a PIN in a file others may read is refused, and
// the empty store's message (which the server logs) says why without the PIN.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "scoped_environment.h"
#include "soft_seal_test_support.h"

namespace {

using namespace soft_seal;
namespace fs = std::filesystem;

// The two PINs must differ, because the test tells the sources apart by which PIN the login
// accepts.
constexpr const char* kIniPin = "ini-pin-4711";
constexpr const char* kCredentialPin = "credential-pin-0815";

// What stands at $CREDENTIALS_DIRECTORY/demo-pin.
struct Credential {
  // kNoFolder leaves CREDENTIALS_DIRECTORY unset, while kNoFile sets it to a folder without
  // demo-pin. kFolderInItsPlace puts a directory where the file belongs, which cannot be read as a
  // file even by root, whereas removing permissions would not stop root.
  enum class Kind { kNoFolder, kNoFile, kFile, kFolderInItsPlace };
  Kind kind = Kind::kNoFolder;
  std::string content;  // the file's bytes, for kFile
};

// The empty braces keep the default kind, kNoFolder.
Credential NoCredentials() { return {}; }
Credential CredentialFile(const std::string& content) { return {Credential::Kind::kFile, content}; }

// The message is compared just in the cases without an expected PIN, so the others leave it "".
struct Case {
  const char* what;
  bool ini_has_pin;    // plugin.ini sets DemoPIN=kIniPin
  fs::perms ini_mode;  // plugin.ini's mode
  Credential credential;
  const char* expected_pin;  // the PIN that opens the demo seal; null: no seal is made
  std::string message;       // part of the empty store's message, "{ini}" for plugin.ini's path
};

constexpr fs::perms Mode(unsigned bits) { return static_cast<fs::perms>(bits); }

// How the provider shows the access of a plugin.ini with `mode` that others
// may open, and its remedy: the mode and chmod; on Windows, where a mode only
// says private or not, the file's access list and icacls.
#ifdef _WIN32
std::string AccessShown(const char* /*mode*/) { return "(its access list lets other accounts in)"; }
constexpr const char* kRemedyShown =
    "(icacls \"{ini}\" /inheritance:r /grant:r \"%USERNAME%:F\")";
#else
std::string AccessShown(const char* mode) { return "(mode " + std::string(mode) + ")"; }
constexpr const char* kRemedyShown = "(chmod 600)";
#endif

const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"plugin.ini 0600", true, Mode(0600), NoCredentials(), kIniPin, ""},
      {"plugin.ini 0400", true, Mode(0400), NoCredentials(), kIniPin, ""},
      {"plugin.ini 0644", true, Mode(0644), NoCredentials(), nullptr,
       "no demo seal can be made: DemoPIN in {ini} is not used because group or others may "
       "access the file " +
           AccessShown("0644") + "; make it readable by its owner alone " + kRemedyShown},
      {"plugin.ini 0640: the group may read", true, Mode(0640), NoCredentials(), nullptr,
       "DemoPIN in {ini} is not used because group or others may access the file " +
           AccessShown("0640")},
      {"plugin.ini 0604: others may read", true, Mode(0604), NoCredentials(), nullptr,
       AccessShown("0604")},
      {"plugin.ini 0620: the group may write", true, Mode(0620), NoCredentials(), nullptr,
       AccessShown("0620")},
      {"plugin.ini 0644 without DemoPIN", false, Mode(0644), NoCredentials(), nullptr,
       "set DemoPIN in plugin.ini, readable by its owner alone, or give the demo-pin credential"},
      {"credential, plugin.ini without DemoPIN", false, Mode(0600),
       CredentialFile(std::string(kCredentialPin) + "\n"), kCredentialPin, ""},
      {"credential wins over plugin.ini", true, Mode(0600),
       CredentialFile(std::string(kCredentialPin) + "\n"), kCredentialPin, ""},
      {"credential wins over a refused plugin.ini", true, Mode(0644),
       CredentialFile(std::string(kCredentialPin) + "\n"), kCredentialPin, ""},
      {"credential without a line end", false, Mode(0600), CredentialFile(kCredentialPin),
       kCredentialPin, ""},
      {"credential: first line only, CRLF", false, Mode(0600),
       CredentialFile(std::string(kCredentialPin) + "\r\nsecond line\n"), kCredentialPin, ""},
      {"empty credential: none", false, Mode(0600), CredentialFile(""), nullptr,
       "set DemoPIN in plugin.ini"},
      {"credential of a line end alone: none", false, Mode(0600), CredentialFile("\n"), nullptr,
       "set DemoPIN in plugin.ini"},
      {"empty credential: plugin.ini counts", true, Mode(0600), CredentialFile(""), kIniPin, ""},
      {"credentials without demo-pin: plugin.ini counts",
       true,
       Mode(0600),
       {Credential::Kind::kNoFile, ""},
       kIniPin,
       ""},
      {"unreadable credential and a refused plugin.ini",
       true,
       Mode(0644),
       {Credential::Kind::kFolderInItsPlace, ""},
       nullptr,
       "the demo-pin credential {credentials}/demo-pin cannot be read; DemoPIN in {ini} is not "
       "used"},
  };
  return cases;
}

std::string Filled(std::string text, const std::string& ini, const std::string& credentials) {
  for (const auto& [name, value] :
       {std::pair<std::string, std::string>{"{ini}", ini}, {"{credentials}", credentials}}) {
    for (size_t at = text.find(name); at != std::string::npos;
         at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

TEST(SoftSealDemoPinTest, PinComesFromTheCredentialOrAPluginIniOnlyItsOwnerCanRead) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    ScratchFolder credentials;
    ASSERT_FALSE(credentials.path().empty());
    const std::string credential = credentials.path() + "/demo-pin";
    if (c.credential.kind == Credential::Kind::kFile) {
      WriteFileBytes(credential, c.credential.content);
    } else if (c.credential.kind == Credential::Kind::kFolderInItsPlace) {
      fs::create_directory(credential);
    }
    ScopedEnvironment environment("CREDENTIALS_DIRECTORY",
                                  c.credential.kind == Credential::Kind::kNoFolder
                                      ? std::nullopt
                                      : std::optional<std::string>(credentials.path()));
    SoftSealLibrary library(
        SoftSealLibrary::PluginIni(
            "store", c.ini_has_pin ? std::optional<std::string>(kIniPin) : std::nullopt),
        c.ini_mode);
    ASSERT_TRUE(library.loaded());
    const SoftSealExports& p = library.api();
    int s = 0;
    ASSERT_EQ(p.OESV4_OpenSession(&s), 0);
    int length = 0;
    const int listed = p.OESV4_GetSealList(s, nullptr, &length);

    const std::string seals = library.folder() + "/store/seals";
    const auto seal_count = std::distance(fs::directory_iterator(seals), fs::directory_iterator());
    for (const std::string pin : {kIniPin, kCredentialPin}) {
      SCOPED_TRACE(pin);
      const int expected = c.expected_pin == nullptr ? kStoreEmpty
                           : pin == c.expected_pin   ? kOk
                                                     : kWrongPin;
      EXPECT_EQ(p.OESV4_Login(s, U(pin), N(pin)), expected);
    }
    if (c.expected_pin != nullptr) {
      EXPECT_EQ(listed, kOk);
      EXPECT_EQ(seal_count, 1);
      continue;
    }
    EXPECT_EQ(listed, kStoreEmpty);
    EXPECT_EQ(seal_count, 0);
    const Outputs message = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return p.OESV4_GetErrMessage(s, kStoreEmpty, b[0], &l[0]);
    });
    ASSERT_EQ(message.code, 0);
    const std::string& text = message.values.at(0);
    // The provider names its folders with slashes.
    EXPECT_NE(text.find(Filled(c.message, Slashed(library.folder() + "/plugin.ini"),
                               Slashed(credentials.path()))),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(kIniPin), std::string::npos) << "the message shows the PIN: " << text;
  }
}

}  // namespace
