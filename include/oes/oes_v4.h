/*
 * OES provider SDK: the OESV4 generation.
 *
 * Recognised by the export "OESV4_GetProtocolVersion" (tested before every
 * other generation). Every export takes the session number first, except
 * "OESV4_GetProviderInfo", "OESV4_OpenSession" and "OES_VerifySignatureInFile",
 * which keeps its older name and its type in oes_shared_exports.h.
 *
 * Conventions (see oes_common.h): (text, text_len) is an input text;
 * (buf, buf_len) is a variable-size output fetched with the two-call size
 * query; every export returns OES_OK or the provider's own code.
 *
 * Declarations only; no state, nothing to synchronise.
 */
#ifndef OES_OES_V4_H_
#define OES_OES_V4_H_

#include "oes_common.h"
#include "oes_shared_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Marks the library as OESV4. The server only looks the name up and never
 * calls it, so its arguments are the provider's own and no type is given. */
#define OESV4_GetProtocolVersion_NAME "OESV4_GetProtocolVersion"

/* Required; no session. Outputs as "OES_GetProviderInfo": provider name (read
 * up to its first zero byte), company, version text, extension text. */
#define OESV4_GetProviderInfo_NAME "OESV4_GetProviderInfo"
typedef int(OES_CALL* OESV4_GetProviderInfo_t)(unsigned char* name, int* name_len,
                                               unsigned char* company, int* company_len,
                                               unsigned char* version, int* version_len,
                                               unsigned char* extension, int* extension_len);

/* Opens a session and stores its number (no session argument). */
#define OESV4_OpenSession_NAME "OESV4_OpenSession"
typedef int(OES_CALL* OESV4_OpenSession_t)(int* session);

/* Closes a session. */
#define OESV4_CloseSession_NAME "OESV4_CloseSession"
typedef int(OES_CALL* OESV4_CloseSession_t)(int session);

/* Message text of a status code; both calls' results are ignored, length 0
 * means no text. */
#define OESV4_GetErrMessage_NAME "OESV4_GetErrMessage"
typedef int(OES_CALL* OESV4_GetErrMessage_t)(int session, int code, unsigned char* message,
                                             int* message_len);

/* Logs in with a password. May answer OESV4_LOGIN_NEEDS_PARAMETERS: the
 * server then reads "OESV4_GetParamNameList" and, when it is exactly
 * "usr.UserName", passes the user name through "OESV4_SetExtendParam" as
 * {"usr.UserName": "<name>"} before calling this once more. */
#define OESV4_Login_NAME "OESV4_Login"
typedef int(OES_CALL* OESV4_Login_t)(int session, const unsigned char* password, int password_len);

/* Logs out. */
#define OESV4_Logout_NAME "OESV4_Logout"
typedef int(OES_CALL* OESV4_Logout_t)(int session);

/* The seal identifiers, as a list output (items separated by zero bytes). */
#define OESV4_GetSealList_NAME "OESV4_GetSealList"
typedef int(OES_CALL* OESV4_GetSealList_t)(int session, unsigned char* seal_list,
                                           int* seal_list_len);

/* Image of a seal by its identifier; the type text is read up to its first
 * zero byte. */
#define OESV4_GetSealImageById_NAME "OESV4_GetSealImageById"
typedef int(OES_CALL* OESV4_GetSealImageById_t)(int session, const unsigned char* seal_id,
                                                int seal_id_len, unsigned char* image,
                                                int* image_len, unsigned char* type, int* type_len,
                                                int* width, int* height);

/* Cancels a seal given by its signature data; may answer
 * OES_NOTHING_TO_REPORT. */
#define OESV4_CancelSeal_NAME "OESV4_CancelSeal"
typedef int(OES_CALL* OESV4_CancelSeal_t)(int session, const unsigned char* data, int data_len);

/* Description of a seal by its identifier: eleven outputs. */
#define OESV4_GetSealInfoById_NAME "OESV4_GetSealInfoById"
typedef int(OES_CALL* OESV4_GetSealInfoById_t)(
    int session, const unsigned char* seal_id, int seal_id_len, unsigned char* version,
    int* version_len, unsigned char* vender_id, int* vender_id_len, unsigned char* seal_type,
    int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* seal_sign_cert_list, int* seal_sign_cert_list_len, unsigned char* create_date,
    int* create_date_len, unsigned char* valid_start, int* valid_start_len,
    unsigned char* valid_end, int* valid_end_len, unsigned char* seal_sign_cert,
    int* seal_sign_cert_len, unsigned char* seal_sign_method, int* seal_sign_method_len,
    unsigned char* seal_signature, int* seal_signature_len);

/* Signs a digest with a seal. */
#define OESV4_Sign_NAME "OESV4_Sign"
typedef int(OES_CALL* OESV4_Sign_t)(int session, const unsigned char* seal_id, int seal_id_len,
                                    const unsigned char* doc_property, int doc_property_len,
                                    const unsigned char* digest_data, int digest_data_len,
                                    unsigned char* signature, int* signature_len);

