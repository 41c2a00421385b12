// Plain records passed between the RPC handlers and the provider adapters.
// Every text is a byte string: images, certificates and signatures travel in
// them unchanged, zero bytes included.
//
// Each record's fields are listed once, as X(type, name) in declaration
// order; the struct is built from its list here, and its wire form between
// the server and a provider host from the same list
// (isolation/wire_values.h), so a field added here travels everywhere.
// Every field starts as its type's zero: an empty text, false, 0.
#pragma once

#include <cstdint>
#include <string>

// Kept out of clang-format, which aligns the continuation marks oddly.
// clang-format off

// Input of Sign, SignBM and RawSign. The three ExtraParam fields are filled by
// no RPC method; SignBM passes an empty one as an absent pointer.
#define SIGN_REQUEST_FIELDS(X) \
  X(std::string, SealID)       \
  X(std::string, DocProperty)  \
  X(std::string, DigestData)   \
  X(std::string, SignTime)     \
  X(std::string, SignMethod)   \
  X(std::string, ExtraParam1)  \
  X(std::string, ExtraParam2)  \
  X(std::string, ExtraParam3)

// Input of Verify and VerifyBM; VerifyOutput may be written by the adapter.
#define VERIFY_REQUEST_FIELDS(X)  \
  X(std::string, SealData)        \
  X(std::string, DocProperty)     \
  X(std::string, DigestData)      \
  X(std::string, SignMethod)      \
  X(std::string, SignTime)        \
  X(std::string, SignatureValue)  \
  X(std::string, ExtraParam1)     \
  X(std::string, ExtraParam2)     \
  X(std::string, ExtraParam3)     \
  X(std::string, VerifyOutput)    \
  X(bool, VerifyOnline)

// Output of GetSealImageById (and the handlers' image replies).
#define SEAL_IMAGE_FIELDS(X)       \
  X(std::string, SealPictureType)  \
  X(std::string, SealPictureData)  \
  X(int32_t, SealPictureWidth)     \
  X(int32_t, SealPictureHeight)

// Output of GetSealInfo, GetSignInfo and GetRawSignInfo. An adapter fills the
// fields its provider delivers and leaves the rest empty.
#define SIGNATURE_INFO_FIELDS(X)    \
  X(std::string, SealID)            \
  X(std::string, Version)           \
  X(std::string, VenderID)          \
  X(std::string, SealData)          \
  X(std::string, SealType)          \
  X(std::string, SealName)          \
  X(std::string, SealSignCertList)  \
  X(std::string, ValidStart)        \
  X(std::string, ValidEnd)          \
  X(std::string, CreateDate)        \
  X(std::string, SealSignCert)      \
  X(std::string, SealSignMethod)    \
  X(std::string, SealSignature)     \
  X(std::string, AuthCert)          \
  X(std::string, AuthDate)          \
  X(std::string, AuthSignMethod)    \
  X(std::string, SignMethod)        \
  X(std::string, SignValue)         \
  X(std::string, SignTime)          \
  X(std::string, DigestValue)       \
  X(std::string, DocProperty)       \
  X(std::string, SignCert)          \
  X(std::string, SignVersion)

// The provider's texts an adapter keeps (adapters/crf_oes_plugin.h): the
// name, company, version and extension its information export gives, the
// description and website of the plugin.ini beside its library, and the path
// the registry found the library at.
#define PROVIDER_TEXTS_FIELDS(X)       \
  X(std::string, oes_name)             \
  X(std::string, provider_version)     \
  X(std::string, company)              \
  X(std::string, provider_extension)   \
  X(std::string, description)          \
  X(std::string, website)              \
  X(std::string, oes_path)

// clang-format on

#define TVR_DECLARE_RECORD_FIELD(type, name) type name{};

struct SignRequest {
  SIGN_REQUEST_FIELDS(TVR_DECLARE_RECORD_FIELD)
};

struct VerifyRequest {
  VERIFY_REQUEST_FIELDS(TVR_DECLARE_RECORD_FIELD)
};

struct SealImage {
  SEAL_IMAGE_FIELDS(TVR_DECLARE_RECORD_FIELD)
};

struct SignatureInfo {
  SIGNATURE_INFO_FIELDS(TVR_DECLARE_RECORD_FIELD)
};

struct ProviderTexts {
  PROVIDER_TEXTS_FIELDS(TVR_DECLARE_RECORD_FIELD)
};

#undef TVR_DECLARE_RECORD_FIELD
