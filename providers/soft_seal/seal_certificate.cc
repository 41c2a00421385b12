/*
 * Builds, signs, reads and checks X.509 certificates through OpenSSL. MakeSealCertificate fills in
 * every field first and signs last, because the signature covers all of them. DescribeCertificate
 * copies what it finds into plain strings and times, so the facts do not depend on the certificate
 * afterwards. The parsing functions hand back an owning handle, which is null for input they do
 * not accept.
 */
#include "providers/soft_seal/seal_certificate.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>

#include "providers/soft_seal/sm2.h"
#include "providers/soft_seal/time_text.h"

namespace soft_seal {
namespace {

using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION_free>>;

// Serial numbers are random so two seals never share one; 16 bytes with the
// top bit clear keep them positive and within the 20 bytes X.509 allows.
bool SetRandomSerial(X509* certificate) {
  std::optional<std::string> bytes = RandomBytes(16);
  if (!bytes) return false;
  (*bytes)[0] = static_cast<char>((static_cast<unsigned char>((*bytes)[0]) & 0x7F) | 0x40);
  // The first byte now lies between 0x40 and 0x7F (0x00 becomes 0x40, 0xFF becomes 0x7F), so the
  // number is never zero and takes exactly 16 bytes.
  BignumPtr number(BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes->data()),
                             static_cast<int>(bytes->size()), nullptr));
  // Writes into the serial number object the certificate already owns, so there is no second
  // object to free.
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate)) != nullptr;
}

// Appends one entry to the end of `name`. The length -1 lets OpenSSL measure the text up to its
// terminating zero. OpenSSL also applies its own length limits for the attribute, such as 64
// characters for a common name, and a refused value makes the whole certificate fail.
bool AddNamePart(X509_NAME* name, int nid, const std::string& value) {
  return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0) == 1;
}

// The context names the certificate as both issuer and subject, as fits a self-signed one. The
// value "hash" is computed from the certificate's public key, so the key must be set before that
// extension is added. X509_add_ext stores a copy, which is why the handle still frees its own.
bool AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// Takes the first entry of that kind. A missing entry and one that cannot be converted to UTF-8
// both give an empty text.
std::string NamePart(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return "";
  unsigned char* utf8 = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (length < 0) return "";
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

}  // namespace

X509Ptr MakeSealCertificate(EVP_PKEY* key, const SealSubject& subject, std::time_t valid_from,
                            int years) {
  X509Ptr certificate(X509_new());
  if (!certificate) return nullptr;
  X509* cert = certificate.get();
  X509_NAME* name = X509_get_subject_name(cert);
  // The order matters and the chain stops at the first failure. `name` points at the certificate's
  // own subject, so it must be complete before it is copied as the issuer; otherwise the two would
  // differ. Extensions need version 3.
  const bool built =
      X509_set_version(cert, X509_VERSION_3) == 1 && SetRandomSerial(cert) &&
      AddNamePart(name, NID_commonName, subject.name) &&
      AddNamePart(name, NID_organizationName, subject.vendor) &&
      AddNamePart(name, NID_organizationalUnitName, subject.type) &&
      AddNamePart(name, NID_serialNumber, subject.seal_id) &&
      X509_set_issuer_name(cert, name) == 1 &&
      ASN1_TIME_set(X509_getm_notBefore(cert), valid_from) != nullptr &&
      ASN1_TIME_set(X509_getm_notAfter(cert), AddYears(valid_from, years)) != nullptr &&
      X509_set_pubkey(cert, key) == 1 &&
      AddExtension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
      AddExtension(cert, NID_key_usage, "critical,digitalSignature,nonRepudiation") &&
      AddExtension(cert, NID_subject_key_identifier, "hash");
  if (!built) return nullptr;
  EvpMdCtxPtr signing = Sm2SigningContext(key);
  // X509_sign_ctx returns the signature's length on success, so zero or less means failure.
  if (!signing || X509_sign_ctx(cert, signing.get()) <= 0) return nullptr;
  return certificate;
}

std::optional<CertificateFacts> DescribeCertificate(X509* certificate) {
  CertificateFacts facts;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  facts.name = NamePart(subject, NID_commonName);
  facts.vendor = NamePart(subject, NID_organizationName);
  facts.type = NamePart(subject, NID_organizationalUnitName);
  const std::optional<std::time_t> not_before = TimeOf(X509_get0_notBefore(certificate));
  const std::optional<std::time_t> not_after = TimeOf(X509_get0_notAfter(certificate));
  if (!not_before || !not_after) return std::nullopt;
  facts.not_before = *not_before;
  facts.not_after = *not_after;

  unsigned char* der = nullptr;
  // Since `der` starts as null, OpenSSL allocates the buffer and leaves `der` at its start; it
  // must be released with OPENSSL_free once copied.
  const int der_length = i2d_X509(certificate, &der);
  if (der_length < 0) return std::nullopt;
  facts.der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(der_length));
  OPENSSL_free(der);

  const ASN1_BIT_STRING* signature = nullptr;
  // The pointer refers to memory inside the certificate, so the bytes are copied and nothing is
  // freed here.
  X509_get0_signature(&signature, nullptr, certificate);
  if (signature != nullptr) {
    facts.signature.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(signature)),
                           static_cast<size_t>(ASN1_STRING_length(signature)));
  }
  return facts;
}

bool SelfSignatureValid(X509* certificate) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  // The key is borrowed from the certificate. Any key type other than SM2 counts as not valid,
  // without trying the signature.
  if (key == nullptr || EVP_PKEY_is_a(key, "SM2") != 1) return false;
  // X509_verify takes the SM2 ID from the certificate object.
  ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
  if (id == nullptr ||
      ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kSm2Id.data()),
                            static_cast<int>(kSm2Id.size())) != 1) {
    ASN1_OCTET_STRING_free(id);
    return false;
  }
  // The certificate takes ownership of `id` here, so it must not be freed afterwards. This changes
  // the certificate object, though not its encoded content.
  X509_set0_distinguishing_id(certificate, id);
  const bool valid = X509_verify(certificate, key) == 1;
  // A failed check leaves entries in the thread's error queue, which a later OpenSSL caller could
  // mistake for its own.
  ERR_clear_error();
  return valid;
}

X509Ptr CertificateFromDer(std::string_view der) {
  if (der.size() > LONG_MAX) return nullptr;
  const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
  const unsigned char* const end = cursor + der.size();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
  ERR_clear_error();
  // Parsing moves `cursor` past the certificate. If 500 bytes of certificate are followed by one
  // more, it stops one short of `end` and the input is refused.
  return certificate && cursor == end ? std::move(certificate) : nullptr;
}

X509Ptr CertificateFromPem(std::string_view pem) {
  // The BIO takes an int length and reads a negative one as "measure up to the zero byte", so
  // larger sizes must not reach the cast.
  if (pem.size() > INT_MAX) return nullptr;
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return X509Ptr(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::optional<std::string> CertificatePem(X509* certificate) {
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_X509(out.get(), certificate) != 1) return std::nullopt;
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text is copied before `out` frees it.
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

}  // namespace soft_seal
