// The OESV4 exports of the software seal provider. Each one finds its
// session, calls the core and hands the outputs to the two-call helper; no
// exception leaves an export.
// Threads: any export may be called from any thread at any time. A call
// holds its session's lock only to read or change the session's state
// (sessions.h): the exports with outputs, Verify and the PIN check of Login
// compute without it, so calls in one session run at once too; calls on
// the digest handles hold it across their work. What the sessions share (the
// seal store, the settings, the login delay) has locks of its own.
#include <oes/oes_v4.h>

#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "providers/soft_seal/digesting.h"
#include "providers/soft_seal/error_codes.h"
#include "providers/soft_seal/login_delay.h"
#include "providers/soft_seal/seal_queries.h"
#include "providers/soft_seal/sessions.h"
#include "providers/soft_seal/settings.h"
#include "providers/soft_seal/signing.h"
#include "providers/soft_seal/sm2.h"
#include "providers/soft_seal/time_text.h"
#include "providers/soft_seal/two_call_output.h"

using namespace soft_seal;

namespace {

// These constants are text the host reads: this one answers OESV4_GetProtocolVersion, and the next
// four fill the outputs of OESV4_GetProviderInfo in the order they are declared here.
constexpr const char* kProtocolVersion = "4.0";
constexpr const char* kProviderName = "SoftSeal";
constexpr const char* kCompany = "TvRUVUrazar project";
constexpr const char* kProviderVersion = "1.0";
// Names the same two digest methods as the message of kUnknownDigestMethod, so a method added or
// dropped has to change both texts.
constexpr const char* kProviderExtension = "SM2-with-SM3; digests SM3, SHA256";

// Runs `body`, turning an escaping exception (out of memory) into a code.
template <class Body>
int Guarded(Body body) {
  // The body runs inside the try block, so locals it creates are destroyed before the code is
  // returned. Only std::exception and its subclasses are caught, so code called from a body must
  // throw nothing else.
  try {
    return body();
  } catch (const std::exception&) {
    // The exception's own text is dropped here; the caller learns only 0x5E0015 and can ask
    // OESV4_GetErrMessage for its general message.
    return kInternalFailure;
  }
}

// Runs `body` with one call's use of the open session `number`, or answers
// kUnknownSession.
template <class Body>
int WithSession(int number, Body body) {
  // The lookup runs inside Guarded too, so an exception from Find becomes a code just like one
  // from the body.
  return Guarded([&] {
    // The reference is a local that lives until the body has returned, so the body may use it
    // throughout but must not keep it or its address for later.
    const SessionTable::SessionRef session = Sessions().Find(number);
    return session ? body(session) : kUnknownSession;
  });
}

// Runs `body` on the open session `number` holding its lock, or answers
// kUnknownSession: for calls that change the session's state.
int InSession(int number, const std::function<int(Session&)>& body) {
  // The whole body runs under the lock, so slow work in it holds up the other calls that need this
  // session's state. Calls that only read belong in SessionOutputs, which works on a copy.
  return WithSession(number,
                     [&](const SessionTable::SessionRef& session) { return session.Locked(body); });
}

// An export of a session with outputs: the session's pending answers take
// part, and `compute` works on a copy of the session's state, with no lock
// held.
int SessionOutputs(int number, const CallInputs& inputs, std::initializer_list<OutputPair> outputs,
                   std::initializer_list<int*> fixed,
                   const std::function<Answer(const SessionState&)>& compute) {
  // The lists and the lambdas are taken by reference or point to temporaries of the calling
  // export. That holds because AnswerCall finishes before this function returns; nothing here may
  // be put off until later.
  return WithSession(number, [&](const SessionTable::SessionRef& session) {
    return AnswerCall(&session.pending(), inputs, outputs, fixed, [&] {
      // Find has succeeded by now, yet the state can still be absent. The caller then gets
      // kUnknownSession, the same answer as for a number that was not found at all.
      const std::optional<SessionState> state = session.State();
      return state ? compute(*state) : Failure(kUnknownSession);
    });
  });
}

// An export without a session: its answer is the same every time.
int SessionlessOutputs(const CallInputs& inputs, std::initializer_list<OutputPair> outputs,
                       const std::function<Answer()>& compute) {
  // The null pointer stands where SessionOutputs passes the session's pending answers: without a
  // session there is no place to keep one. The empty list says that these exports have no plain
  // int outputs.
  return Guarded([&] { return AnswerCall(nullptr, inputs, outputs, {}, compute); });
}

// "OESV4_Sign" and "OESV4_RawSign": the same inputs and output, another kind
// of value.
int SignExport(const char* export_name, SignKind kind, int number, InputText seal_id,
               InputText doc_property, InputText digest, OutputPair signature) {
  // The order of this list fixes the indexes used below: 0 is the seal identifier, 1 the document
  // property, 2 the digest. For equal arguments the export name is the only part of `in` that
  // differs between the two callers.
  const CallInputs in(export_name, {seal_id, doc_property, digest});
  // SignDigest gets the copied session state, so a login or logout in another thread while it runs
  // does not change what this signature works with.
  return SessionOutputs(number, in, {signature}, {}, [&](const SessionState& session) {
    return SignDigest(session, in[0], in[1], in[2], kind);
  });
}

// "OESV4_GetSealImage" and "OESV4_GetSignImage": the same arguments, another
// source of the picture. The render parameters are accepted and not used:
// the picture is fixed.
int ImageExport(const char* export_name, Answer (*picture_of)(std::string_view), int number,
                InputText source, InputText render_params, OutputPair image, OutputPair type,
                int* width, int* height) {
  // The render parameters still count among the inputs of the call, although only in[0], the
  // source, reaches `picture_of`.
  const CallInputs in(export_name, {source, render_params});
  // Image and type are buffers with a length each, while width and height are plain int pointers
  // and therefore go in the separate list of fixed outputs.
  return SessionOutputs(number, in, {image, type}, {width, height},
                        [&](const SessionState&) { return picture_of(in[0]); });
}

// The texts are matched to the export's outputs by position, so both lists need the same order and
// count. The last member stays empty because the exports that use this helper pass no int outputs.
Answer Texts(std::vector<std::string> texts) { return Answer{kOk, std::move(texts), {}}; }

// A null pointer is accepted only with length 0: (null, 0) and (p, 0) pass, while (null, 5) and
// (p, -1) fail. Login calls this itself because it does not put the PIN into a CallInputs, as
// other exports do with their inputs.
bool ValidInput(const unsigned char* data, int length) {
  return length >= 0 && (data != nullptr || length == 0);
}

}  // namespace

