// The seal store: a folder (created 0700) with one subfolder per seal,
//   seals/<seal id>/certificate.pem   the seal's X.509 certificate, PEM
//   seals/<seal id>/private_key.pem   its key, PKCS#8 encrypted under the PIN, mode 0600
//   seals/<seal id>/image.png         the seal picture (a user may replace it)
// The seal id is the subfolder's name and doubles as the certificate id. A
// store without any seal gets a demo seal when a demo PIN is given (demo_pin.h). A new
// seal is written into a hidden temporary folder and renamed into place, so
// a crash never leaves half a seal; a lock file keeps two processes from
// making two demo seals.
//
// The library keeps the last listing of the store and each seal's prepared
// certificate (parsed, DER-encoded and described once), each with a watch
// on what it was read from (file_watch.h): the store folder and its seals
// folder for the listing, certificate.pem for a certificate. A call reads
// again only after a change was noticed, so a seal added or removed by
// another process or a replaced certificate is seen by the next call. Keys are never kept here (they open only with the caller's PIN), and
// pictures are read at every call.
// Threads: a SealStore object belongs to one thread; the provider opens one
// per operation. The kept listing and certificates are shared under a lock
// of their own.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "providers/soft_seal/openssl_handles.h"
#include "providers/soft_seal/seal_description.h"

namespace soft_seal {

// A seal's certificate as read from its certificate.pem, with the
// description the info exports answer (its `cert` is the certificate's DER).
struct SealCertificate {
  X509Ptr x509;
  SealDescription description;
};

class SealStore {
 public:
  // Opens the store that plugin.ini names (see settings.h), creating its
  // folder and, when it holds no seal, the demo seal. 0 or the error code
  // (store unreadable, unwritable, empty without a demo PIN, cryptographic
  // failure).
  int Open();

  // The store folder (also after a failed Open, when it could be named).
  const std::string& folder() const { return folder_; }

  // The seal ids, sorted byte by byte.
  const std::vector<std::string>& seal_ids() const { return seal_ids_; }
  bool Has(std::string_view seal_id) const;

  // The seal's certificate: 0, kUnknownSeal or kStoreUnreadable. The object
  // is shared with later calls until its file changes; it is never modified.
  int ReadCertificate(std::string_view seal_id,
                      std::shared_ptr<const SealCertificate>* certificate) const;

  // The seal's picture: its image.png, or the drawn seal when the file is
  // missing. 0, kUnknownSeal, kStoreUnreadable or kBadSealImage (not a PNG).
  int ReadImage(std::string_view seal_id, std::string* png) const;

  // The seal's private key opened with `pin`; null when the PIN does not
  // open it or the seal has no key file.
  EvpPkeyPtr UnlockKey(std::string_view seal_id, std::span<const unsigned char> pin) const;

 private:
  std::string SealFolder(std::string_view seal_id) const;
  std::string CertificatePath(std::string_view seal_id) const;
  bool ListSeals();
  int CreateDemoSeal(std::span<const unsigned char> pin) const;

  std::string folder_;
  std::vector<std::string> seal_ids_;
};

}  // namespace soft_seal
