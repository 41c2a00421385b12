// CRF_OESV2Plugin: the adapter for providers of the second interface
// generation ("OES_..." exports, no session argument but in the session and
// digest-start exports). What it shares with the OESGJB flavour is in
// OESV2FamilyPlugin; here are the operations OESGJB lacks or does otherwise:
// sessions, signing with extra parameters, raw signing by seal, signature
// contents completed with the seal's description, and a few exports no
// client calls. Most queries and signing operations hand the provider's
// code 1 back as it is.
//
// Created by the registry, which sets OESPath and the log callback and then
// calls Load. Keeps no locks and is used by one request at a time.
#pragma once

#include <string>
#include <vector>

#include "adapters/oesv2_family_plugin.h"

class CRF_OESV2Plugin final : public OESV2FamilyPlugin {
 public:
  CRF_OESV2Plugin();

  bool HasDigestInit() override;
  int32_t DigestInit(int32_t session, const unsigned char* method, int method_length,
                     int32_t* handle_i, int32_t* handle) override;
  int32_t OpenSession(int32_t* session) override;
  int32_t CloseSession(int32_t session) override;
  int32_t GetUserSealList(int32_t session, const std::string& user,
                          std::vector<std::string>* seals) override;
  int32_t GetSealImageById(int32_t session, const std::string& seal_id, int32_t render_flag,
                           SealImage* image) override;
  int32_t SetSignState(int32_t session, const std::string& state) override;
  int32_t SignBM(int32_t session, const SignRequest& request, std::string* signature) override;
  int32_t VerifyBM(int32_t session, VerifyRequest& request) override;
  int32_t VerifySignatureInFile(int32_t a, int32_t b, int32_t c, int32_t d) override;
  int32_t PrintCheck(int32_t session, const std::string& text, int32_t* value) override;
  int32_t ProtectSign(int32_t unused, const std::string& first, const std::string& second,
                      int32_t value, std::string* out) override;
  int32_t GetSignInfo(int32_t session, const std::string& signature, SignatureInfo* info) override;
  int32_t GetRawSignInfo(int32_t session, const std::string& sign_value,
                         SignatureInfo* info) override;
  int32_t RawSign(int32_t session, const SignRequest& request, std::string* signature) override;

 private:
  void ResolveExports() override;
};
