#include "providers/soft_seal/signer_certificates.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "providers/soft_seal/seal_certificate.h"

namespace soft_seal {
namespace {

constexpr size_t kKeptCertificates = 64;
// Longer certificates are checked at every call: a seal's certificate is
// well under 1 KiB, and 64 long ones a caller made up would hold much
// memory for nothing.
constexpr size_t kMostKeptBytes = 16 * 1024;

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
    const auto kept = Position(der);
    return kept == kept_.end() ? nullptr : kept->second;
  }

  void Keep(std::string_view der, std::shared_ptr<const SignerCertificate> checked) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Another thread may have checked the same certificate meanwhile.
    if (Position(der) != kept_.end()) return;
    if (kept_.size() == kKeptCertificates) kept_.pop_front();
    kept_.emplace_back(std::string(der), std::move(checked));
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<const SignerCertificate>>;

  // The entry kept for `der`, or the end; with lock_ held.
  std::deque<Entry>::const_iterator Position(std::string_view der) const {
    return std::find_if(kept_.begin(), kept_.end(),
                        [der](const Entry& entry) { return entry.first == der; });
  }

  std::mutex lock_;  // guards what follows
  std::deque<Entry> kept_;
};

KeptCertificates& Kept() {
  static KeptCertificates kept;
  return kept;
}

}  // namespace

std::shared_ptr<const SignerCertificate> CheckSignerCertificate(std::string_view der) {
  if (std::shared_ptr<const SignerCertificate> kept = Kept().Find(der)) return kept;
  std::shared_ptr<const SignerCertificate> checked = Check(der);
  if (checked && checked->valid && der.size() <= kMostKeptBytes) Kept().Keep(der, checked);
  return checked;
}

}  // namespace soft_seal
