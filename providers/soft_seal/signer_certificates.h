// The signer certificates of signature values, checked once and kept by
// their exact bytes. Verifying a value checks its certificate's own
// signature and reads its key and validity times; all of that depends on
// the certificate's bytes alone, and the values a verifier sees mostly come
// from a few seals, so the outcome is kept for the next value with the same
// certificate. Only certificates that checked out are kept (at most 64 of
// at most 16 KiB each, the oldest leaves first); any other is checked again
// at every call. What depends on the value (its signature, its signing
// time) is checked at every call all the same.
// Threads: any thread may call at any time; the kept certificates are
// shared under a lock of their own and never modified after they are made.
// Their keys are only read, each verification making its own contexts.
#pragma once

#include <ctime>
#include <memory>
#include <string_view>

#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

// What verifying a signature needs of its signer certificate.
struct SignerCertificate {
  EvpPkeyPtr key;      // the certificate's public key; null when OpenSSL reads none
  bool valid = false;  // its own signature verifies and its validity times read
  std::time_t not_before = 0;
  std::time_t not_after = 0;
};

// The checked certificate whose encoding is exactly `der`; null when `der`
// is no certificate.
std::shared_ptr<const SignerCertificate> CheckSignerCertificate(std::string_view der);

}  // namespace soft_seal
