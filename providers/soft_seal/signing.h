// Logging in, signing digests with the session's unlocked seals, verifying
// signature values, and taking signature values apart for the info exports.
// Threads: no state of its own; works on the copy of a session's state that
// a call took (sessions.h), with no lock held. Certificates shared through the
// seal store, the shared unlocked seals and the signer certificates
// verification keeps (signer_certificates.h) are only read.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "providers/soft_seal/sessions.h"
#include "providers/soft_seal/two_call_output.h"

namespace soft_seal {

// Opens the store (making the demo seal when it is empty) and unlocks every
// seal whose key opens with `pin`, into `*unlocked`: what a session that logs
// in holds from then on. When none opens: kWrongPin, and `*unlocked` is left
// as it was.
int LogIn(std::span<const unsigned char> pin, std::shared_ptr<const UnlockedSeals>* unlocked);

// Drops the session's unlocked keys (calls still signing keep theirs).
void LogOut(Session& session);

enum class SignKind {
  kSeal,  // records the seal id
  kRaw,   // records an empty seal id; the seal's key and certificate sign all the same
};

// The signature value of a 32-byte digest with the seal `seal_id`, recording
// the session's digest method and the current time. kNotLoggedIn when the
// session has not unlocked that seal, kWrongDigestLength, kUnknownSeal.
Answer SignDigest(const SessionState& session, std::string_view seal_id,
                  std::string_view doc_property, std::string_view digest, SignKind kind);

// 0 when `value` is a signature value of this provider whose digest is
// `digest`, whose signature verifies with its certificate's key, whose
// certificate's own signature verifies and whose signing time lies within
// the certificate's validity; otherwise the code of the first failed check.
int VerifySignature(std::string_view digest, std::string_view value);

// The nineteen outputs of the signature info export, in its order.
Answer SignInfo(std::string_view value);

// The seven outputs of the raw signature info export: SignVersion, SignTime,
// DigestValue, DocProperty, SignCert, SignMethod, SignValue.
Answer RawSignInfo(std::string_view value);

}  // namespace soft_seal
