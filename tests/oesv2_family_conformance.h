// The operations the OESV2 generation and its OESGJB flavour share, for their
// traits in the adapter conformance suite (tests/oesv2_conformance_traits.h,
// tests/oesgjb_conformance_traits.h). Both call the same "OES_..." exports
// without a session for these; where the flavours' levels or traces differ,
// the tables take them as arguments.
// Test-only; not thread-safe.
#pragma once

#include <oes_provider.h>

#include <string>
#include <vector>

#include "tests/adapter_conformance.h"

namespace adapter_test {

// The record line of the error-text export's first call for `code`.
inline std::string OESErrorTextCall(int32_t /*session*/, int code) {
  // The session is accepted only to give both generations one signature for generic callers; these
  // exports take none, so it never shows in the line. Code 7 gives "OES_GetErrMessage(7,
  // out(null,0))", where out(null,0) stands for the first call's null buffer of size 0.
  return "OES_GetErrMessage(" + std::to_string(code) + ", out(null,0))";
}

// A signing request whose digest holds a zero byte, with every text the
// family passes filled.
inline SignRequest FamilySignRequest() {
  // The explicit length 3 is what keeps the zero byte: built from the literal alone, the string
  // would end at "d". The record writes these bytes as d\x00g, so an adapter that passed the
  // digest cut at the zero byte would not match.
  SignRequest request = ASignRequest();
  request.DigestData = std::string("d\0g", 3);
  request.SignMethod = "method";
  request.SignTime = "time";
  return request;
}

// The shared operations that call an export; Login and Logout report their
// missing export at `login_level`, the digest operations at `digest_level`.
inline std::vector<ProviderOperation> OESV2FamilyOperations(int login_level, int digest_level) {
  // Each row names the adapter method, the export behind it, the line expected when that export is
  // missing, the function name for error lines, and the call itself. The first flag after the call
  // marks operations that ask for the size before fetching; rows that stop earlier take the
  // struct's defaults. The message texts are expectations, spelling included, so changing one here
  // alone changes what the suite demands of the adapter.
  return {
      {"Login",
       "OES_Login",
       {login_level, "OES_Login is NULL"},
       "OES_Login",
       [](CRF_OESPlugin& a, Outputs&) { return a.Login("pw", "alice", kSession); }},
      {"Logout",
       "OES_Logout",
       {login_level, "OES_Logout is NULL"},
       "OES_Logout",
       [](CRF_OESPlugin& a, Outputs&) { return a.Logout(kSession); }},
      {"GetSealList",
       "OES_GetSealList",
       {0, "OES_GetSealList is NULL"},
       "GetSealList",
       [](CRF_OESPlugin& a, Outputs& o) { return a.GetSealList(kSession, &o.list); },
       true,
       true,
       kSession,
       {},
       "OES_GetSealList"},
      {"GetSeal",
       "OES_GetSeal",
       {0, "OES_GetSeal is NULL"},
       "GetSeal",
       [](CRF_OESPlugin& a, Outputs& o) { return a.GetSeal(kSession, "seal-1", &o.text); },
       true},
      {"GetSealImageById",
       "OES_GetSeal",
       {0, "OES_GetSeal is NULL"},
       "GetSeal",
       [](CRF_OESPlugin& a, Outputs& o) {
         // GetSeal runs through this same export, so a script for OES_GetSeal drives both rows.
         // What sets this one apart is the image output and the extra level 2 line listed at its
         // end.
         return a.GetSealImageById(kSession, "seal-1", 0, &o.image);
       },
       true,
       true,
       kSession,
       {{2, "GetSealImage begin"}}},
      {"Sign",
       "OES_Sign",
       {0, "OES_Sign is NULL"},
       "OES_Sign",
       [](CRF_OESPlugin& a, Outputs& o) { return a.Sign(kSession, ASignRequest(), &o.text); },
       true,
       true,
       kSession,
       {},
       "Sign"},
      {"GetSignDateTime",
       "OES_GetSignDateTime",
       {0, "OES_GetSignDateTime is NULL"},
       "GetSignDateTime",
       [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignDateTime(kSession, &o.text); },
       true},
      {"GetSignMethod",
       "OES_GetSignMethod",
       {0, "OES_GetSignMethod is NULL"},
       "GetSignMethod",
       [](CRF_OESPlugin& a, Outputs& o) { return a.GetSignMethod(kSession, &o.text); },
       true},
      {"GetDigestMethod",
       "OES_GetDigestMethod",
       {0, "OES_GetDigestMethod is NULL"},
       "GetDigestMethod",
       [](CRF_OESPlugin& a, Outputs& o) { return a.GetDigestMethod(kSession, &o.text); },
       true},
      {"Digest",
       "OES_Digest",
       {0, "OES_Digest is NULL"},
       "OES_Digest",
       [](CRF_OESPlugin& a, Outputs& o) { return a.Digest(kSession, "data", "sm3", &o.text); },
       true},
      {"DigestToBuffer",
       "OES_Digest",
       {digest_level, "OES_Degist is NULL"},
       "OESDegist",
       [](CRF_OESPlugin& a, Outputs& o) {
         // The lengths 4 and 3 count the bytes of "data" and "sm3" without a terminator, so they
         // must change with the texts. Digest uses the same export, but its missing-export line
         // has another level and text.
         return a.DigestToBuffer(kSession, Data("data"), 4, Data("sm3"), 3, &o.buffer, &o.length);
       },
       true},
      {"DigestInit",
       "OES_Digest_Init",
       {digest_level, "OES_Digest_Init is NULL"},
       "OESDegist_Init",
       [](CRF_OESPlugin& a, Outputs& o) {
         // The outputs here are two handles of fixed size rather than a buffer, so no size query
         // comes first and the row leaves the two-call flag out.
         return a.DigestInit(kSession, Data("sm3"), 3, &o.handle_i, &o.handle);
       }},
      {"DigestUpdate",
       "OES_Digest_Update",
       {digest_level, "OES_Degist_Update is NULL"},
       "OESDegist_Update",
       [](CRF_OESPlugin& a, Outputs&) { return a.DigestUpdate(kSession, 1, 2, Data("chunk"), 5); }},
      {"DigestFinal",
       "OES_Digest_Final",
       {digest_level, "OES_Degist_Final is NULL"},
       "OESDegist_Final",
       [](CRF_OESPlugin& a, Outputs& o) {
         // Two different handle values go in. This table does not look at which one the export
         // receives; the DigestFinal row of the buffer table does.
         return a.DigestFinal(kSession, 1, 2, &o.buffer, &o.length);
       },
       true},
      {"GetSealImage",
       "OES_GetSealImage",
       {0, "OES_GetSealImage is NULL"},
       "GetSealImage",
       [](CRF_OESPlugin& a, Outputs& o) {
         // The null pointer with length 0 leaves the second input empty. Two buffers, each with
         // its own length, come back along with width and height, so every output needs its own
         // slot in `o`.
         return a.GetSealImage(kSession, Data("seal"), 4, nullptr, 0, 0, &o.buffer, &o.length,
                               &o.buffer2, &o.length2, &o.width, &o.height);
       },
       true},
      {"GetSignImage",
       "OES_GetSignImage",
       {0, "OES_GetSignImage is NULL"},
       "GetSignImage",
       [](CRF_OESPlugin& a, Outputs& o) {
         return a.GetSignImage(kSession, Data("sig"), 3, nullptr, 0, 0, &o.buffer, &o.length,
                               &o.buffer2, &o.length2, &o.width, &o.height);
       },
       true},
      {"CancelSeal",
       "OES_CancelSeal",
       {1, "OES_CancelSeal NULL"},
       "OES_CancelSeal",
       [](CRF_OESPlugin& a, Outputs&) { return a.CancelSeal(kSession, Data("sig"), 3); }},
      {"RegisterDoc",
       "OES_RegisterDoc",
       {0, "OES_RegisterDoc is NULL"},
       "OES_RegisterDoc",
       [](CRF_OESPlugin& a, Outputs&) { return a.RegisterDoc(kSession, "1", "2", "3", "4", "5"); }},
      // Only a negative code is a failure: the 7 of the failure test is
      // handed back without an error line.
      {"PrintCheck",
       "OES_PrintCheck",
       {0, "OES_PrintCheck is NULL"},
       "OES_PrintCheck",
       [](CRF_OESPlugin& a, Outputs& o) { return a.PrintCheck(kSession, "text", &o.width); },
       false,
       false},
  };
}

// The error texts `error_texts`, and HasDigestInit, which asks nothing of the
// provider: the full test provider has the incremental digest exports.
inline std::vector<AnswerOperation> OESV2FamilyAnswerOperations(
    const std::vector<AnswerOperation>& error_texts) {
  return Joined(error_texts, {{"HasDigestInit", "{}", AskHasDigestInit, "true", {}}});
}

// The shared operations that deliver one text; GetSignDateTime and
// GetSignMethod write the traces `time_and_method_traces`.
inline std::vector<TextOperation> OESV2FamilyTextOperations(
    const std::vector<std::string>& time_and_method_traces) {
  // The suite's answer, which is not UTF-8.
  const Line not_utf8 = {0, NotUtf8Line(std::string("r\0\xffs", 4))};
  // A row gives the record line of the first call and the log lines expected for the whole
  // operation. Only GetSignMethod and GetDigestMethod end with the not-UTF-8 report; the other
  // rows expect the same answer to pass without one. GetDigestMethod also has no " first end"
  // trace, which is why its list is written out.
  return {
      {"GetSignDateTime", "OES_GetSignDateTime",
       [](CRF_OESPlugin& a, std::string* out) { return a.GetSignDateTime(kSession, out); },
       "OES_GetSignDateTime(out(null,0))", Traces("OES_GetSignDateTime", time_and_method_traces)},
      {"GetSignMethod", "OES_GetSignMethod",
       [](CRF_OESPlugin& a, std::string* out) { return a.GetSignMethod(kSession, out); },
       "OES_GetSignMethod(out(null,0))",
       Joined(Traces("OES_GetSignMethod", time_and_method_traces), {not_utf8})},
      {"GetDigestMethod", "OES_GetDigestMethod",
       [](CRF_OESPlugin& a, std::string* out) { return a.GetDigestMethod(kSession, out); },
       "OES_GetDigestMethod(out(null,0))",
       Joined(Traces("OES_GetDigestMethod", {" first begin", " second begin", " second end"}),
              {not_utf8})},
      {"Digest", "OES_Digest",
       [](CRF_OESPlugin& a, std::string* out) { return a.Digest(kSession, "data", "sm3", out); },
       R"(OES_Digest("data", "sm3", out(null,0)))", Traces("OES_Digest", kQueryTraces)},
      {"Sign", "OES_Sign",
       [](CRF_OESPlugin& a, std::string* out) {
         // The filled request makes the digest's zero byte, the method and the time visible in the
         // record line. The seal line falls between " first begin" and " first end", so the
         // expected log is put together from two pieces.
         return a.Sign(kSession, FamilySignRequest(), out);
       },
       R"(OES_Sign("seal-1", "doc", "d\x00g", "method", "time", out(null,0)))",
       Concat({{2, "OES_Sign first begin"}, {2, "sealID Is seal-1"}},
              Traces("OES_Sign", {" first end", " second begin", " second end"}))},
  };
}

// The shared operations that hand a buffer to the caller.
inline std::vector<BufferOperation> OESV2FamilyBufferOperations() {
  // These rows check the arguments and traces of operations that return bytes through an
  // OwnedBuffer and a length. DigestToBuffer lists just two begin lines, both at level 3.
  return {
      {"DigestFinal", "OES_Digest_Final",
       [](CRF_OESPlugin& a, OwnedBuffer* buffer, int* length) {
         // The values differ so that the record shows which handle is passed on: the first, 42. If
         // the adapter passed the second, the line would read 9.
         return a.DigestFinal(kSession, 42, 9, buffer, length);
       },
       "OES_Digest_Final(42, out(null,0))", Traces("OESDegist_Final", kQueryTraces)},
      {"DigestToBuffer",
       "OES_Digest",
       [](CRF_OESPlugin& a, OwnedBuffer* buffer, int* length) {
         // Both fives count the bytes d, a, zero, t, a: one builds the string, the other tells the
         // adapter how much to read. A smaller count would drop the tail that the record shows as
         // da\x00ta.
         return a.DigestToBuffer(kSession, Data(std::string("da\0ta", 5)), 5, Data("sm3"), 3,
                                 buffer, length);
       },
       R"(OES_Digest("da\x00ta", "sm3", out(null,0)))",
       {{3, "OESDegist first begin"}, {3, "OESDegist second begin"}}},
  };
}

}  // namespace adapter_test