// Not declared in the provider header: the server only looks the name up.
OES_EXPORT int OES_CALL OESV4_GetProtocolVersion(unsigned char* version, int* version_len) {
  // The braces hold one output pair, and the list given to Texts holds one text to match it.
  return SessionlessOutputs(CallInputs("OESV4_GetProtocolVersion", {}), {{version, version_len}},
                            [] { return Texts({kProtocolVersion}); });
}

OES_EXPORT int OES_CALL OESV4_GetProviderInfo(unsigned char* name, int* name_len,
                                              unsigned char* company, int* company_len,
                                              unsigned char* version, int* version_len,
                                              unsigned char* extension, int* extension_len) {
  return SessionlessOutputs(
      CallInputs("OESV4_GetProviderInfo", {}),
      {{name, name_len},
       {company, company_len},
       {version, version_len},
       {extension, extension_len}},
      [] {
        // Four texts for the four pairs above, in the same order: name, company, version,
        // extension. Swapping two here would still compile and hand out the wrong text.
        return Texts({kProviderName, kCompany, kProviderVersion, kProviderExtension});
      });
}

// The session number is ignored, so a message can be fetched even when no session could be opened.
// A code that is not in the table still succeeds, with "Unknown error code" as its text.
OES_EXPORT int OES_CALL OESV4_GetErrMessage(int /*session*/, int code, unsigned char* message,
                                            int* message_len) {
  return SessionlessOutputs(CallInputs("OESV4_GetErrMessage", {}), {{message, message_len}},
                            [code] { return Texts({ErrorMessage(code)}); });
}

