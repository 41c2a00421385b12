/*
 * Builds and takes apart the DER signature value. When signing, ToBeSignedDer turns a
 * SignedContent into the bytes to sign, and EncodeSignatureValue then wraps those same bytes, the
 * certificate and the finished signature into one SEQUENCE. When verifying, SplitSignatureValue
 * decodes a value through the ASN.1 templates, checks its version, methods and time form, and
 * returns plain strings; DecodeSignatureValue adds the parsed certificate. OpenSSL objects live
 * only within a call, held by owning pointers, except the certificate that DecodeSignatureValue
 * hands to its caller.
 */
#include "providers/soft_seal/signature_value.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <climits>

#include "providers/soft_seal/seal_certificate.h"
#include "providers/soft_seal/time_text.h"

namespace soft_seal {

// The ASN.1 types, declared with OpenSSL's template macros so its encoder
// and decoder do the work. They have C++ linkage and hidden visibility, so
// they never meet another library's names.
struct SoftSealToBeSigned {
  // SoftSealToBeSigned_new gives these members empty objects, which BuildToBeSigned fills in place
  // or replaces; SoftSealToBeSigned_free releases them together with the structure.
  ASN1_INTEGER* version;
  ASN1_UTF8STRING* seal_id;
  ASN1_GENERALIZEDTIME* sign_time;
  ASN1_OBJECT* digest_method;
  ASN1_OCTET_STRING* digest;
  ASN1_OCTET_STRING* doc_property;
};

// The templates below, not the order of these members, fix the order in the DER. Freeing this
// structure frees the nested to_be_signed too.
struct SoftSealSignature {
  SoftSealToBeSigned* to_be_signed;
  // Kept as its bytes: reading a certificate costs more than the rest of
  // the value together, and a verifier that saw it before need not read it
  // again (signer_certificates.h).
  ASN1_STRING* signer_certificate;
  ASN1_OBJECT* signature_method;
  ASN1_BIT_STRING* signature;
};

// Declares the _new, _free, d2i_ and i2d_ functions of both types; the IMPLEMENT lines below
// define them from the templates.
DECLARE_ASN1_FUNCTIONS(SoftSealToBeSigned)
DECLARE_ASN1_FUNCTIONS(SoftSealSignature)

ASN1_SEQUENCE(SoftSealToBeSigned) =
    {
        ASN1_SIMPLE(SoftSealToBeSigned, version, ASN1_INTEGER),
        ASN1_SIMPLE(SoftSealToBeSigned, seal_id, ASN1_UTF8STRING),
        ASN1_SIMPLE(SoftSealToBeSigned, sign_time, ASN1_GENERALIZEDTIME),
        ASN1_SIMPLE(SoftSealToBeSigned, digest_method, ASN1_OBJECT),
        ASN1_SIMPLE(SoftSealToBeSigned, digest, ASN1_OCTET_STRING),
        ASN1_SIMPLE(SoftSealToBeSigned, doc_property, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SoftSealToBeSigned)

        ASN1_SEQUENCE(SoftSealSignature) =
            {
                ASN1_SIMPLE(SoftSealSignature, to_be_signed, SoftSealToBeSigned),
                ASN1_SIMPLE(SoftSealSignature, signer_certificate, ASN1_SEQUENCE),
                ASN1_SIMPLE(SoftSealSignature, signature_method, ASN1_OBJECT),
                ASN1_SIMPLE(SoftSealSignature, signature, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(SoftSealSignature)

                IMPLEMENT_ASN1_FUNCTIONS(SoftSealToBeSigned)
                    IMPLEMENT_ASN1_FUNCTIONS(SoftSealSignature)

                        namespace {
  constexpr long kVersion = 1;
  constexpr const char* kSm2WithSm3Oid = "1.2.156.10197.1.501";

  using ToBeSignedPtr =
      std::unique_ptr<SoftSealToBeSigned, OpenSslDeleter<SoftSealToBeSigned_free>>;
  using SignaturePtr = std::unique_ptr<SoftSealSignature, OpenSslDeleter<SoftSealSignature_free>>;
  using ObjectPtr = std::unique_ptr<ASN1_OBJECT, OpenSslDeleter<ASN1_OBJECT_free>>;
  using BitStringPtr = std::unique_ptr<ASN1_BIT_STRING, OpenSslDeleter<ASN1_BIT_STRING_free>>;

  // Copies the bytes into `target`. The length is passed as an int, and OpenSSL takes a negative
  // one to mean "measure with strlen", so larger sizes are refused before the cast.
  bool SetOctets(ASN1_STRING * target, std::string_view bytes) {
    return bytes.size() <= INT_MAX &&
           ASN1_STRING_set(target, bytes.data(), static_cast<int>(bytes.size())) == 1;
  }

  // Copies by length, so zero bytes inside a digest or signature survive.
  std::string Octets(const ASN1_STRING* source) {
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(source)),
                       static_cast<size_t>(ASN1_STRING_length(source)));
  }

  // Replaces the empty object an ASN1_OBJECT member starts with.
  bool SetObject(ASN1_OBJECT * *member, std::string_view dotted) {
    // The 1 admits dotted numbers only, not OpenSSL's names for objects.
    ASN1_OBJECT* object = OBJ_txt2obj(std::string(dotted).c_str(), 1);
    if (object == nullptr) return false;
    // Freed only once the new object exists: after a failure the member still points to its old
    // object, and freeing the structure stays correct.
    ASN1_OBJECT_free(*member);
    *member = object;
    return true;
  }

  // OBJ_obj2txt returns the length the full text needs even when it had to cut it. A text of 128
  // characters or more therefore gives "", so a shortened OID is never compared as if it were
  // whole.
  std::string DottedText(const ASN1_OBJECT* object) {
    char text[128];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<size_t>(length) < sizeof text ? std::string(text, length) : "";
  }

  ToBeSignedPtr BuildToBeSigned(const SignedContent& content) {
    ToBeSignedPtr tbs(SoftSealToBeSigned_new());
    // The first step that fails ends the chain, and `tbs` frees whatever was already filled in.
    if (!tbs || ASN1_INTEGER_set(tbs->version, kVersion) != 1 ||
        !SetOctets(tbs->seal_id, content.seal_id) ||
        ASN1_GENERALIZEDTIME_set(tbs->sign_time, content.sign_time) == nullptr ||
        !SetObject(&tbs->digest_method, DigestMethodOid(content.digest_method)) ||
        !SetOctets(tbs->digest, content.digest) ||
        !SetOctets(tbs->doc_property, content.doc_property)) {
      return nullptr;
    }
    return tbs;
  }

  template <class T, int (*Encode)(const T*, unsigned char**)>
  std::optional<std::string> Der(const T* object) {
    // With a null pointer the encoder allocates the buffer itself, which must go back through
    // OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int length = Encode(object, &der);
    if (length < 0) return std::nullopt;
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<size_t>(length));
    OPENSSL_free(der);
    return bytes;
  }

  std::optional<SignedContent> ContentOf(const SoftSealToBeSigned& tbs) {
    int64_t version = 0;
    // The conversion fails for an integer beyond 64 bits, so a huge version is refused instead of
    // wrapping round to 1.
    if (ASN1_INTEGER_get_int64(&version, tbs.version) != 1 || version != kVersion) {
      return std::nullopt;
    }
    const std::optional<DigestMethod> method = ParseDigestMethod(DottedText(tbs.digest_method));
    std::tm parts{};
    // Only the exact form this provider writes counts: "YYYYMMDDHHMMSSZ".
    if (!method || ASN1_STRING_length(tbs.sign_time) != 15 ||
        ASN1_GENERALIZEDTIME_check(tbs.sign_time) != 1 ||
        ASN1_TIME_to_tm(tbs.sign_time, &parts) != 1) {
      return std::nullopt;
    }
    SignedContent content;
    content.seal_id = Octets(tbs.seal_id);
    content.sign_time = UtcTime(parts);
    content.digest_method = *method;
    content.digest = Octets(tbs.digest);
    content.doc_property = Octets(tbs.doc_property);
    return content;
  }

}  // namespace

std::optional<std::string> ToBeSignedDer(const SignedContent& content) {
  ToBeSignedPtr tbs = BuildToBeSigned(content);
  if (!tbs) return std::nullopt;
  return Der<SoftSealToBeSigned, i2d_SoftSealToBeSigned>(tbs.get());
}

std::optional<std::string> EncodeSignatureValue(std::string_view to_be_signed_der,
                                                std::string_view certificate_der,
                                                std::string_view signature) {
  ObjectPtr method(OBJ_txt2obj(kSm2WithSm3Oid, 1));
  BitStringPtr bits(ASN1_BIT_STRING_new());
  if (!method || !bits || !SetOctets(bits.get(), signature)) return std::nullopt;
  // Every bit of the last byte is used: no unused-bits count is derived
  // from trailing zero bits.
  bits->flags &= ~0x07L;
  // With this flag the encoder takes the unused-bits count from the low three flag bits, now 0.
  // Without it, a signature ending in 0x40 would be written with 6 unused bits, and one ending in
  // 0x00 would lose that byte.
  bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
  const std::optional<std::string> method_der = Der<ASN1_OBJECT, i2d_ASN1_OBJECT>(method.get());
  const std::optional<std::string> bits_der = Der<ASN1_BIT_STRING, i2d_ASN1_BIT_STRING>(bits.get());
  if (!method_der || !bits_der) return std::nullopt;
  const size_t content_length =
      to_be_signed_der.size() + certificate_der.size() + method_der->size() + bits_der->size();
  // OpenSSL counts these lengths in int; stopping at half its range leaves room for the header.
  if (content_length > INT_MAX / 2) return std::nullopt;
  const int length = static_cast<int>(content_length);
  // The SEQUENCE's header, then its four members as they are.
  std::string value(static_cast<size_t>(ASN1_object_size(1, length, V_ASN1_SEQUENCE)), '\0');
  // ASN1_object_size counts header and content, while ASN1_put_object writes the header alone and
  // moves the cursor past it. For 500 bytes of content the string starts at 504, the header is 30
  // 82 01 F4, and the resize cuts the string to those 4 bytes before the members are appended.
  auto* cursor = reinterpret_cast<unsigned char*>(value.data());
  ASN1_put_object(&cursor, 1, length, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL);
  value.resize(static_cast<size_t>(cursor - reinterpret_cast<unsigned char*>(value.data())));
  value.reserve(value.size() + content_length);
  // The appends must follow the member order of the SoftSealSignature template, or
  // SplitSignatureValue cannot read the value.
  value += to_be_signed_der;
  value += certificate_der;
  value += *method_der;
  value += *bits_der;
  return value;
}

std::optional<SignatureParts> SplitSignatureValue(std::string_view value) {
  // The decoder takes its length as a long, which has 32 bits on Windows.
  if (value.size() > LONG_MAX) return std::nullopt;
  const auto* cursor = reinterpret_cast<const unsigned char*>(value.data());
  const unsigned char* const end = cursor + value.size();
  SignaturePtr decoded(d2i_SoftSealSignature(nullptr, &cursor, static_cast<long>(value.size())));
  // A failed decode leaves entries in the thread's OpenSSL error queue, where a later call could
  // mistake them for its own.
  ERR_clear_error();
  // The decoder stops after the outer SEQUENCE: with one byte appended to a 504-byte value, the
  // cursor stands at 504, short of `end`, and the value is refused.
  if (!decoded || cursor != end || DottedText(decoded->signature_method) != kSm2WithSm3Oid) {
    return std::nullopt;
  }
  std::optional<SignedContent> content = ContentOf(*decoded->to_be_signed);
  // Encoded anew from the decoded fields, since the structure keeps no copy of the bytes it was
  // read from.
  std::optional<std::string> to_be_signed =
      Der<SoftSealToBeSigned, i2d_SoftSealToBeSigned>(decoded->to_be_signed);
  if (!content || !to_be_signed) return std::nullopt;
  SignatureParts parts;
  parts.content = std::move(*content);
  parts.to_be_signed_der = std::move(*to_be_signed);
  parts.certificate_der = Octets(decoded->signer_certificate);
  parts.signature = Octets(decoded->signature);
  return parts;
}

// The certificate is parsed last, so a value with a wrong structure is refused without that cost.
std::optional<DecodedSignature> DecodeSignatureValue(std::string_view value) {
  std::optional<SignatureParts> parts = SplitSignatureValue(value);
  if (!parts) return std::nullopt;
  X509Ptr certificate = CertificateFromDer(parts->certificate_der);
  if (!certificate) return std::nullopt;
  return DecodedSignature{std::move(*parts), std::move(certificate)};
}

}  // namespace soft_seal
