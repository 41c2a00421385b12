/*
 * OES provider SDK: the OESV2 generation.
 *
 * Recognised, when the library is neither OESV4 nor OESGJB, by the version
 * text of "OES_GetProviderInfo" ("2", "2.0", "v2" or "V2", compared whole),
 * or, with a version text none of the generations claims, by the export
 * "OES_GetSeal". Exports take no session argument, except
 * "OES_Session_Open", "OES_Session_Close" and "OES_Digest_Init".
 *
 * Besides the exports below, an OESV2 provider exports these, with the types
 * of oes_shared_exports.h: "OES_GetProviderInfo" (required),
 * "OES_GetErrMessage", "OES_Login", "OES_Logout", "OES_GetSealList",
 * "OES_GetSeal", "OES_GetSignDateTime", "OES_GetSignMethod",
 * "OES_GetDigestMethod", "OES_Digest", "OES_Digest_Update",
 * "OES_Digest_Final", "OES_CancelSeal", "OES_ProtectSign", "OES_RegisterDoc",
 * "OES_VerifySignatureInFile". Many queries, signing and verifying exports
 * may answer OES_NOTHING_TO_REPORT, which clients take as success.
 *
 * The exports below that OESAPI also has take other arguments there: their
 * OESAPI types are in oes_api.h. OESGJB calls several of them exactly as
 * OESV2 does (see oes_gjb.h).
 *
 * Conventions (see oes_common.h): (text, text_len) is an input text;
 * (buf, buf_len) is a variable-size output fetched with the two-call size
 * query; every export returns OES_OK or the provider's own code.
 *
 * Declarations only; no state, nothing to synchronise.
 */
#ifndef OES_OES_V2_H_
#define OES_OES_V2_H_

#include "oes_common.h"
#include "oes_shared_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens a session. Receives the value of the server's session slot (0), not
 * its address, so it cannot hand a session back: the server then uses
 * session 1. */
#define OESV2_Session_Open_NAME "OES_Session_Open"
typedef int(OES_CALL* OESV2_Session_Open_t)(int session);

/* Closes a session. */
#define OESV2_Session_Close_NAME "OES_Session_Close"
typedef int(OES_CALL* OESV2_Session_Close_t)(int session);

/* The seals of one user, as a list output. */
#define OESV2_GetUserSealList_NAME "OES_GetUserSealList"
typedef int(OES_CALL* OESV2_GetUserSealList_t)(const unsigned char* user, int user_len,
                                               unsigned char* seal_list, int* seal_list_len);

/* Image of a seal from its seal data; the server names the image type from
 * the image bytes. (Also OESGJB; OESAPI: OESAPI_GetSealImage_t.) */
#define OESV2_GetSealImage_NAME "OES_GetSealImage"
typedef int(OES_CALL* OESV2_GetSealImage_t)(const unsigned char* seal_data, int seal_data_len,
                                            int render_flag, unsigned char* image, int* image_len,
                                            int* width, int* height);

/* Description of a seal from its seal data: eleven outputs. (Also the OESGJB
 * fallback; OESAPI: OESAPI_GetSealInfo_t.) */
#define OESV2_GetSealInfo_NAME "OES_GetSealInfo"
typedef int(OES_CALL* OESV2_GetSealInfo_t)(
    const unsigned char* seal_data, int seal_data_len, unsigned char* seal_id, int* seal_id_len,
    unsigned char* version, int* version_len, unsigned char* vender_id, int* vender_id_len,
    unsigned char* seal_type, int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* seal_sign_cert_list, int* seal_sign_cert_list_len, unsigned char* valid_start,
    int* valid_start_len, unsigned char* valid_end, int* valid_end_len, unsigned char* create_date,
    int* create_date_len, unsigned char* seal_sign_cert, int* seal_sign_cert_len,
    unsigned char* seal_sign_method, int* seal_sign_method_len);

/* Contents of a signature: eight outputs; the server then describes the seal
 * with "OES_GetSealInfo" on the seal data delivered here. (OESGJB:
 * OESGJB_GetSignInfo_t; OESAPI: OESAPI_GetSignInfo_t.) */
#define OESV2_GetSignInfo_NAME "OES_GetSignInfo"
typedef int(OES_CALL* OESV2_GetSignInfo_t)(const unsigned char* signature, int signature_len,
                                           unsigned char* sign_version, int* sign_version_len,
                                           unsigned char* seal_data, int* seal_data_len,
                                           unsigned char* sign_time, int* sign_time_len,
                                           unsigned char* digest_value, int* digest_value_len,
                                           unsigned char* doc_property, int* doc_property_len,
                                           unsigned char* sign_cert, int* sign_cert_len,
                                           unsigned char* sign_method, int* sign_method_len,
                                           unsigned char* sign_value, int* sign_value_len);

/* Contents of a raw signature: six outputs; OES_NOTHING_TO_REPORT from either
 * call counts as success. */
#define OESV2_GetRawSignInfo_NAME "OES_GetRawSignInfo"
typedef int(OES_CALL* OESV2_GetRawSignInfo_t)(const unsigned char* signature, int signature_len,
                                              unsigned char* sign_version, int* sign_version_len,
                                              unsigned char* sign_time, int* sign_time_len,
                                              unsigned char* digest_value, int* digest_value_len,
                                              unsigned char* sign_cert, int* sign_cert_len,
                                              unsigned char* sign_method, int* sign_method_len,
                                              unsigned char* sign_value, int* sign_value_len);

