// The provider's signature value, DER:
//
//   SoftSealSignature ::= SEQUENCE {
//     toBeSigned SEQUENCE {
//       version       INTEGER,            -- 1
//       sealId        UTF8String,         -- empty for a raw signature
//       signTime      GeneralizedTime,    -- UTC, whole seconds
//       digestMethod  OBJECT IDENTIFIER,  -- SM3 or SHA-256
//       digest        OCTET STRING,       -- the digest the caller gave
//       docProperty   OCTET STRING        -- the caller's document property
//     },
//     signerCertificate Certificate,      -- the seal's certificate
//     signatureMethod   OBJECT IDENTIFIER, -- SM2-with-SM3
//     signature         BIT STRING        -- DER SM2 signature of the DER of toBeSigned
//   }
//
// so OpenSSL's command-line tools can take it apart and check it alone.
// Threads: the functions share no state.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "providers/soft_seal/digest_method.h"
#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

// The signed part of a signature value.
struct SignedContent {
  std::string seal_id;
  std::time_t sign_time = 0;
  DigestMethod digest_method = DigestMethod::kSm3;
  std::string digest;
  std::string doc_property;
};

// The DER of the toBeSigned part: the bytes the signature covers. Nothing
// when OpenSSL fails.
std::optional<std::string> ToBeSignedDer(const SignedContent& content);

// The whole signature value around `to_be_signed_der` (as ToBeSignedDer
// made it), the signer certificate's DER and the signature: the parts are
// put together as they are, so no certificate object is copied or encoded
// again per signature. Nothing when OpenSSL fails.
std::optional<std::string> EncodeSignatureValue(std::string_view to_be_signed_der,
                                                std::string_view certificate_der,
                                                std::string_view signature);

// A signature value taken apart, its signer certificate left as the bytes
// the value holds (only known to be a SEQUENCE).
struct SignatureParts {
  SignedContent content;
  std::string to_be_signed_der;  // the signed bytes (DER of the decoded toBeSigned)
  std::string certificate_der;   // the signerCertificate element, header included
  std::string signature;         // DER SM2 signature (r, s)
};

// The parts of `value`; nothing when its structure is not that of a value
// of this provider (wrong structure, version, methods or trailing bytes).
// The certificate is not read: a caller that needs it reads it from
// certificate_der and refuses the value when it is no certificate.
std::optional<SignatureParts> SplitSignatureValue(std::string_view value);

// A signature value taken apart with its signer certificate read.
struct DecodedSignature {
  SignatureParts parts;
  X509Ptr certificate;
};

// The parts of `value` and its certificate; nothing when it is not a
// complete value of this provider (as SplitSignatureValue, or a signer
// certificate that OpenSSL cannot read).
std::optional<DecodedSignature> DecodeSignatureValue(std::string_view value);

}  // namespace soft_seal
