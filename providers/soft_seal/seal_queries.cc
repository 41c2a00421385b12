/*
 * Answers each query by opening a SealStore of its own, reading what is needed and packing texts
 * and numbers into an Answer; an error code from the store normally goes out as a Failure. The
 * picture queries all go through StoredImage, after any signature value has been decoded to its
 * seal id.
 */
#include "providers/soft_seal/seal_queries.h"

#include "providers/soft_seal/error_codes.h"
#include "providers/soft_seal/seal_description.h"
#include "providers/soft_seal/seal_image.h"
#include "providers/soft_seal/seal_store.h"
#include "providers/soft_seal/signature_value.h"

namespace soft_seal {
namespace {

constexpr const char* kImageType = "png";

Answer ImageAnswer(std::string png) {
  // Measured before `png` is moved into the answer below. Bytes that are no PNG end here with
  // kBadSealImage.
  const std::optional<ImageSize> size = PngImageSize(png);
  if (!size) return Failure(kBadSealImage);
  return Answer{kOk, {std::move(png), kImageType}, {size->width, size->height}};
}

Answer StoredImage(std::string_view seal_id) {
  SealStore store;
  if (const int code = store.Open(); code != kOk) return Failure(code);
  std::string png;
  if (const int code = store.ReadImage(seal_id, &png); code != kOk) return Failure(code);
  return ImageAnswer(std::move(png));
}

}  // namespace

Answer SealList() {
  SealStore store;
  if (const int code = store.Open(); code != kOk) return Failure(code);
  std::string list;
  for (std::string_view id : store.seal_ids()) {
    // Zero bytes stand only between ids: "a" and "b" give three bytes, and a single id has none.
    if (!list.empty()) list += '\0';
    list += id;
  }
  return Answer{kOk, {std::move(list)}, {}};
}

Answer CertificateById(std::string_view cert_id) {
  SealStore store;
  if (const int code = store.Open(); code != kOk) return Failure(code);
  // Asked first so that an unknown id is reported as a certificate error; ReadCertificate would
  // answer kUnknownSeal.
  if (!store.Has(cert_id)) return Failure(kUnknownCertificate);
  std::shared_ptr<const SealCertificate> certificate;
  if (const int code = store.ReadCertificate(cert_id, &certificate); code != kOk) {
    return Failure(code);
  }
  return Answer{kOk, {certificate->description.cert}, {}};
}

Answer SealInfoById(std::string_view seal_id) {
  SealStore store;
  if (const int code = store.Open(); code != kOk) return Failure(code);
  std::shared_ptr<const SealCertificate> certificate;
  if (const int code = store.ReadCertificate(seal_id, &certificate); code != kOk) {
    return Failure(code);
  }
  const SealDescription& d = certificate->description;
  return Answer{kOk,
                {d.version, d.vendor, d.type, d.name, d.cert_list, d.create_date, d.valid_start,
                 d.valid_end, d.cert, d.sign_method, d.signature},
                {}};
}

Answer SealImageById(std::string_view seal_id) { return StoredImage(seal_id); }

Answer SealImageOf(std::string_view seal_data) {
  const std::optional<DecodedSignature> value = DecodeSignatureValue(seal_data);
  // Input that does not decode is taken as a seal id itself. `value` owns the decoded id and
  // outlives the call that views it.
  return StoredImage(value ? value->parts.content.seal_id : seal_data);
}

Answer SignImageOf(std::string_view signature_value) {
  const std::optional<DecodedSignature> value = DecodeSignatureValue(signature_value);
  if (!value) return Failure(kNotASignatureValue);
  // Only the codes listed below lead to the drawn seal. Others are returned as they are, so a
  // stored picture that is no PNG still gives kBadSealImage.
  Answer stored = StoredImage(value->parts.content.seal_id);
  // A signature made elsewhere still shows a seal.
  if (stored.code == kUnknownSeal || stored.code == kStoreEmpty ||
      stored.code == kStoreUnreadable || stored.code == kStoreUnwritable) {
    return ImageAnswer(DrawSealImage());
  }
  return stored;
}

}  // namespace soft_seal
