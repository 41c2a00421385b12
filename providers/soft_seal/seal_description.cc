/*
 * Turns a certificate into the flat record that describes a seal, copying what DescribeCertificate
 * extracts. Dates become text, while the certificate and its signature stay raw bytes.
 */
#include "providers/soft_seal/seal_description.h"

#include "providers/soft_seal/seal_certificate.h"
#include "providers/soft_seal/sm2.h"
#include "providers/soft_seal/time_text.h"

namespace soft_seal {

std::optional<SealDescription> DescribeSeal(X509* certificate) {
  std::optional<CertificateFacts> facts = DescribeCertificate(certificate);
  if (!facts) return std::nullopt;
  SealDescription description;
  description.version = "1";
  description.vendor = facts->vendor;
  description.type = facts->type;
  description.name = facts->name;
  description.cert_list = facts->der;
  description.create_date = DateTimeText(facts->not_before);
  // The creation date and the start of validity share one source, notBefore, so the two texts are
  // always equal.
  description.valid_start = description.create_date;
  description.valid_end = DateTimeText(facts->not_after);
  description.cert = facts->der;
  description.sign_method = kSignMethodName;
  description.signature = facts->signature;
  return description;
}

}  // namespace soft_seal
