// CRF_OESV4Plugin: the adapter for providers of the fourth interface
// generation ("OESV4_..." exports, session number first). Each operation
// forwards to one export through the shared provider call (two-call size
// query for variable-size outputs). Beyond forwarding it answers a provider's
// request for the user name during login, supplies default render parameters
// as JSON, names the image type of a signature image when the provider leaves
// it empty, and falls back to the local clock when the provider has no
// date-time export.
//
// Created by the registry, which sets OESPath and the log callback and then
// calls Load. Like every adapter it keeps no locks and is used by one request
// at a time.
#pragma once

#include <oes_provider.h>

#include <memory>
#include <string>
#include <vector>

#include "adapters/crf_oes_plugin.h"

// The exports the adapter resolves in Load, in the order it resolves them.
// The information export is resolved and called in Load only.
#define OESV4_ADAPTER_EXPORTS(X) \
  X(OESV4_OpenSession)           \
  X(OESV4_CloseSession)          \
  X(OESV4_GetErrMessage)         \
  X(OESV4_Login)                 \
  X(OESV4_Logout)                \
  X(OESV4_GetSealList)           \
  X(OESV4_GetSealImageById)      \
  X(OESV4_CancelSeal)            \
  X(OESV4_GetSealInfoById)       \
  X(OESV4_Sign)                  \
  X(OESV4_SetSignState)          \
  X(OESV4_Sign_BM)               \
  X(OESV4_Verify)                \
  X(OESV4_Verify_BM)             \
  X(OESV4_GetDateTime)           \
  X(OESV4_GetSignMethod)         \
  X(OESV4_GetDigestMethod)       \
  X(OESV4_Digest)                \
  X(OESV4_GetSealImage)          \
  X(OESV4_GetSignImage)          \
  X(OESV4_Digest_Init)           \
  X(OESV4_GetParamNameList)      \
  X(OESV4_SetExtendParam)        \
  X(OESV4_GetTimeStamp)          \
  X(OESV4_GetTimeStampInfo)      \
  X(OESV4_VerifyTimeStamp)       \
  X(OESV4_Digest_Update)         \
  X(OESV4_Digest_Final)          \
  X(OESV4_GetSignInfo)           \
  X(OESV4_GetCertList)           \
  X(OESV4_GetCertById)           \
  X(OESV4_GetRawSignInfo)        \
  X(OESV4_RawSign)               \
  X(OES_VerifySignatureInFile)   \
  X(OESV4_VerifyCertChains)      \
  X(OESV4_VerifyCertCRL)

class CRF_OESV4Plugin final : public CRF_OESPlugin {
 public:
  CRF_OESV4Plugin();
  // Unloads the library, as Unload does.
  ~CRF_OESV4Plugin() override;

#include "adapters/adapter_overrides.inc"

 private:
  // The provider's descriptive texts from its information export; false
  // after the failure lines.
  bool ReadProviderInfo(OESV4_GetProviderInfo_t get_provider_info);

  // One address per export, named after it; null while absent. Filled once
  // by Load and never cleared: the registry destroys the adapter right after
  // Unload.
  struct Exports {
#define OESV4_DECLARE_EXPORT(stem) OES_TYPE_OF(stem) stem = nullptr;
    OESV4_ADAPTER_EXPORTS(OESV4_DECLARE_EXPORT)
#undef OESV4_DECLARE_EXPORT
  };
  Exports exports_;
};