/* Sets the signing state. */
#define OESV4_SetSignState_NAME "OESV4_SetSignState"
typedef int(OES_CALL* OESV4_SetSignState_t)(int session, const unsigned char* state, int state_len);

/* Signs with three extra parameters; an empty one arrives as (NULL, 0). */
#define OESV4_Sign_BM_NAME "OESV4_Sign_BM"
typedef int(OES_CALL* OESV4_Sign_BM_t)(int session, const unsigned char* seal_id, int seal_id_len,
                                       const unsigned char* doc_property, int doc_property_len,
                                       const unsigned char* digest_data, int digest_data_len,
                                       const unsigned char* extra1, int extra1_len,
                                       const unsigned char* extra2, int extra2_len,
                                       const unsigned char* extra3, int extra3_len,
                                       unsigned char* signature, int* signature_len);

/* Verifies a signature of a digest; verify_online is 0 or 1. */
#define OESV4_Verify_NAME "OESV4_Verify"
typedef int(OES_CALL* OESV4_Verify_t)(int session, const unsigned char* digest_data,
                                      int digest_data_len, const unsigned char* signature,
                                      int signature_len, int verify_online);

/* Verifies with three extra parameters (an empty one arrives as (NULL, 0));
 * verify_online is 0 or 1. */
#define OESV4_Verify_BM_NAME "OESV4_Verify_BM"
typedef int(OES_CALL* OESV4_Verify_BM_t)(int session, const unsigned char* digest_data,
                                         int digest_data_len, const unsigned char* extra1,
                                         int extra1_len, const unsigned char* extra2,
                                         int extra2_len, const unsigned char* extra3,
                                         int extra3_len, const unsigned char* signature,
                                         int signature_len, int verify_online);

/* Date and time to sign with. Missing: the server uses its local clock as
 * "YYYY/mm/dd HH:MM:SS". */
#define OESV4_GetDateTime_NAME "OESV4_GetDateTime"
typedef int(OES_CALL* OESV4_GetDateTime_t)(int session, unsigned char* date_time,
                                           int* date_time_len);

/* Signing method, as text. */
#define OESV4_GetSignMethod_NAME "OESV4_GetSignMethod"
typedef int(OES_CALL* OESV4_GetSignMethod_t)(int session, unsigned char* method, int* method_len);

/* Digest method, as text. */
#define OESV4_GetDigestMethod_NAME "OESV4_GetDigestMethod"
typedef int(OES_CALL* OESV4_GetDigestMethod_t)(int session, unsigned char* method, int* method_len);

/* Digest of data with a digest method, in one call. */
#define OESV4_Digest_NAME "OESV4_Digest"
typedef int(OES_CALL* OESV4_Digest_t)(int session, const unsigned char* data, int data_len,
                                      const unsigned char* method, int method_len,
                                      unsigned char* digest, int* digest_len);

/* Image of a seal from its seal data. The render parameters are JSON text;
 * when a client gives none and a render flag of 0, the server sends
 * {"RenderFlag": 0}; otherwise they may be (NULL, 0). */
#define OESV4_GetSealImage_NAME "OESV4_GetSealImage"
typedef int(OES_CALL* OESV4_GetSealImage_t)(int session, const unsigned char* seal_data,
                                            int seal_data_len, const unsigned char* render_params,
                                            int render_params_len, unsigned char* image,
                                            int* image_len, unsigned char* type, int* type_len,
                                            int* width, int* height);

/* Image of a signature. The render parameters are JSON text; when a client
 * gives none, the server sends {"RenderFlag": <flag>}. An empty type text
 * lets the server name the type from the image bytes. */
#define OESV4_GetSignImage_NAME "OESV4_GetSignImage"
typedef int(OES_CALL* OESV4_GetSignImage_t)(int session, const unsigned char* signature,
                                            int signature_len, const unsigned char* render_params,
                                            int render_params_len, unsigned char* image,
                                            int* image_len, unsigned char* type, int* type_len,
                                            int* width, int* height);

/* Starts an incremental digest and stores its handle. */
#define OESV4_Digest_Init_NAME "OESV4_Digest_Init"
typedef int(OES_CALL* OESV4_Digest_Init_t)(int session, const unsigned char* method, int method_len,
                                           int* handle);

/* Names of the extended parameters the provider wants, as text. */
#define OESV4_GetParamNameList_NAME "OESV4_GetParamNameList"
typedef int(OES_CALL* OESV4_GetParamNameList_t)(int session, unsigned char* names, int* names_len);

/* Sets an extended parameter. */
#define OESV4_SetExtendParam_NAME "OESV4_SetExtendParam"
typedef int(OES_CALL* OESV4_SetExtendParam_t)(int session, const unsigned char* name, int name_len,
                                              const unsigned char* value, int value_len);

