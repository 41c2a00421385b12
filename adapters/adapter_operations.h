// The adapter operations, written once. Each entry is
//   X(result, name, (parameters), (argument names))
// in slot order: the position an operation holds in the adapter interface,
// which every generation's adapter shares. Slots 1, 2, 10 and 11 (Load,
// Unload, HasFunc, CheckFunctions) are the adapter's own machinery and are
// declared by hand in crf_oes_plugin.h.
//
// From these lists crf_oes_plugin.h declares every operation as virtual with
// a body that answers "not supported" (kNotSupported, false or an empty
// text), so an adapter overrides only what its generation offers; the test
// double (tests/fake_plugin.h) is built from the same lists. Adding an
// operation is one line here plus the adapters that implement it.
//
// Status results: 0 success, kNotSupported when the adapter or its provider
// lacks the operation, anything else the provider's own code unchanged.
// Raw-buffer outputs are handed over as owned arrays; on failure they are
// left empty (null). GetSealImage and GetSignImage take `render_params` null
// (absent) with length 0 when the caller has none: the adapter then supplies
// its own defaults.
#pragma once

// Kept out of clang-format, which cannot tell a pointer from a product
// inside a macro.
// clang-format off

// Slots 3 to 9, those of CRF_PluginWrapper.
#define CRF_PLUGIN_WRAPPER_OPERATIONS(X)                                                           \
  X(bool, HasDigestInit, (), ())                                                                   \
  X(int32_t, DigestInit,                                                                           \
    (int32_t session, const unsigned char* method, int method_length, int32_t* handle_i,           \
     int32_t* handle),                                                                             \
    (session, method, method_length, handle_i, handle))                                            \
  X(int32_t, DigestUpdate,                                                                         \
    (int32_t session, int32_t handle_i, int32_t handle, const unsigned char* data, int length),    \
    (session, handle_i, handle, data, length))                                                     \
  X(int32_t, DigestFinal,                                                                          \
    (int32_t session, int32_t handle_i, int32_t handle, OwnedBuffer* digest, int* digest_length),  \
    (session, handle_i, handle, digest, digest_length))                                            \
  X(int32_t, DigestToBuffer,                                                                       \
    (int32_t session, const unsigned char* data, int data_length, const unsigned char* method,     \
     int method_length, OwnedBuffer* digest, int* digest_length),                                  \
    (session, data, data_length, method, method_length, digest, digest_length))                    \
  X(int32_t, GetSealImage,                                                                         \
    (int32_t session, const unsigned char* seal_data, int seal_data_length,                        \
     const unsigned char* render_params, int render_params_length, int32_t render_flag,            \
     OwnedBuffer* image, int* image_length, OwnedBuffer* type, int* type_length, int32_t* width,   \
     int32_t* height),                                                                             \
    (session, seal_data, seal_data_length, render_params, render_params_length, render_flag,       \
     image, image_length, type, type_length, width, height))                                       \
  X(int32_t, GetSignImage,                                                                         \
    (int32_t session, const unsigned char* signature, int signature_length,                        \
     const unsigned char* render_params, int render_params_length, int32_t render_flag,            \
     OwnedBuffer* image, int* image_length, OwnedBuffer* type, int* type_length, int32_t* width,   \
     int32_t* height),                                                                             \
    (session, signature, signature_length, render_params, render_params_length, render_flag,       \
     image, image_length, type, type_length, width, height))

