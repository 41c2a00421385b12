// Plain records passed between the RPC handlers and the provider adapters.
// Every text is a byte string: images, certificates and signatures travel in
// them unchanged, zero bytes included.
#pragma once

#include <cstdint>
#include <string>

// Input of Sign, SignBM and RawSign.
struct SignRequest {
  std::string SealID;
  std::string DocProperty;
  std::string DigestData;
  std::string SignTime;
  std::string SignMethod;
  // Filled by no RPC method; SignBM passes an empty one as an absent pointer.
  std::string ExtraParam1;
  std::string ExtraParam2;
  std::string ExtraParam3;
};

// Input of Verify and VerifyBM; VerifyOutput may be written by the adapter.
struct VerifyRequest {
  std::string SealData;
  std::string DocProperty;
  std::string DigestData;
  std::string SignMethod;
  std::string SignTime;
  std::string SignatureValue;
  std::string ExtraParam1;
  std::string ExtraParam2;
  std::string ExtraParam3;
  std::string VerifyOutput;
  bool VerifyOnline = false;
};

// Output of GetSealImageById (and the handlers' image replies).
struct SealImage {
  std::string SealPictureType;
  std::string SealPictureData;
  int32_t SealPictureWidth = 0;
  int32_t SealPictureHeight = 0;
};

// Output of GetSealInfo, GetSignInfo and GetRawSignInfo. An adapter fills the
// fields its provider delivers and leaves the rest empty.
struct SignatureInfo {
  std::string SealID;
  std::string Version;
  std::string VenderID;
  std::string SealData;
  std::string SealType;
  std::string SealName;
  std::string SealSignCertList;
  std::string ValidStart;
  std::string ValidEnd;
  std::string CreateDate;
  std::string SealSignCert;
  std::string SealSignMethod;
  std::string SealSignature;
  std::string AuthCert;
  std::string AuthDate;
  std::string AuthSignMethod;
  std::string SignMethod;
  std::string SignValue;
  std::string SignTime;
  std::string DigestValue;
  std::string DocProperty;
  std::string SignCert;
  std::string SignVersion;
};
