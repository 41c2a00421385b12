// CRF_OESGJBPlugin: the adapter for providers of the OESGJB flavour of the
// second interface generation. It is the OESV2 adapter (OESV2FamilyPlugin)
// with another export list and these differences: extended seal descriptions
// and verification ("OES_GetSealInfoEx", "OES_VerifyEx", each falling back
// to the OESV2 export when absent), the sign certificate, signature contents
// in one call, raw signing without a seal, a digest start and a print check
// of their own shape, and a few other texts and levels. It opens no sessions
// and lacks the OESV2 operations it does not list here, which keep the
// shared "not supported" answer.
//
// Created by the registry, which sets OESPath and the log callback and then
// calls Load. Keeps no locks and is used by one request at a time.
#pragma once

#include <string>

#include "adapters/oesv2_family_plugin.h"

class CRF_OESGJBPlugin final : public OESV2FamilyPlugin {
 public:
  CRF_OESGJBPlugin();

  bool HasDigestInit() override;
  int32_t DigestInit(int32_t session, const unsigned char* method, int method_length,
                     int32_t* handle_i, int32_t* handle) override;
  int32_t GetSealImageById(int32_t session, const std::string& seal_id, int32_t render_flag,
                           SealImage* image) override;
  int32_t GetSealInfo(int32_t session, const std::string& signature, const std::string& seal_data,
                      const std::string& seal_id, SignatureInfo* info) override;
  int32_t Verify(int32_t session, VerifyRequest& request) override;
  int32_t PrintCheck(int32_t session, const std::string& text, int32_t* value) override;
  int32_t GetSignInfo(int32_t session, const std::string& signature, SignatureInfo* info) override;
  int32_t GetCert(int32_t session, const std::string& cert_id, std::string* cert) override;
  int32_t RawSign(int32_t session, const SignRequest& request, std::string* signature) override;

 private:
  void ResolveExports() override;
};