OES_EXPORT int OES_CALL OESV4_OpenSession(int* session) {
  // Guarded is used directly, since there is no session to look up yet.
  return Guarded([&] {
    // The pointer is tested before anything is opened, so a call that could not be told its
    // session number leaves no session behind.
    if (session == nullptr) return kBadArgument;
    // The limit is asked for at each call and not kept here, so Open works with what ReadSettings
    // answers at that moment.
    return Sessions().Open(ReadSettings().limits.max_sessions, session);
  });
}

OES_EXPORT int OES_CALL OESV4_CloseSession(int session) {
  // The table is addressed directly and not through WithSession. A false from Close, as for a
  // number that is not open, becomes kUnknownSession.
  return Guarded([&] { return Sessions().Close(session) ? kOk : kUnknownSession; });
}

OES_EXPORT int OES_CALL OESV4_Login(int session, const unsigned char* password, int password_len) {
  // The checks run in a fixed order: session, arguments, login delay, then the PIN. An unknown
  // session or a malformed argument returns before Attempt is reached and so does not count as an
  // attempt there.
  return WithSession(session, [&](const SessionTable::SessionRef& s) {
    // The PIN is used in place: no copy of it is made here.
    if (!ValidInput(password, password_len)) return kBadArgument;
    // Attempt is given the login itself to run and sees the code it returns. When it answers
    // kLoginDelayed the PIN has not been looked at.
    return ProviderLoginDelay().Attempt(ReadSettings().limits, [&] {
      // The keys are opened without the session's lock and put in place
      // under it, so the session's other calls go on meanwhile.
      std::shared_ptr<const UnlockedSeals> unlocked;
      // The cast to size_t relies on the length check above: a length of -1 would turn into a huge
      // span. LogIn is not given the session, so it can only hand its result back through
      // `unlocked`.
      const int code = LogIn(std::span(password, static_cast<size_t>(password_len)), &unlocked);
      // After a failure the session is left as it was, so a wrong PIN given in a session that is
      // already logged in does not log it out.
      if (code != kOk) return code;
      return s.Locked([&](Session& open) {
        // Replaces the keys of an earlier login, if there are any. As they are held by a
        // shared_ptr, the old set is freed only when its last holder lets go of it.
        open.unlocked_seals = std::move(unlocked);
        return kOk;
      });
    });
  });
}

OES_EXPORT int OES_CALL OESV4_Logout(int session) {
  // No login is asked for first: in an open session the answer is kOk whether or not anyone was
  // logged in.
  return InSession(session, [](Session& s) {
    LogOut(s);
    return kOk;
  });
}

OES_EXPORT int OES_CALL OESV4_GetSealList(int session, unsigned char* seal_list,
                                          int* seal_list_len) {
  // SealList takes no session state, so an open session is enough and no login is asked for here.
  return SessionOutputs(session, CallInputs("OESV4_GetSealList", {}), {{seal_list, seal_list_len}},
                        {}, [](const SessionState&) { return SealList(); });
}

OES_EXPORT int OES_CALL OESV4_GetCertList(int session, unsigned char* cert_list,
                                          int* cert_list_len) {
  // The answer comes from the same SealList as for OESV4_GetSealList, so a change to that function
  // changes both exports.
  return SessionOutputs(session, CallInputs("OESV4_GetCertList", {}), {{cert_list, cert_list_len}},
                        {}, [](const SessionState&) { return SealList(); });
}

OES_EXPORT int OES_CALL OESV4_GetCertById(int session, const unsigned char* cert_id,
                                          int cert_id_len, unsigned char* cert, int* cert_len) {
  const CallInputs in("OESV4_GetCertById", {{cert_id, cert_id_len}});
  // `in` is captured by reference; it is a local of this export and outlives the call that runs
  // the lambda.
  return SessionOutputs(session, in, {{cert, cert_len}}, {},
                        [&](const SessionState&) { return CertificateById(in[0]); });
}