/* Image of a signature; exact buffer; the server names the image type from
 * the image bytes. (Also OESGJB; OESAPI: OESAPI_GetSignImage_t.) */
#define OESV2_GetSignImage_NAME "OES_GetSignImage"
typedef int(OES_CALL* OESV2_GetSignImage_t)(const unsigned char* signature, int signature_len,
                                            int render_flag, unsigned char* image, int* image_len,
                                            int* width, int* height);

/* Starts an incremental digest and stores its handle. (OESGJB:
 * OESGJB_Digest_Init_t; OESAPI: OESAPI_Digest_Init_t.) */
#define OESV2_Digest_Init_NAME "OES_Digest_Init"
typedef int(OES_CALL* OESV2_Digest_Init_t)(int session, const unsigned char* method, int method_len,
                                           int* handle);

/* Signs a digest with a seal. (Also OESGJB; OESAPI: OESAPI_Sign_Plain_t and
 * OESAPI_Sign_Dated_t.) */
#define OESV2_Sign_NAME "OES_Sign"
typedef int(OES_CALL* OESV2_Sign_t)(const unsigned char* seal_id, int seal_id_len,
                                    const unsigned char* doc_property, int doc_property_len,
                                    const unsigned char* digest_data, int digest_data_len,
                                    const unsigned char* sign_method, int sign_method_len,
                                    const unsigned char* sign_time, int sign_time_len,
                                    unsigned char* signature, int* signature_len);

/* Signs with three extra parameters after the texts of "OES_Sign"; an empty
 * one arrives as (NULL, 0). (OESAPI: OESAPI_Sign_BM_Plain_t and
 * OESAPI_Sign_BM_Dated_t.) */
#define OESV2_Sign_BM_NAME "OES_Sign_BM"
typedef int(OES_CALL* OESV2_Sign_BM_t)(const unsigned char* seal_id, int seal_id_len,
                                       const unsigned char* doc_property, int doc_property_len,
                                       const unsigned char* digest_data, int digest_data_len,
                                       const unsigned char* sign_method, int sign_method_len,
                                       const unsigned char* sign_time, int sign_time_len,
                                       const unsigned char* extra1, int extra1_len,
                                       const unsigned char* extra2, int extra2_len,
                                       const unsigned char* extra3, int extra3_len,
                                       unsigned char* signature, int* signature_len);

/* Raw signature of a digest with a seal. */
#define OESV2_RawSign_NAME "OES_RawSign"
typedef int(OES_CALL* OESV2_RawSign_t)(const unsigned char* seal_id, int seal_id_len,
                                       const unsigned char* digest_data, int digest_data_len,
                                       unsigned char* signature, int* signature_len);

/* Verifies a signature; empty seal data arrives as (NULL, 0); verify_online
 * is 0 or 1. (Also the OESGJB fallback; OESAPI: OESAPI_Verify_Plain_t and
 * OESAPI_Verify_Dated_t.) */
#define OESV2_Verify_NAME "OES_Verify"
typedef int(OES_CALL* OESV2_Verify_t)(const unsigned char* seal_data, int seal_data_len,
                                      const unsigned char* doc_property, int doc_property_len,
                                      const unsigned char* digest_data, int digest_data_len,
                                      const unsigned char* sign_method, int sign_method_len,
                                      const unsigned char* sign_time, int sign_time_len,
                                      const unsigned char* signature, int signature_len,
                                      int verify_online);

/* Verifies with three extra parameters between the sign time and the
 * signature; empty seal data and extras arrive as (NULL, 0). (OESAPI:
 * OESAPI_Verify_BM_Plain_t and OESAPI_Verify_BM_Dated_t.) */
#define OESV2_Verify_BM_NAME "OES_Verify_BM"
typedef int(OES_CALL* OESV2_Verify_BM_t)(
    const unsigned char* seal_data, int seal_data_len, const unsigned char* doc_property,
    int doc_property_len, const unsigned char* digest_data, int digest_data_len,
    const unsigned char* sign_method, int sign_method_len, const unsigned char* sign_time,
    int sign_time_len, const unsigned char* extra1, int extra1_len, const unsigned char* extra2,
    int extra2_len, const unsigned char* extra3, int extra3_len, const unsigned char* signature,
    int signature_len, int verify_online);

/* Sets the signing state. */
#define OESV2_SetSignState_NAME "OES_SetSignState"
typedef int(OES_CALL* OESV2_SetSignState_t)(const unsigned char* state, int state_len);

/* Print check of a zero-terminated text with a value; only a negative result
 * is a failure, 0 and positive results are handed back as they are. (OESGJB
 * passes the value's address: OESGJB_PrintCheck_t.) */
#define OESV2_PrintCheck_NAME "OES_PrintCheck"
typedef int(OES_CALL* OESV2_PrintCheck_t)(const char* text, int value);

#ifdef __cplusplus
}
#endif

#endif /* OES_OES_V2_H_ */