// Slots 12 to 48, those of CRF_OESPlugin.
#define CRF_OES_PLUGIN_OPERATIONS(X)                                                               \
  X(int32_t, OpenSession, (int32_t* session), (session))                                           \
  X(int32_t, CloseSession, (int32_t session), (session))                                           \
  X(int32_t, GetSealList, (int32_t session, std::vector<std::string>* seals), (session, seals))    \
  X(int32_t, GetUserSealList,                                                                      \
    (int32_t session, const std::string& user, std::vector<std::string>* seals),                   \
    (session, user, seals))                                                                        \
  X(int32_t, GetSeal, (int32_t session, const std::string& seal_id, std::string* seal),            \
    (session, seal_id, seal))                                                                      \
  X(int32_t, GetSealImageById,                                                                     \
    (int32_t session, const std::string& seal_id, int32_t render_flag, SealImage* image),          \
    (session, seal_id, render_flag, image))                                                        \
  X(int32_t, GetSealInfo,                                                                          \
    (int32_t session, const std::string& signature, const std::string& seal_data,                  \
     const std::string& seal_id, SignatureInfo* info),                                             \
    (session, signature, seal_data, seal_id, info))                                                \
  X(int32_t, Sign, (int32_t session, const SignRequest& request, std::string* signature),          \
    (session, request, signature))                                                                 \
  X(int32_t, SetSignState, (int32_t session, const std::string& state), (session, state))          \
  X(int32_t, SignBM, (int32_t session, const SignRequest& request, std::string* signature),        \
    (session, request, signature))                                                                 \
  X(int32_t, VerifyBM, (int32_t session, VerifyRequest& request), (session, request))              \
  X(int32_t, Verify, (int32_t session, VerifyRequest& request), (session, request))                \
  X(int32_t, VerifySignatureInFile, (int32_t a, int32_t b, int32_t c, int32_t d), (a, b, c, d))    \
  X(int32_t, GetSignDateTime, (int32_t session, std::string* date_time), (session, date_time))     \
  X(int32_t, GetSignMethod, (int32_t session, std::string* method), (session, method))             \
  X(int32_t, GetDigestMethod, (int32_t session, std::string* method), (session, method))           \
  X(int32_t, Digest,                                                                               \
    (int32_t session, std::string_view data, const std::string& method, std::string* digest),      \
    (session, data, method, digest))                                                               \
  X(int32_t, SetOesEnv, (int32_t a, int32_t b), (a, b))                                            \
  X(int32_t, PrintCheck, (int32_t session, const std::string& text, int32_t* value),               \
    (session, text, value))                                                                        \
  X(int32_t, RegisterDoc,                                                                          \
    (int32_t session, const std::string& text1, const std::string& text2,                          \
     const std::string& text3, const std::string& text4, const std::string& text5),                \
    (session, text1, text2, text3, text4, text5))                                                  \
  X(int32_t, Logout, (int32_t session), (session))                                                 \
  X(int32_t, Login, (const std::string& password, const std::string& user_name, int32_t session),  \
    (password, user_name, session))                                                                \
  X(int32_t, CancelSeal, (int32_t session, const unsigned char* signature, int length),            \
    (session, signature, length))                                                                  \
  X(int32_t, ProtectSign,                                                                          \
    (int32_t unused, const std::string& first, const std::string& second, int32_t value,           \
     std::string* out),                                                                            \
    (unused, first, second, value, out))                                                           \
  X(int32_t, GetSignInfo, (int32_t session, const std::string& signature, SignatureInfo* info),    \
    (session, signature, info))                                                                    \
  X(int32_t, GetCertList, (int32_t session, std::vector<std::string>* certs), (session, certs))    \
  X(int32_t, GetCert, (int32_t session, const std::string& cert_id, std::string* cert),            \
    (session, cert_id, cert))                                                                      \
  X(int32_t, GetRawSignInfo,                                                                       \
    (int32_t session, const std::string& sign_value, SignatureInfo* info),                         \
    (session, sign_value, info))                                                                   \
  X(int32_t, RawSign, (int32_t session, const SignRequest& request, std::string* signature),       \
    (session, request, signature))                                                                 \
  X(std::string, GetErrMessage, (int32_t code, const std::string& function_name, int32_t session), \
    (code, function_name, session))                                                                \
  X(int32_t, GetTimeStamp, (int32_t session, const std::string& digest, std::string* time_stamp),  \
    (session, digest, time_stamp))                                                                 \
  X(int32_t, GetTimeStampInfo,                                                                     \
    (int32_t session, const std::string& time_stamp, std::string* digest, std::string* sign_time,  \
     std::string* sign_cert),                                                                      \
    (session, time_stamp, digest, sign_time, sign_cert))                                           \
  X(int32_t, VerifyTimeStamp,                                                                      \
    (int32_t session, const std::string& digest, const std::string& time_stamp),                   \
    (session, digest, time_stamp))                                                                 \
  X(int32_t, GetParamNameList, (int32_t session, std::string* names), (session, names))            \
  X(int32_t, SetExtendParam, (int32_t session, const std::string& name, const std::string& value), \
    (session, name, value))                                                                        \
  X(int32_t, VerifyCertChains,                                                                     \
    (int32_t session, const std::string& sign_cert, const std::string& sign_time,                  \
     bool verify_online, std::string* auth_cert),                                                  \
    (session, sign_cert, sign_time, verify_online, auth_cert))                                     \
  X(int32_t, VerifyCertCRL,                                                                        \
    (int32_t session, const std::string& sign_cert, const std::string& sign_time,                  \
     std::string* auth_cert, std::string* last_update, std::string* next_update),                  \
    (session, sign_cert, sign_time, auth_cert, last_update, next_update))
// clang-format on
