/*
 * Finds seals in folders on disk and hands out their ids, certificates, pictures and unlocked
 * keys. Open has to come first: it settles the folder and fills the sorted id list, which the
 * readers consult before they touch a file. The last listing and the prepared certificates sit in
 * one static KeptStore behind a mutex, shared by the SealStore objects, and are reused while their
 * Watch reports no change. When no seal is found, Open makes a demo seal under a file lock and
 * lists again.
 */
#include "providers/soft_seal/seal_store.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include "providers/soft_seal/demo_pin.h"
#include "providers/soft_seal/error_codes.h"
#include "providers/soft_seal/file_system.h"
#include "providers/soft_seal/file_watch.h"
#include "providers/soft_seal/key_file.h"
#include "providers/soft_seal/seal_certificate.h"
#include "providers/soft_seal/seal_image.h"
#include "providers/soft_seal/settings.h"
#include "providers/soft_seal/sm2.h"

namespace soft_seal {
namespace {

constexpr const char* kSealsFolder = "/seals";
constexpr const char* kLockFile = "/.lock";
constexpr const char* kCertificateFile = "/certificate.pem";
constexpr const char* kKeyFile = "/private_key.pem";
constexpr const char* kImageFile = "/image.png";
// Folders being written start with a dot and are never listed as seals.
constexpr const char* kNewSealPrefix = ".new-seal-";

constexpr mode_t kPrivateFolderMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPublicFileMode = 0644;

const SealSubject kDemoSubject{"Demo Seal", "TvRUVUrazar", "Demo seal", ""};
constexpr int kDemoValidityYears = 3;

// Eight random bytes become sixteen hex digits after "SEAL-", 21 characters in all. Returns ""
// when no random bytes can be had, which CreateDemoSeal reports as kCryptoFailure.
std::string NewSealId() {
  const std::optional<std::string> random = RandomBytes(8);
  if (!random) return "";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string id = "SEAL-";
  for (const char byte : *random) {
    // The cast keeps bytes from 0x80 up from turning into a negative index where char is signed;
    // 0xA7 gives "A7".
    id += kHex[static_cast<unsigned char>(byte) >> 4];
    id += kHex[static_cast<unsigned char>(byte) & 0x0F];
  }
  return id;
}

// What the library keeps of the store between calls (see seal_store.h).
struct KeptListing {
  // Compared at each Open, since the settings may name another store by then.
  std::string folder;
  // The seals folder (with the store folder), and the certificate.pem of
  // each subfolder that had none (a seal being put together by hand).
  Watch watch;
  std::vector<std::string> seal_ids;
};

// A null certificate marks an entry not read yet or whose last read failed; ReadCertificate then
// reads the file again.
struct KeptCertificate {
  Watch watch;  // the certificate.pem
  std::shared_ptr<const SealCertificate> certificate;
};

// The mutex guards both members and is not recursive, so code holding it must not call ListSeals
// or ReadCertificate. The certificates are keyed by full path, so equal seal ids in two stores
// stay apart.
struct KeptStore {
  std::mutex lock;
  std::optional<KeptListing> listing;
  std::map<std::string, KeptCertificate, std::less<>> certificates;  // by certificate.pem path
};

KeptStore& Kept() {
  static KeptStore kept;
  return kept;
}

// Reads and prepares the certificate at `path`; null when it cannot be read.
std::shared_ptr<const SealCertificate> PrepareCertificate(const std::string& path) {
  const std::optional<std::string> pem = ReadWholeFile(path);
  if (!pem) return nullptr;
  X509Ptr x509 = CertificateFromPem(*pem);
  // The description is made while x509 still owns the certificate; the handle is moved into the
  // shared object only afterwards.
  std::optional<SealDescription> description = x509 ? DescribeSeal(x509.get()) : std::nullopt;
  if (!description) return nullptr;
  return std::make_shared<const SealCertificate>(
      SealCertificate{std::move(x509), std::move(*description)});
}

}  // namespace

int SealStore::Open() {
  folder_ = ReadSettings().store_folder;
  seal_ids_.clear();
  if (folder_.empty()) return kStoreUnreadable;
  {
    // This block ends before ListSeals is called, because ListSeals takes the same mutex. An empty
    // listing is not reused, so a store without seals goes through the demo seal steps at each
    // Open, and a PIN supplied later takes effect.
    KeptStore& kept = Kept();
    std::lock_guard lock(kept.lock);
    if (kept.listing && kept.listing->folder == folder_ && !kept.listing->seal_ids.empty() &&
        kept.listing->watch.Unchanged()) {
      seal_ids_ = kept.listing->seal_ids;
      return kOk;
    }
  }
  if (!MakeFolders(folder_ + kSealsFolder, kPrivateFolderMode)) return kStoreUnwritable;
  if (!ListSeals()) return kStoreUnreadable;
  if (!seal_ids_.empty()) return kOk;

  // Only one process makes the demo seal: whoever takes the lock second
  // finds it made.
  FileLock lock(folder_ + kLockFile);
  if (!lock.locked()) return kStoreUnwritable;
  if (!ListSeals()) return kStoreUnreadable;
  if (!seal_ids_.empty()) return kOk;
  const DemoPin demo = ReadDemoPin();
  if (demo.pin.empty()) return kStoreEmpty;
  if (const int code = CreateDemoSeal(demo.pin.bytes()); code != kOk) return code;
  // Listed once more so that the new seal gets into seal_ids_ and the kept listing.
  return ListSeals() ? kOk : kStoreUnreadable;
}

// The binary search relies on the order ListSeals leaves; it compares bytes, so case matters.
bool SealStore::Has(std::string_view seal_id) const {
  return std::binary_search(seal_ids_.begin(), seal_ids_.end(), seal_id);
}

int SealStore::ReadCertificate(std::string_view seal_id,
                               std::shared_ptr<const SealCertificate>* certificate) const {
  // An id that is not a listed folder name stops here, before a path is built from it.
  if (!Has(seal_id)) return kUnknownSeal;
  const std::string path = CertificatePath(seal_id);
  KeptStore& kept = Kept();
  // Held while the file is read too, so two threads asking for the same certificate do not both
  // prepare it.
  std::lock_guard lock(kept.lock);
  KeptCertificate& entry = kept.certificates[path];
  if (!entry.certificate || !entry.watch.Unchanged()) {
    // The new watch is set before the file is read, so a replacement that lands during the read is
    // noticed at the next call. Callers still holding the old certificate keep it alive through
    // their shared_ptr.
    entry.watch = Watch();
    entry.watch.Add(path);
    entry.certificate = PrepareCertificate(path);
  }
  *certificate = entry.certificate;
  return *certificate ? kOk : kStoreUnreadable;
}

int SealStore::ReadImage(std::string_view seal_id, std::string* png) const {
  if (!Has(seal_id)) return kUnknownSeal;
  const std::string path = SealFolder(seal_id) + kImageFile;
  // Only a missing file is answered with the drawn seal. A file that is there but is no PNG gives
  // kBadSealImage, so a broken replacement picture shows up as an error.
  if (!IsRegularFile(path)) {
    *png = DrawSealImage();
    return png->empty() ? kCryptoFailure : kOk;
  }
  std::optional<std::string> bytes = ReadWholeFile(path);
  if (!bytes) return kStoreUnreadable;
  if (!PngImageSize(*bytes)) return kBadSealImage;
  *png = std::move(*bytes);
  return kOk;
}

// Null stands for an unknown id, an unreadable key file and a failed decryption alike; the caller
// cannot tell them apart. The key is read and decrypted anew at each call.
EvpPkeyPtr SealStore::UnlockKey(std::string_view seal_id,
                                std::span<const unsigned char> pin) const {
  if (!Has(seal_id)) return nullptr;
  const std::optional<std::string> pem = ReadWholeFile(SealFolder(seal_id) + kKeyFile);
  return pem ? DecryptKey(*pem, pin) : nullptr;
}

std::string SealStore::SealFolder(std::string_view seal_id) const {
  std::string folder = folder_ + kSealsFolder + "/";
  folder += seal_id;
  return folder;
}

std::string SealStore::CertificatePath(std::string_view seal_id) const {
  return SealFolder(seal_id) + kCertificateFile;
}

bool SealStore::ListSeals() {
  seal_ids_.clear();
  const std::string seals = folder_ + kSealsFolder;
  // Watched first: a change while listing shows at the next call. The
  // seals folder's watch covers the store folder too, as its folder.
  Watch watch;
  watch.Add(seals);
  const std::optional<std::vector<std::string>> names = ListSubfolders(seals);
  KeptStore& kept = Kept();
  std::lock_guard lock(kept.lock);
  // Dropped before the result is looked at, so a failed listing cannot leave the previous one in
  // use.
  kept.listing.reset();
  if (!names) return false;
  for (const std::string& name : *names) {
    if (name.front() == '.') continue;
    const std::string certificate = CertificatePath(name);
    if (!IsRegularFile(certificate)) {
      // A seal being put together by hand is listed once its certificate is
      // there: watched from now on, and looked for once more, in case it
      // came just before the watch.
      watch.Add(certificate);
      if (!IsRegularFile(certificate)) continue;
    }
    seal_ids_.push_back(name);
  }
  // Has searches by halves and needs this order; the copy kept for later calls is taken after the
  // sort.
  std::sort(seal_ids_.begin(), seal_ids_.end());
  kept.listing = KeptListing{folder_, std::move(watch), seal_ids_};
  // Only the certificates of listed seals are kept.
  std::map<std::string, KeptCertificate, std::less<>> listed;
  for (const std::string& id : seal_ids_) {
    // extract hands over the map node with its watch and certificate, without copying. Entries
    // left behind, for removed seals or another store folder, are freed when the new map replaces
    // the old.
    auto certificate = kept.certificates.extract(CertificatePath(id));
    if (certificate) listed.insert(std::move(certificate));
  }
  kept.certificates = std::move(listed);
  return true;
}

// Keys, certificate and picture are all made in memory first, so a cryptographic failure leaves
// nothing on disk. The files then go into a draft folder inside the seals folder, and the rename
// to the seal id comes last: a listing sees the seal with all three files or not at all.
int SealStore::CreateDemoSeal(std::span<const unsigned char> pin) const {
  SealSubject subject = kDemoSubject;
  subject.seal_id = NewSealId();
  EvpPkeyPtr key = GenerateSm2Key();
  if (subject.seal_id.empty() || !key) return kCryptoFailure;
  X509Ptr certificate =
      MakeSealCertificate(key.get(), subject, std::time(nullptr), kDemoValidityYears);
  const std::optional<std::string> certificate_pem =
      certificate ? CertificatePem(certificate.get()) : std::nullopt;
  const std::optional<std::string> key_pem = EncryptKey(key.get(), pin);
  const std::string image = DrawSealImage();
  if (!certificate_pem || !key_pem || image.empty()) return kCryptoFailure;

  const std::string seals = folder_ + kSealsFolder;
  const std::string draft = MakeTemporaryFolder(seals, kNewSealPrefix);
  if (draft.empty()) return kStoreUnwritable;
  // The && chain stops at the first step that fails, so the rename runs only after all three files
  // were written.
  const bool written = WriteNewFile(draft + kKeyFile, *key_pem, kPrivateFileMode) &&
                       WriteNewFile(draft + kCertificateFile, *certificate_pem, kPublicFileMode) &&
                       WriteNewFile(draft + kImageFile, image, kPublicFileMode) &&
                       RenameFolder(draft, SealFolder(subject.seal_id));
  if (!written) {
    RemoveTree(draft);
    return kStoreUnwritable;
  }
  return kOk;
}

}  // namespace soft_seal