OES_EXPORT int OES_CALL OESV4_GetSealImageById(int session, const unsigned char* seal_id,
                                               int seal_id_len, unsigned char* image,
                                               int* image_len, unsigned char* type, int* type_len,
                                               int* width, int* height) {
  const CallInputs in("OESV4_GetSealImageById", {{seal_id, seal_id_len}});
  // The picture is looked up by the seal's identifier. OESV4_GetSealImage answers the same four
  // outputs but takes the seal data itself.
  return SessionOutputs(session, in, {{image, image_len}, {type, type_len}}, {width, height},
                        [&](const SessionState&) { return SealImageById(in[0]); });
}

OES_EXPORT int OES_CALL OESV4_GetSealImage(int session, const unsigned char* seal_data,
                                           int seal_data_len, const unsigned char* render_params,
                                           int render_params_len, unsigned char* image,
                                           int* image_len, unsigned char* type, int* type_len,
                                           int* width, int* height) {
  // The function passed here decides how the source is read: SealImageOf takes seal data, and
  // SignImageOf in the next export takes a signature value.
  return ImageExport("OESV4_GetSealImage", SealImageOf, session, {seal_data, seal_data_len},
                     {render_params, render_params_len}, {image, image_len}, {type, type_len},
                     width, height);
}

OES_EXPORT int OES_CALL OESV4_GetSignImage(int session, const unsigned char* signature,
                                           int signature_len, const unsigned char* render_params,
                                           int render_params_len, unsigned char* image,
                                           int* image_len, unsigned char* type, int* type_len,
                                           int* width, int* height) {
  return ImageExport("OESV4_GetSignImage", SignImageOf, session, {signature, signature_len},
                     {render_params, render_params_len}, {image, image_len}, {type, type_len},
                     width, height);
}

OES_EXPORT int OES_CALL OESV4_GetSealInfoById(
    int session, const unsigned char* seal_id, int seal_id_len, unsigned char* version,
    int* version_len, unsigned char* vender_id, int* vender_id_len, unsigned char* seal_type,
    int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* seal_sign_cert_list, int* seal_sign_cert_list_len, unsigned char* create_date,
    int* create_date_len, unsigned char* valid_start, int* valid_start_len,
    unsigned char* valid_end, int* valid_end_len, unsigned char* seal_sign_cert,
    int* seal_sign_cert_len, unsigned char* seal_sign_method, int* seal_sign_method_len,
    unsigned char* seal_signature, int* seal_signature_len) {
  // The eleven pairs below must keep the order in which SealInfoById lists its texts. The creation
  // date comes before the validity dates here, whereas in OESV4_GetSignInfo it comes after them,
  // so the two lists cannot be copied from one another.
  const CallInputs in("OESV4_GetSealInfoById", {{seal_id, seal_id_len}});
  return SessionOutputs(session, in,
                        {{version, version_len},
                         {vender_id, vender_id_len},
                         {seal_type, seal_type_len},
                         {seal_name, seal_name_len},
                         {seal_sign_cert_list, seal_sign_cert_list_len},
                         {create_date, create_date_len},
                         {valid_start, valid_start_len},
                         {valid_end, valid_end_len},
                         {seal_sign_cert, seal_sign_cert_len},
                         {seal_sign_method, seal_sign_method_len},
                         {seal_signature, seal_signature_len}},
                        {}, [&](const SessionState&) { return SealInfoById(in[0]); });
}

OES_EXPORT int OES_CALL OESV4_Sign(int session, const unsigned char* seal_id, int seal_id_len,
                                   const unsigned char* doc_property, int doc_property_len,
                                   const unsigned char* digest_data, int digest_data_len,
                                   unsigned char* signature, int* signature_len) {
  // The session comes first in the export but third in SignExport, after the name and the kind.
  // SignKind::kSeal is what separates this call from OESV4_RawSign.
  return SignExport("OESV4_Sign", SignKind::kSeal, session, {seal_id, seal_id_len},
                    {doc_property, doc_property_len}, {digest_data, digest_data_len},
                    {signature, signature_len});
}

