#include "providers/soft_seal/signer_certificates.h"

#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "providers/soft_seal/seal_certificate.h"

namespace soft_seal {
namespace {

constexpr size_t kKeptCertificates = 64;

std::shared_ptr<const SignerCertificate> Check(std::string_view der) {
  X509Ptr certificate = CertificateFromDer(der);
  if (!certificate) return nullptr;
  auto checked = std::make_shared<SignerCertificate>();
  EVP_PKEY* key = X509_get0_pubkey(certificate.get());
  if (key != nullptr && EVP_PKEY_up_ref(key) == 1) checked->key.reset(key);
  const std::optional<CertificateFacts> facts = DescribeCertificate(certificate.get());
  checked->valid = facts && SelfSignatureValid(certificate.get());
  if (facts) {
    checked->not_before = facts->not_before;
    checked->not_after = facts->not_after;
  }
  return checked;
}

// The certificates that checked out, oldest first, each beside its bytes.
class KeptCertificates {
 public:
  std::shared_ptr<const SignerCertificate> Find(std::string_view der) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [bytes, checked] : kept_) {
      if (bytes == der) return checked;
    }
    return nullptr;
  }

  void Keep(std::string_view der, std::shared_ptr<const SignerCertificate> checked) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Another thread may have checked the same certificate meanwhile.
    for (const auto& kept : kept_) {
      if (kept.first == der) return;
    }
    if (kept_.size() == kKeptCertificates) kept_.pop_front();
    kept_.emplace_back(std::string(der), std::move(checked));
  }

 private:
  std::mutex lock_;  // guards what follows
  std::deque<std::pair<std::string, std::shared_ptr<const SignerCertificate>>> kept_;
};

KeptCertificates& Kept() {
  static KeptCertificates kept;
  return kept;
}

}  // namespace

std::shared_ptr<const SignerCertificate> CheckSignerCertificate(std::string_view der) {
  if (std::shared_ptr<const SignerCertificate> kept = Kept().Find(der)) return kept;
  std::shared_ptr<const SignerCertificate> checked = Check(der);
  if (checked && checked->valid) Kept().Keep(der, checked);
  return checked;
}

}  // namespace soft_seal
