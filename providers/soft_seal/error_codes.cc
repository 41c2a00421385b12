#include "providers/soft_seal/error_codes.h"

#include <array>
#include <string_view>

#include "providers/soft_seal/demo_pin.h"
#include "providers/soft_seal/login_delay.h"
#include "providers/soft_seal/settings.h"

namespace soft_seal {
namespace {

// What a message adds after ": ", learnt when the message is asked for; ""
// adds nothing.
using MessageDetail = std::string (*)();

// Reads the settings anew for each message. An empty folder name leaves the message without its ":
// " part.
std::string StoreFolderDetail() { return ReadSettings().store_folder; }

// Why no demo seal can be made: the refused PIN's reason, or where a PIN may
// be given. An administrator reads it in the server's log.
std::string DemoPinDetail() {
  // A refusal text wins over the general hint, so someone whose PIN was given but refused reads
  // the reason and not advice to set one.
  const std::string refusal = ReadDemoPin().refusal;
  if (!refusal.empty()) return refusal;
  return "set DemoPIN in plugin.ini, readable by its owner alone, or give the demo-pin "
         "credential";
}

// How long the last delayed Login was told to wait; nothing before any was.
// Its PIN was never checked, so the message cannot tell whether it was right.
std::string LoginDelayDetail() {
  const long long seconds = ProviderLoginDelay().told_wait_seconds();
  return seconds > 0 ? "try again in " + std::to_string(seconds) + " s" : "";
}

// Rows that leave out `detail` get a null pointer, which ErrorMessage tests before calling.
struct CodeMessage {
  int code;
  std::string_view message;
  MessageDetail detail = nullptr;
};

constexpr std::array kMessages{
    CodeMessage{kOk, "Success"},
    CodeMessage{kBadArgument,
                "An argument is invalid: a missing pointer, or a length that is negative or does "
                "not match its pointer"},
    CodeMessage{kUnknownSession, "Unknown session: open a session first"},
    CodeMessage{kNotLoggedIn, "Signing needs a logged-in session: log in with the PIN first"},
    CodeMessage{kWrongPin, "The PIN is wrong"},
    CodeMessage{kUnknownSeal, "Unknown seal: no seal with this identifier in the seal store"},
    CodeMessage{kUnknownCertificate,
                "Unknown certificate: no certificate with this identifier in the seal store"},
    CodeMessage{kBufferTooSmall,
                "An output buffer is too small: call with the lengths this call stored"},
    CodeMessage{kUnknownDigestMethod, "Unknown digest method; use SM3 or SHA256"},
    CodeMessage{kUnknownDigestHandle, "Unknown digest handle in this session"},
    CodeMessage{kWrongDigestLength, "The digest must be 32 bytes long"},
    CodeMessage{kNotASignatureValue, "Not a signature value of this provider"},
    CodeMessage{kDigestMismatch, "The digest does not match the digest in the signature"},
    CodeMessage{kSignatureInvalid, "The signature does not verify"},
    CodeMessage{kSignerCertificateInvalid,
                "The signer certificate is invalid or was not valid at the signing time"},
    CodeMessage{kUnknownParameter, "Unknown extension parameter; the only one is DigestMethod"},
    CodeMessage{kStoreUnreadable, "The seal store cannot be read", StoreFolderDetail},
    CodeMessage{kStoreUnwritable, "The seal store cannot be written", StoreFolderDetail},
    CodeMessage{kStoreEmpty, "The seal store holds no seal and no demo seal can be made",
                DemoPinDetail},
    CodeMessage{kCryptoFailure, "A cryptographic operation failed"},
    CodeMessage{kBadSealImage, "The seal's image.png is not a PNG image"},
    CodeMessage{kInternalFailure, "The provider failed internally, e.g. it ran out of memory"},
    CodeMessage{kLoginDelayed, "Too many wrong PINs", LoginDelayDetail},
    CodeMessage{kTooManySessions,
                "Too many open sessions, all of them logged in: close or log out one first"},
};

}  // namespace

std::string ErrorMessage(int code) {
  for (const CodeMessage& entry : kMessages) {
    // The first row with the code wins, so a second row for the same code would have no effect.
    if (entry.code != code) continue;
    std::string message(entry.message);
    if (entry.detail != nullptr) {
      const std::string detail = entry.detail();
      // For kStoreUnreadable and a folder "/srv/seals" the result is "The seal store cannot be
      // read: /srv/seals"; with an empty detail it ends after "read".
      if (!detail.empty()) message += ": " + detail;
    }
    return message;
  }
  return "Unknown error code";
}

}  // namespace soft_seal