OES_EXPORT int OES_CALL OESV4_RawSign(int session, const unsigned char* seal_id, int seal_id_len,
                                      const unsigned char* doc_property, int doc_property_len,
                                      const unsigned char* digest_data, int digest_data_len,
                                      unsigned char* signature, int* signature_len) {
  // Name and kind must change together: with the wrong kind the call would still compile and
  // return the other sort of signature value.
  return SignExport("OESV4_RawSign", SignKind::kRaw, session, {seal_id, seal_id_len},
                    {doc_property, doc_property_len}, {digest_data, digest_data_len},
                    {signature, signature_len});
}

OES_EXPORT int OES_CALL OESV4_Verify(int session, const unsigned char* digest_data,
                                     int digest_data_len, const unsigned char* signature,
                                     int signature_len, int /*verify_online*/) {
  // Nothing is checked online: the value carries all it needs.
  const CallInputs in("OESV4_Verify", {{digest_data, digest_data_len}, {signature, signature_len}});
  // With no outputs to deliver there is no need for AnswerCall, so the inputs are checked by hand
  // below. The session only has to be open; its state is not read and its lock is not taken.
  return WithSession(session, [&](const SessionTable::SessionRef&) {
    // Validity is tested before in[0] and in[1] are handed on. An unknown session is reported
    // ahead of a bad argument, because this runs only once the session is found.
    return in.valid() ? VerifySignature(in[0], in[1]) : kBadArgument;
  });
}

OES_EXPORT int OES_CALL OESV4_GetSignInfo(
    int session, const unsigned char* signature, int signature_len, unsigned char* sign_version,
    int* sign_version_len, unsigned char* seal_id, int* seal_id_len, unsigned char* version,
    int* version_len, unsigned char* vender_id, int* vender_id_len, unsigned char* seal_type,
    int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* seal_sign_cert_list, int* seal_sign_cert_list_len, unsigned char* valid_start,
    int* valid_start_len, unsigned char* valid_end, int* valid_end_len, unsigned char* create_date,
    int* create_date_len, unsigned char* seal_sign_cert, int* seal_sign_cert_len,
    unsigned char* seal_sign_method, int* seal_sign_method_len, unsigned char* seal_signature,
    int* seal_signature_len, unsigned char* sign_time, int* sign_time_len,
    unsigned char* digest_value, int* digest_value_len, unsigned char* doc_property,
    int* doc_property_len, unsigned char* sign_cert, int* sign_cert_len, unsigned char* sign_method,
    int* sign_method_len, unsigned char* sign_value, int* sign_value_len) {
  const CallInputs in("OESV4_GetSignInfo", {{signature, signature_len}});
  // Nineteen outputs, matched by position with the texts of SignInfo: the version of the
  // signature, twelve fields about the seal, then six about the signing itself.
  return SessionOutputs(session, in,
                        {{sign_version, sign_version_len},
                         {seal_id, seal_id_len},
                         {version, version_len},
                         {vender_id, vender_id_len},
                         {seal_type, seal_type_len},
                         {seal_name, seal_name_len},
                         {seal_sign_cert_list, seal_sign_cert_list_len},
                         {valid_start, valid_start_len},
                         {valid_end, valid_end_len},
                         {create_date, create_date_len},
                         {seal_sign_cert, seal_sign_cert_len},
                         {seal_sign_method, seal_sign_method_len},
                         {seal_signature, seal_signature_len},
                         {sign_time, sign_time_len},
                         {digest_value, digest_value_len},
                         {doc_property, doc_property_len},
                         {sign_cert, sign_cert_len},
                         {sign_method, sign_method_len},
                         {sign_value, sign_value_len}},
                        {}, [&](const SessionState&) { return SignInfo(in[0]); });
}

