// A seal's X.509 certificate: making the self-signed certificate of a new
// seal, reading the facts a seal description shows, and checking the
// certificate's own signature. Seal certificates are self-signed with
// SM2-with-SM3 under the distinguishing ID of sm2.h.
// Threads: the functions share no state; a certificate may be used from one
// thread at a time.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

// The subject of a seal certificate.
struct SealSubject {
  std::string name;     // CN
  std::string vendor;   // O
  std::string type;     // OU
  std::string seal_id;  // serialNumber
};

// The self-signed certificate of `key` for `subject`: a random serial
// number, valid from `valid_from` for `years` years. Null when OpenSSL fails.
X509Ptr MakeSealCertificate(EVP_PKEY* key, const SealSubject& subject, std::time_t valid_from,
                            int years);

// What a seal description shows of its certificate.
struct CertificateFacts {
  std::string name;    // CN
  std::string vendor;  // O
  std::string type;    // OU
  std::time_t not_before = 0;
  std::time_t not_after = 0;
  std::string der;        // the whole certificate, DER
  std::string signature;  // the certificate's own signature bytes
};

// The facts of `certificate`; nothing when it cannot be encoded or its
// validity times cannot be read. Missing name parts are empty.
std::optional<CertificateFacts> DescribeCertificate(X509* certificate);

// True when the certificate's signature verifies with its own public key.
bool SelfSignatureValid(X509* certificate);

// The certificate whose DER (or BER) is exactly `der`, or null.
X509Ptr CertificateFromDer(std::string_view der);

// The certificate in a PEM text, or null.
X509Ptr CertificateFromPem(std::string_view pem);

// The PEM text of a certificate; nothing when OpenSSL fails.
std::optional<std::string> CertificatePem(X509* certificate);

}  // namespace soft_seal