/* Time stamp of digest data. */
#define OESV4_GetTimeStamp_NAME "OESV4_GetTimeStamp"
typedef int(OES_CALL* OESV4_GetTimeStamp_t)(int session, const unsigned char* digest_data,
                                            int digest_data_len, unsigned char* time_stamp,
                                            int* time_stamp_len);

/* Contents of a time stamp: digest data, sign time, sign certificate. */
#define OESV4_GetTimeStampInfo_NAME "OESV4_GetTimeStampInfo"
typedef int(OES_CALL* OESV4_GetTimeStampInfo_t)(int session, const unsigned char* time_stamp,
                                                int time_stamp_len, unsigned char* digest_data,
                                                int* digest_data_len, unsigned char* sign_time,
                                                int* sign_time_len, unsigned char* sign_cert,
                                                int* sign_cert_len);

/* Verifies a time stamp of digest data. */
#define OESV4_VerifyTimeStamp_NAME "OESV4_VerifyTimeStamp"
typedef int(OES_CALL* OESV4_VerifyTimeStamp_t)(int session, const unsigned char* digest_data,
                                               int digest_data_len, const unsigned char* time_stamp,
                                               int time_stamp_len);

/* Adds data to the incremental digest of a handle. */
#define OESV4_Digest_Update_NAME "OESV4_Digest_Update"
typedef int(OES_CALL* OESV4_Digest_Update_t)(int session, int handle, const unsigned char* data,
                                             int data_len);

/* Ends the incremental digest of a handle and delivers the digest. */
#define OESV4_Digest_Final_NAME "OESV4_Digest_Final"
typedef int(OES_CALL* OESV4_Digest_Final_t)(int session, int handle, unsigned char* digest,
                                            int* digest_len);

/* Contents of a signature: nineteen outputs. */
#define OESV4_GetSignInfo_NAME "OESV4_GetSignInfo"
typedef int(OES_CALL* OESV4_GetSignInfo_t)(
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
    int* sign_method_len, unsigned char* sign_value, int* sign_value_len);

/* The certificates, as a list output. */
#define OESV4_GetCertList_NAME "OESV4_GetCertList"
typedef int(OES_CALL* OESV4_GetCertList_t)(int session, unsigned char* cert_list,
                                           int* cert_list_len);

/* One certificate by its identifier. */
#define OESV4_GetCertById_NAME "OESV4_GetCertById"
typedef int(OES_CALL* OESV4_GetCertById_t)(int session, const unsigned char* cert_id,
                                           int cert_id_len, unsigned char* cert, int* cert_len);

/* Contents of a raw signature: seven outputs. */
#define OESV4_GetRawSignInfo_NAME "OESV4_GetRawSignInfo"
typedef int(OES_CALL* OESV4_GetRawSignInfo_t)(
    int session, const unsigned char* signature, int signature_len, unsigned char* sign_version,
    int* sign_version_len, unsigned char* sign_time, int* sign_time_len,
    unsigned char* digest_value, int* digest_value_len, unsigned char* doc_property,
    int* doc_property_len, unsigned char* sign_cert, int* sign_cert_len, unsigned char* sign_method,
    int* sign_method_len, unsigned char* sign_value, int* sign_value_len);

/* Raw signature of a digest with a seal. */
#define OESV4_RawSign_NAME "OESV4_RawSign"
typedef int(OES_CALL* OESV4_RawSign_t)(int session, const unsigned char* seal_id, int seal_id_len,
                                       const unsigned char* doc_property, int doc_property_len,
                                       const unsigned char* digest_data, int digest_data_len,
                                       unsigned char* signature, int* signature_len);

/* Checks the chain of a sign certificate and delivers the authority
 * certificate. verify_online comes last, after the output. Called twice
 * whatever the first result; exact buffer; the output is read whatever the
 * second result, which is returned without an error-text call. An empty
 * certificate or sign time arrives as (NULL, 0). */
#define OESV4_VerifyCertChains_NAME "OESV4_VerifyCertChains"
typedef int(OES_CALL* OESV4_VerifyCertChains_t)(int session, const unsigned char* sign_cert,
                                                int sign_cert_len, const unsigned char* sign_time,
                                                int sign_time_len, unsigned char* auth_cert,
                                                int* auth_cert_len, int verify_online);

/* Checks a sign certificate against its revocation list: authority
 * certificate, last update, next update. As "OESV4_VerifyCertChains": called
 * twice whatever the first result; exact buffers, and NULL for an output of
 * length 0; outputs read whatever the second result. */
#define OESV4_VerifyCertCRL_NAME "OESV4_VerifyCertCRL"
typedef int(OES_CALL* OESV4_VerifyCertCRL_t)(int session, const unsigned char* sign_cert,
                                             int sign_cert_len, const unsigned char* sign_time,
                                             int sign_time_len, unsigned char* auth_cert,
                                             int* auth_cert_len, unsigned char* last_update,
                                             int* last_update_len, unsigned char* next_update,
                                             int* next_update_len);

#ifdef __cplusplus
}
#endif

#endif /* OES_OES_V4_H_ */