OES_EXPORT int OES_CALL OESV4_GetRawSignInfo(
    int session, const unsigned char* signature, int signature_len, unsigned char* sign_version,
    int* sign_version_len, unsigned char* sign_time, int* sign_time_len,
    unsigned char* digest_value, int* digest_value_len, unsigned char* doc_property,
    int* doc_property_len, unsigned char* sign_cert, int* sign_cert_len, unsigned char* sign_method,
    int* sign_method_len, unsigned char* sign_value, int* sign_value_len) {
  const CallInputs in("OESV4_GetRawSignInfo", {{signature, signature_len}});
  // Seven outputs: the version and the same six signing fields that end the list of
  // OESV4_GetSignInfo, in the same order, without the twelve about the seal.
  return SessionOutputs(session, in,
                        {{sign_version, sign_version_len},
                         {sign_time, sign_time_len},
                         {digest_value, digest_value_len},
                         {doc_property, doc_property_len},
                         {sign_cert, sign_cert_len},
                         {sign_method, sign_method_len},
                         {sign_value, sign_value_len}},
                        {}, [&](const SessionState&) { return RawSignInfo(in[0]); });
}

OES_EXPORT int OES_CALL OESV4_GetDateTime(int session, unsigned char* date_time,
                                          int* date_time_len) {
  // The clock is read inside the lambda, so the time is taken when the answer is computed and not
  // when the arguments are put together.
  return SessionOutputs(
      session, CallInputs("OESV4_GetDateTime", {}), {{date_time, date_time_len}}, {},
      [](const SessionState&) { return Texts({DateTimeText(std::time(nullptr))}); });
}

OES_EXPORT int OES_CALL OESV4_GetSignMethod(int session, unsigned char* method, int* method_len) {
  return SessionOutputs(session, CallInputs("OESV4_GetSignMethod", {}), {{method, method_len}}, {},
                        [](const SessionState&) { return Texts({std::string(kSignMethodName)}); });
}

OES_EXPORT int OES_CALL OESV4_GetDigestMethod(int session, unsigned char* method, int* method_len) {
  return SessionOutputs(session, CallInputs("OESV4_GetDigestMethod", {}), {{method, method_len}},
                        {}, [](const SessionState& s) {
                          // Read from the copied state, so the answer is this session's own method
                          // and two sessions may give different ones.
                          return Texts({std::string(DigestMethodName(s.digest_method))});
                        });
}

OES_EXPORT int OES_CALL OESV4_GetParamNameList(int session, unsigned char* names, int* names_len) {
  // One text with one name, in keeping with the message of kUnknownParameter. A second parameter
  // would need changes here, in that message and in SetExtendParameter.
  return SessionOutputs(session, CallInputs("OESV4_GetParamNameList", {}), {{names, names_len}}, {},
                        [](const SessionState&) { return Texts({kDigestMethodParameter}); });
}

OES_EXPORT int OES_CALL OESV4_SetExtendParam(int session, const unsigned char* name, int name_len,
                                             const unsigned char* value, int value_len) {
  const CallInputs in("OESV4_SetExtendParam", {{name, name_len}, {value, value_len}});
  // This export changes the session, hence InSession and its lock. Calls that have already copied
  // the state go on with the old value; later ones see the new one.
  return InSession(session, [&](Session& s) {
    return in.valid() ? SetExtendParameter(s, in[0], in[1]) : kBadArgument;
  });
}

OES_EXPORT int OES_CALL OESV4_Digest(int session, const unsigned char* data, int data_len,
                                     const unsigned char* method, int method_len,
                                     unsigned char* digest, int* digest_len) {
  const CallInputs in("OESV4_Digest", {{data, data_len}, {method, method_len}});
  // DigestOnce gets the data as in[0] and the method as in[1], together with the session's state.
  // It needs no digest handle, so nothing is left to close afterwards.
  return SessionOutputs(session, in, {{digest, digest_len}}, {},
                        [&](const SessionState& s) { return DigestOnce(s, in[0], in[1]); });
}

OES_EXPORT int OES_CALL OESV4_Digest_Init(int session, const unsigned char* method, int method_len,
                                          int* handle) {
  const CallInputs in("OESV4_Digest_Init", {{method, method_len}});
  return InSession(session, [&](Session& s) {
    // The output pointer is checked before the handle is opened. Otherwise a digest would stay
    // open in the session under a number the caller never learnt.
    if (!in.valid() || handle == nullptr) return kBadArgument;
    return OpenDigestHandle(s, in[0], handle);
  });
}

