#include "adapters/default_plugin.h"

#include "registry/sign_library.h"

// Every provider operation below is a refusal: the parameters are unnamed
// because nothing is read or written.

CRF_DefaultPlugin::CRF_DefaultPlugin() : CRF_OESPlugin(0) { oes_name_ = "Default"; }

// The default adapter never keeps a library; one handed over is released.
bool CRF_DefaultPlugin::Load(std::unique_ptr<SignWrapper::SignLibrary>) { return true; }
void CRF_DefaultPlugin::Unload() {}
bool CRF_DefaultPlugin::HasDigestInit() { return false; }

int32_t CRF_DefaultPlugin::DigestInit(int32_t, const unsigned char*, int, int32_t*, int32_t*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::DigestUpdate(int32_t, int32_t, int32_t, const unsigned char*, int) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::DigestFinal(int32_t, int32_t, int32_t, OwnedBuffer*, int*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::DigestToBuffer(int32_t, const unsigned char*, int, const unsigned char*,
                                          int, OwnedBuffer*, int*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSealImage(int32_t, const unsigned char*, int, const unsigned char*,
                                        int, int32_t, OwnedBuffer*, int*, OwnedBuffer*, int*,
                                        int32_t*, int32_t*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSignImage(int32_t, const unsigned char*, int, const unsigned char*,
                                        int, int32_t, OwnedBuffer*, int*, OwnedBuffer*, int*,
                                        int32_t*, int32_t*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::OpenSession(int32_t*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::CloseSession(int32_t) { return kNotSupported; }
int32_t CRF_DefaultPlugin::GetSealList(int32_t, std::vector<std::string>*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::GetUserSealList(int32_t, const std::string&, std::vector<std::string>*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSeal(int32_t, const std::string&, std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSealImageById(int32_t, const std::string&, int32_t, SealImage*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSealInfo(int32_t, const std::string&, const std::string&,
                                       const std::string&, SignatureInfo*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::Sign(int32_t, const SignRequest&, std::string*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::SetSignState(int32_t, const std::string&) { return kNotSupported; }
int32_t CRF_DefaultPlugin::SignBM(int32_t, const SignRequest&, std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::VerifyBM(int32_t, VerifyRequest&) { return kNotSupported; }
int32_t CRF_DefaultPlugin::Verify(int32_t, VerifyRequest&) { return kNotSupported; }
int32_t CRF_DefaultPlugin::VerifySignatureInFile(int32_t, int32_t, int32_t, int32_t) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSignDateTime(int32_t, std::string*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::GetSignMethod(int32_t, std::string*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::GetDigestMethod(int32_t, std::string*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::Digest(int32_t, const std::string&, const std::string&, std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::SetOesEnv(int32_t, int32_t) { return kNotSupported; }
int32_t CRF_DefaultPlugin::PrintCheck(int32_t, const std::string&, int32_t*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::RegisterDoc(int32_t, const std::string&, const std::string&,
                                       const std::string&, const std::string&, const std::string&) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::Logout(int32_t) { return kNotSupported; }
int32_t CRF_DefaultPlugin::Login(const std::string&, const std::string&, int32_t) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::CancelSeal(int32_t, const unsigned char*, int) { return kNotSupported; }
int32_t CRF_DefaultPlugin::ProtectSign(int32_t, const std::string&, const std::string&, int32_t,
                                       std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetSignInfo(int32_t, const std::string&, SignatureInfo*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetCertList(int32_t, std::vector<std::string>*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::GetCert(int32_t, const std::string&, std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetRawSignInfo(int32_t, const std::string&, SignatureInfo*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::RawSign(int32_t, const SignRequest&, std::string*) {
  return kNotSupported;
}
// The handlers put this text in StatusMsg: an unknown provider has no message.
std::string CRF_DefaultPlugin::GetErrMessage(int32_t, const std::string&, int32_t) { return ""; }
int32_t CRF_DefaultPlugin::GetTimeStamp(int32_t, const std::string&, std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetTimeStampInfo(int32_t, const std::string&, std::string*, std::string*,
                                            std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::VerifyTimeStamp(int32_t, const std::string&, const std::string&) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::GetParamNameList(int32_t, std::string*) { return kNotSupported; }
int32_t CRF_DefaultPlugin::SetExtendParam(int32_t, const std::string&, const std::string&) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::VerifyCertChains(int32_t, const std::string&, const std::string&, bool,
                                            std::string*) {
  return kNotSupported;
}
int32_t CRF_DefaultPlugin::VerifyCertCRL(int32_t, const std::string&, const std::string&,
                                         std::string*, std::string*, std::string*) {
  return kNotSupported;
}
