// The description of a seal as the seal-info and signature-info exports
// answer it, all taken from the seal's certificate.
// Threads: the function shares no state.
#pragma once

#include <optional>
#include <string>

#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

struct SealDescription {
  std::string version;      // "1"
  std::string vendor;       // O of the subject
  std::string type;         // OU
  std::string name;         // CN
  std::string cert_list;    // the certificate, DER (the only one of the list)
  std::string create_date;  // notBefore, "YYYY/mm/dd HH:MM:SS" UTC
  std::string valid_start;  // notBefore
  std::string valid_end;    // notAfter
  std::string cert;         // the certificate, DER
  std::string sign_method;  // "SM2-with-SM3"
  std::string signature;    // the certificate's own signature bytes
};

// Nothing when the certificate cannot be read (see DescribeCertificate).
std::optional<SealDescription> DescribeSeal(X509* certificate);

}  // namespace soft_seal
