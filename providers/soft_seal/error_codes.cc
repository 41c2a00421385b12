#include "providers/soft_seal/error_codes.h"

#include <array>
#include <string_view>

#include "providers/soft_seal/settings.h"

namespace soft_seal {
namespace {

struct CodeMessage {
  int code;
  std::string_view message;
  bool names_store_folder;
};

constexpr std::array kMessages{
    CodeMessage{kOk, "Success", false},
    CodeMessage{kBadArgument,
                "An argument is invalid: a missing pointer, or a length that is negative or does "
                "not match its pointer",
                false},
    CodeMessage{kUnknownSession, "Unknown session: open a session first", false},
    CodeMessage{kNotLoggedIn, "Signing needs a logged-in session: log in with the PIN first",
                false},
    CodeMessage{kWrongPin, "The PIN is wrong", false},
    CodeMessage{kUnknownSeal, "Unknown seal: no seal with this identifier in the seal store",
                false},
    CodeMessage{kUnknownCertificate,
                "Unknown certificate: no certificate with this identifier in the seal store",
                false},
    CodeMessage{kBufferTooSmall,
                "An output buffer is too small: call with the lengths this call stored", false},
    CodeMessage{kUnknownDigestMethod, "Unknown digest method; use SM3 or SHA256", false},
    CodeMessage{kUnknownDigestHandle, "Unknown digest handle in this session", false},
    CodeMessage{kWrongDigestLength, "The digest must be 32 bytes long", false},
    CodeMessage{kNotASignatureValue, "Not a signature value of this provider", false},
    CodeMessage{kDigestMismatch, "The digest does not match the digest in the signature", false},
    CodeMessage{kSignatureInvalid, "The signature does not verify", false},
    CodeMessage{kSignerCertificateInvalid,
                "The signer certificate is invalid or was not valid at the signing time", false},
    CodeMessage{kUnknownParameter, "Unknown extension parameter; the only one is DigestMethod",
                false},
    CodeMessage{kStoreUnreadable, "The seal store cannot be read", true},
    CodeMessage{kStoreUnwritable, "The seal store cannot be written", true},
    CodeMessage{kStoreEmpty,
                "The seal store holds no seal and no demo seal can be made: set DemoPIN in "
                "plugin.ini",
                false},
    CodeMessage{kCryptoFailure, "A cryptographic operation failed", false},
    CodeMessage{kBadSealImage, "The seal's image.png is not a PNG image", false},
    CodeMessage{kInternalFailure, "The provider failed internally, e.g. it ran out of memory",
                false},
};

}  // namespace

std::string ErrorMessage(int code) {
  for (const CodeMessage& entry : kMessages) {
    if (entry.code != code) continue;
    std::string message(entry.message);
    if (entry.names_store_folder) {
      const std::string folder = ReadSettings().store_folder;
      if (!folder.empty()) message += ": " + folder;
    }
    return message;
  }
  return "Unknown error code";
}

}  // namespace soft_seal
