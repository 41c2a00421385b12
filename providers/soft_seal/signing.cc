#include "providers/soft_seal/signing.h"

#include <ctime>

#include "providers/soft_seal/error_codes.h"
#include "providers/soft_seal/seal_description.h"
#include "providers/soft_seal/seal_store.h"
#include "providers/soft_seal/signature_value.h"
#include "providers/soft_seal/signer_certificates.h"
#include "providers/soft_seal/sm2.h"
#include "providers/soft_seal/time_text.h"

namespace soft_seal {
namespace {

constexpr const char* kSignVersion = "1";

// What the info exports show of a signature value.
struct SignatureFacts {
  SignedContent content;
  SealDescription seal;   // from the embedded certificate
  std::string signature;  // DER SM2 signature
};

std::optional<SignatureFacts> FactsOf(std::string_view value) {
  std::optional<DecodedSignature> decoded = DecodeSignatureValue(value);
  if (!decoded) return std::nullopt;
  std::optional<SealDescription> seal = DescribeSeal(decoded->certificate.get());
  if (!seal) return std::nullopt;
  return SignatureFacts{std::move(decoded->parts.content), std::move(*seal),
                        std::move(decoded->parts.signature)};
}

}  // namespace

int LogIn(std::span<const unsigned char> pin,
          std::shared_ptr<const UnlockedSeals>* unlocked_seals) {
  SealStore store;
  if (const int code = store.Open(); code != kOk) return code;
  UnlockedSeals unlocked;
  for (const std::string& seal_id : store.seal_ids()) {
    EvpPkeyPtr key = store.UnlockKey(seal_id, pin);
    std::shared_ptr<const SealCertificate> certificate;
    if (!key || store.ReadCertificate(seal_id, &certificate) != kOk) continue;
    // A key that does not belong to its certificate would make signatures
    // that never verify.
    if (X509_check_private_key(certificate->x509.get(), key.get()) != 1) continue;
    unlocked[seal_id] = UnlockedSeal{std::move(key), certificate->description.cert};
  }
  if (unlocked.empty()) return kWrongPin;
  *unlocked_seals = std::make_shared<const UnlockedSeals>(std::move(unlocked));
  return kOk;
}

void LogOut(Session& session) { session.unlocked_seals.reset(); }

Answer SignDigest(const SessionState& session, std::string_view seal_id,
                  std::string_view doc_property, std::string_view digest, SignKind kind) {
  if (!session.logged_in()) return Failure(kNotLoggedIn);
  if (digest.size() != kDigestLength) return Failure(kWrongDigestLength);
  const auto seal = session.unlocked_seals->find(seal_id);
  if (seal == session.unlocked_seals->end()) {
    SealStore store;
    if (const int code = store.Open(); code != kOk) return Failure(code);
    return Failure(store.Has(seal_id) ? kNotLoggedIn : kUnknownSeal);
  }
  SignedContent content;
  content.seal_id = kind == SignKind::kSeal ? seal_id : "";
  content.sign_time = std::time(nullptr);
  content.digest_method = session.digest_method;
  content.digest = digest;
  content.doc_property = doc_property;
  const std::optional<std::string> to_be_signed = ToBeSignedDer(content);
  const std::optional<std::string> signature =
      to_be_signed ? Sm2Sign(seal->second.key.get(), *to_be_signed) : std::nullopt;
  std::optional<std::string> value =
      signature ? EncodeSignatureValue(*to_be_signed, seal->second.certificate_der, *signature)
                : std::nullopt;
  if (!value) return Failure(kCryptoFailure);
  return Answer{kOk, {std::move(*value)}, {}};
}

int VerifySignature(std::string_view digest, std::string_view value) {
  const std::optional<SignatureParts> parts = SplitSignatureValue(value);
  if (!parts) return kNotASignatureValue;
  const std::shared_ptr<const SignerCertificate> signer =
      CheckSignerCertificate(parts->certificate_der);
  if (!signer) return kNotASignatureValue;
  if (parts->content.digest != digest) return kDigestMismatch;
  if (!Sm2Verify(signer->key.get(), parts->to_be_signed_der, parts->signature)) {
    return kSignatureInvalid;
  }
  const std::time_t signed_at = parts->content.sign_time;
  if (!signer->valid || signed_at < signer->not_before || signed_at > signer->not_after) {
    return kSignerCertificateInvalid;
  }
  return kOk;
}

Answer SignInfo(std::string_view value) {
  std::optional<SignatureFacts> facts = FactsOf(value);
  if (!facts) return Failure(kNotASignatureValue);
  const SealDescription& d = facts->seal;
  const SignedContent& c = facts->content;
  // Callers tell the outputs apart by position alone. The certificate appears twice, as 11th and
  // 17th; d.signature (13th) comes from the seal, facts->signature (19th) from the signature
  // value.
  return Answer{
      kOk,
      {kSignVersion, c.seal_id, d.version, d.vendor, d.type, d.name, d.cert_list, d.valid_start,
       d.valid_end, d.create_date, d.cert, d.sign_method, d.signature, DateTimeText(c.sign_time),
       c.digest, c.doc_property, d.cert, std::string(kSignMethodName), facts->signature},
      {}};
}

Answer RawSignInfo(std::string_view value) {
  std::optional<SignatureFacts> facts = FactsOf(value);
  if (!facts) return Failure(kNotASignatureValue);
  const SignedContent& c = facts->content;
  return Answer{kOk,
                {kSignVersion, DateTimeText(c.sign_time), c.digest, c.doc_property,
                 facts->seal.cert, std::string(kSignMethodName), facts->signature},
                {}};
}

}  // namespace soft_seal