OES_EXPORT int OES_CALL OESV4_Digest_Update(int session, int handle, const unsigned char* data,
                                            int data_len) {
  const CallInputs in("OESV4_Digest_Update", {{data, data_len}});
  // The lock is held while the data is added, so pieces sent from several threads go in one after
  // another, in the order in which the calls get the lock. A caller that needs a fixed order has
  // to arrange it.
  return InSession(session, [&](Session& s) {
    return in.valid() ? AddToDigest(s, handle, in[0]) : kBadArgument;
  });
}

OES_EXPORT int OES_CALL OESV4_Digest_Final(int session, int handle, unsigned char* digest,
                                           int* digest_len) {
  // The lock spans both computing the digest and closing the handle, so no update can slip in
  // between the two.
  return InSession(session, [&](Session& s) {
    // The digest is computed on a copy, the same for every call, so it needs
    // no pending answer; only the call that delivers it ends the digest.
    const int code =
        AnswerCall(nullptr, CallInputs("OESV4_Digest_Final", {}), {{digest, digest_len}}, {},
                   [&] { return DigestOfHandle(s, handle); });
    // A call with a null buffer only asks for the length, and a failed one such as kBufferTooSmall
    // delivers nothing, so both leave the handle open for another try. For a 32-byte digest: ask
    // with null, then call with 32 bytes, and that second call closes the handle.
    if (code == kOk && digest != nullptr) CloseDigestHandle(s, handle);
    return code;
  });
}

// Every export has the name and the type the provider header gives it.
#define SOFT_SEAL_CHECK_EXPORT(stem)                                                   \
  static_assert(std::is_same_v<decltype(&stem), stem##_t>, #stem " has another type"); \
  static_assert(std::string_view(stem##_NAME) == #stem, #stem " has another name")

using OESV4_GetProtocolVersion_t = int(OES_CALL*)(unsigned char* version, int* version_len);
// The type half of the check compares with the alias declared just above, because the header has
// none for this export. The name half needs OESV4_GetProtocolVersion_NAME from an included header.
SOFT_SEAL_CHECK_EXPORT(OESV4_GetProtocolVersion);
// From here on both the type and the name come from the included headers. A parameter changed from
// int* to long*, say, stops the build instead of failing when the host calls the export.
SOFT_SEAL_CHECK_EXPORT(OESV4_GetProviderInfo);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetErrMessage);
SOFT_SEAL_CHECK_EXPORT(OESV4_OpenSession);
SOFT_SEAL_CHECK_EXPORT(OESV4_CloseSession);
SOFT_SEAL_CHECK_EXPORT(OESV4_Login);
SOFT_SEAL_CHECK_EXPORT(OESV4_Logout);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSealList);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetCertList);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetCertById);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSealImageById);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSealImage);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSignImage);
// The check sees types, not meanings: two output pairs swapped in the long parameter list have the
// same types and would pass. Their order has to be compared by eye with the provider header.
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSealInfoById);
SOFT_SEAL_CHECK_EXPORT(OESV4_Sign);
// OESV4_Sign and OESV4_RawSign have identical parameter types, so the check cannot notice if one
// did the work of the other.
SOFT_SEAL_CHECK_EXPORT(OESV4_RawSign);
SOFT_SEAL_CHECK_EXPORT(OESV4_Verify);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSignInfo);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetRawSignInfo);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetDateTime);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetSignMethod);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetDigestMethod);
SOFT_SEAL_CHECK_EXPORT(OESV4_GetParamNameList);
SOFT_SEAL_CHECK_EXPORT(OESV4_SetExtendParam);
SOFT_SEAL_CHECK_EXPORT(OESV4_Digest);
SOFT_SEAL_CHECK_EXPORT(OESV4_Digest_Init);
SOFT_SEAL_CHECK_EXPORT(OESV4_Digest_Update);
// A new export needs a line of its own in this list; without one, nothing here compares its type
// and name with the header.
SOFT_SEAL_CHECK_EXPORT(OESV4_Digest_Final);
