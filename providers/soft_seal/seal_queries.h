// What the seal query exports answer, from the seal store: the seal and
// certificate lists, a certificate, a seal's description and its picture.
// Each call opens the store afresh (see seal_store.h), so a demo seal is made
// by whichever query comes first.
// Threads: no state of its own; safe from any thread (the store's kept
// listing and certificates have a lock of their own).
#pragma once

#include <string>
#include <string_view>

#include "providers/soft_seal/two_call_output.h"

namespace soft_seal {

// The seal ids separated by zero bytes, sorted. The certificate list is the
// same text: a seal's certificate id is its seal id.
Answer SealList();

// The certificate's DER; kUnknownCertificate for an id not in the store.
Answer CertificateById(std::string_view cert_id);

// The eleven outputs of the seal info export, in its order: Version,
// VenderID, SealType, SealName, SealSignCertList, CreateDate, ValidStart,
// ValidEnd, SealSignCert, SealSignMethod, SealSignature.
Answer SealInfoById(std::string_view seal_id);

// Image outputs: the PNG bytes and the type "png", with width and height as
// the fixed outputs.
Answer SealImageById(std::string_view seal_id);
// `seal_data` is a seal id or a signature value of this provider (its seal
// id counts); kUnknownSeal when neither names a seal of the store.
Answer SealImageOf(std::string_view seal_data);
// The picture of the signature's seal from the store, or the drawn seal when
// the store does not have that seal (or cannot be opened).
Answer SignImageOf(std::string_view signature_value);

}  // namespace soft_seal
