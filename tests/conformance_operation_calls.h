// The call of each operation slot with the conformance suite's standard
// arguments (tests/adapter_conformance.h), written once for every
// generation: a generation's table names the operation and takes its call
// from here, so that generations lacking the same operation are tested with
// the same call.
// Test-only; not thread-safe.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/adapter_conformance.h"

namespace adapter_test {

// The call of the slot `name`; throws (failing the test that asks) for a
// slot that has none here.
inline const Operation& StandardCall(std::string_view name) {
  using A = CRF_OESPlugin;
  using O = Outputs;
  static const std::map<std::string_view, Operation> calls = {
      {"OpenSession", [](A& a, O& o) { return a.OpenSession(&o.session); }},
      {"CloseSession", [](A& a, O&) { return a.CloseSession(kSession); }},
      {"GetSeal", [](A& a, O& o) { return a.GetSeal(kSession, "seal-1", &o.text); }},
      {"GetSealImage",
       [](A& a, O& o) {
         return a.GetSealImage(kSession, Data("seal"), 4, nullptr, 0, 0, &o.buffer, &o.length,
                               &o.buffer2, &o.length2, &o.width, &o.height);
       }},
      {"GetUserSealList", [](A& a, O& o) { return a.GetUserSealList(kSession, "user", &o.list); }},
      {"SetSignState", [](A& a, O&) { return a.SetSignState(kSession, "state"); }},
      {"GetSignMethod", [](A& a, O& o) { return a.GetSignMethod(kSession, &o.text); }},
      {"GetSignDateTime", [](A& a, O& o) { return a.GetSignDateTime(kSession, &o.text); }},
      {"SignBM", [](A& a, O& o) { return a.SignBM(kSession, ASignRequest(), &o.text); }},
      {"VerifyBM",
       [](A& a, O&) {
         VerifyRequest request = AVerifyRequest();
         return a.VerifyBM(kSession, request);
       }},
      {"VerifySignatureInFile", [](A& a, O&) { return a.VerifySignatureInFile(1, 2, 3, 4); }},
      {"PrintCheck", [](A& a, O& o) { return a.PrintCheck(kSession, "text", &o.width); }},
      {"RegisterDoc", [](A& a, O&) { return a.RegisterDoc(kSession, "1", "2", "3", "4", "5"); }},
      {"SetOesEnv", [](A& a, O&) { return a.SetOesEnv(1, 2); }},
      {"ProtectSign", [](A& a, O& o) { return a.ProtectSign(0, "first", "second", 1, &o.text); }},
      {"GetCertList", [](A& a, O& o) { return a.GetCertList(kSession, &o.list); }},
      {"GetCert", [](A& a, O& o) { return a.GetCert(kSession, "cert-1", &o.text); }},
      {"GetRawSignInfo", [](A& a, O& o) { return a.GetRawSignInfo(kSession, "sig", &o.info); }},
      {"RawSign", [](A& a, O& o) { return a.RawSign(kSession, ASignRequest(), &o.text); }},
      {"GetTimeStamp", [](A& a, O& o) { return a.GetTimeStamp(kSession, "dig", &o.text); }},
      {"GetTimeStampInfo",
       [](A& a, O& o) { return a.GetTimeStampInfo(kSession, "ts", &o.text, &o.text2, &o.text3); }},
      {"VerifyTimeStamp", [](A& a, O&) { return a.VerifyTimeStamp(kSession, "dig", "ts"); }},
      {"GetParamNameList", [](A& a, O& o) { return a.GetParamNameList(kSession, &o.text); }},
      {"SetExtendParam", [](A& a, O&) { return a.SetExtendParam(kSession, "name", "value"); }},
      {"VerifyCertChains",
       [](A& a, O& o) { return a.VerifyCertChains(kSession, "cert", "time", true, &o.text); }},
      {"VerifyCertCRL",
       [](A& a, O& o) {
         return a.VerifyCertCRL(kSession, "cert", "time", &o.text, &o.text2, &o.text3);
       }},
  };
  const auto found = calls.find(name);
  if (found == calls.end()) {
    throw std::out_of_range("no standard call of " + std::string(name));
  }
  return found->second;
}

// Operations the generation lacks that answer `result` at once with their
// standard calls, leaving every output untouched and logging nothing.
inline std::vector<LackedOperation> Lacked(std::initializer_list<const char*> names,
                                           int32_t result) {
  std::vector<LackedOperation> operations;
  for (const char* name : names) operations.push_back({name, StandardCall(name), result});
  return operations;
}

}  // namespace adapter_test
