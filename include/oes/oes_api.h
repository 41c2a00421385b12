/*
 * OES provider SDK: the OESAPI generation, which the server also calls
 * "OESV3".
 *
 * Recognised, when the library is neither OESV4 nor OESGJB, by the version
 * text of "OES_GetProviderInfo" ("3", "3.0", "v3" or "V3", compared whole),
 * or, with a version text none of the generations claims, by the absence of
 * "OES_GetSeal". No export takes a session; the server opens none.
 *
 * OESAPI_NOTHING_TO_REPORT (0x1111111) from an export is not an error: most
 * operations turn it into OES_NOTHING_TO_REPORT.
 *
 * Two layouts of the signing and verifying exports: when the provider exports
 * "OES_GetSignDateTime", the server calls "OES_Sign", "OES_Sign_BM",
 * "OES_Verify" and "OES_Verify_BM" with the sign time after the digest data
 * (the _Dated types); otherwise without it (the _Plain types).
 *
 * Besides the exports below, an OESAPI provider exports these, with the types
 * of oes_shared_exports.h: "OES_GetProviderInfo" (required),
 * "OES_GetErrMessage", "OES_Login", "OES_Logout", "OES_GetSealList",
 * "OES_GetSignDateTime", "OES_GetDigestMethod", "OES_Digest",
 * "OES_Digest_Update", "OES_Digest_Final", "OES_CancelSeal",
 * "OES_ProtectSign", "OES_VerifySignatureInFile".
 *
 * Conventions (see oes_common.h): (text, text_len) is an input text;
 * (buf, buf_len) is a variable-size output fetched with the two-call size
 * query; every export returns OES_OK or the provider's own code.
 *
 * Declarations only; no state, nothing to synchronise.
 */
#ifndef OES_OES_API_H_
#define OES_OES_API_H_

#include "oes_common.h"
#include "oes_shared_exports.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Image of a seal by its identifier (not its seal data); the type text is
 * read up to its first zero byte. (OESV2: OESV2_GetSealImage_t.) */
#define OESAPI_GetSealImage_NAME "OES_GetSealImage"
typedef int(OES_CALL* OESAPI_GetSealImage_t)(const unsigned char* seal_id, int seal_id_len,
                                             unsigned char* image, int* image_len,
                                             unsigned char* type, int* type_len, int* width,
                                             int* height);

/* Description of the seal of a signature: nine outputs. (OESV2:
 * OESV2_GetSealInfo_t.) */
#define OESAPI_GetSealInfo_NAME "OES_GetSealInfo"
typedef int(OES_CALL* OESAPI_GetSealInfo_t)(
    const unsigned char* signature, int signature_len, unsigned char* seal_id, int* seal_id_len,
    unsigned char* version, int* version_len, unsigned char* vender_id, int* vender_id_len,
    unsigned char* seal_type, int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* valid_start, int* valid_start_len, unsigned char* valid_end, int* valid_end_len,
    unsigned char* create_date, int* create_date_len, unsigned char* seal_sign_cert,
    int* seal_sign_cert_len);

/* "OES_Sign" without "OES_GetSignDateTime": signs a digest with a seal.
 * (OESV2: OESV2_Sign_t.) */
#define OESAPI_Sign_Plain_NAME "OES_Sign"
typedef int(OES_CALL* OESAPI_Sign_Plain_t)(const unsigned char* seal_id, int seal_id_len,
                                           const unsigned char* doc_property, int doc_property_len,
                                           const unsigned char* digest_data, int digest_data_len,
                                           unsigned char* signature, int* signature_len);

/* "OES_Sign" with "OES_GetSignDateTime": the sign time follows the digest. */
#define OESAPI_Sign_Dated_NAME "OES_Sign"
typedef int(OES_CALL* OESAPI_Sign_Dated_t)(const unsigned char* seal_id, int seal_id_len,
                                           const unsigned char* doc_property, int doc_property_len,
                                           const unsigned char* digest_data, int digest_data_len,
                                           const unsigned char* sign_time, int sign_time_len,
                                           unsigned char* signature, int* signature_len);

/* "OES_Sign_BM" without "OES_GetSignDateTime": three extra parameters after
 * the digest; an empty one arrives as (NULL, 0). (OESV2: OESV2_Sign_BM_t.) */
#define OESAPI_Sign_BM_Plain_NAME "OES_Sign_BM"
typedef int(OES_CALL* OESAPI_Sign_BM_Plain_t)(
    const unsigned char* seal_id, int seal_id_len, const unsigned char* doc_property,
    int doc_property_len, const unsigned char* digest_data, int digest_data_len,
    const unsigned char* extra1, int extra1_len, const unsigned char* extra2, int extra2_len,
    const unsigned char* extra3, int extra3_len, unsigned char* signature, int* signature_len);

/* "OES_Sign_BM" with "OES_GetSignDateTime": the sign time, then the extras. */
#define OESAPI_Sign_BM_Dated_NAME "OES_Sign_BM"
typedef int(OES_CALL* OESAPI_Sign_BM_Dated_t)(
    const unsigned char* seal_id, int seal_id_len, const unsigned char* doc_property,
    int doc_property_len, const unsigned char* digest_data, int digest_data_len,
    const unsigned char* sign_time, int sign_time_len, const unsigned char* extra1, int extra1_len,
    const unsigned char* extra2, int extra2_len, const unsigned char* extra3, int extra3_len,
    unsigned char* signature, int* signature_len);

/* "OES_Verify" without "OES_GetSignDateTime": the signature comes first;
 * verify_online is 0 or 1. (OESV2: OESV2_Verify_t.) */
#define OESAPI_Verify_Plain_NAME "OES_Verify"
typedef int(OES_CALL* OESAPI_Verify_Plain_t)(const unsigned char* signature, int signature_len,
                                             const unsigned char* doc_property,
                                             int doc_property_len, const unsigned char* digest_data,
                                             int digest_data_len, int verify_online);

/* "OES_Verify" with "OES_GetSignDateTime": the sign time follows the digest. */
#define OESAPI_Verify_Dated_NAME "OES_Verify"
typedef int(OES_CALL* OESAPI_Verify_Dated_t)(const unsigned char* signature, int signature_len,
                                             const unsigned char* doc_property,
                                             int doc_property_len, const unsigned char* digest_data,
                                             int digest_data_len, const unsigned char* sign_time,
                                             int sign_time_len, int verify_online);

/* "OES_Verify_BM" without "OES_GetSignDateTime": three extra parameters after
 * the digest (an empty one arrives as (NULL, 0)). (OESV2: OESV2_Verify_BM_t.) */
#define OESAPI_Verify_BM_Plain_NAME "OES_Verify_BM"
typedef int(OES_CALL* OESAPI_Verify_BM_Plain_t)(
    const unsigned char* signature, int signature_len, const unsigned char* doc_property,
    int doc_property_len, const unsigned char* digest_data, int digest_data_len,
    const unsigned char* extra1, int extra1_len, const unsigned char* extra2, int extra2_len,
    const unsigned char* extra3, int extra3_len, int verify_online);

/* "OES_Verify_BM" with "OES_GetSignDateTime": the sign time, then the extras. */
#define OESAPI_Verify_BM_Dated_NAME "OES_Verify_BM"
typedef int(OES_CALL* OESAPI_Verify_BM_Dated_t)(
    const unsigned char* signature, int signature_len, const unsigned char* doc_property,
    int doc_property_len, const unsigned char* digest_data, int digest_data_len,
    const unsigned char* sign_time, int sign_time_len, const unsigned char* extra1, int extra1_len,
    const unsigned char* extra2, int extra2_len, const unsigned char* extra3, int extra3_len,
    int verify_online);

/* Image of a signature; the type text is the provider's. (OESV2:
 * OESV2_GetSignImage_t.) */
#define OESAPI_GetSignImage_NAME "OES_GetSignImage"
typedef int(OES_CALL* OESAPI_GetSignImage_t)(const unsigned char* signature, int signature_len,
                                             unsigned char* image, int* image_len,
                                             unsigned char* type, int* type_len, int* width,
                                             int* height);

/* Starts an incremental digest and stores its handle. The server first
 * probes it with (NULL, 0, NULL): answer OESAPI_DIGEST_INIT_UNSUPPORTED there
 * when there is no incremental digest. (OESV2: OESV2_Digest_Init_t.) */
#define OESAPI_Digest_Init_NAME "OES_Digest_Init"
typedef int(OES_CALL* OESAPI_Digest_Init_t)(const unsigned char* method, int method_len,
                                            int* handle);

/* Two values passed through unchanged; OESAPI_NOTHING_TO_REPORT is handed
 * back as it is. */
#define OESAPI_SetOesEnv_NAME "OES_SetOesEnv"
typedef int(OES_CALL* OESAPI_SetOesEnv_t)(int a, int b);

/* Contents of a signature: six outputs; the server then describes its seal
 * with "OES_GetSealInfo" on the same signature. (OESV2: OESV2_GetSignInfo_t.) */
#define OESAPI_GetSignInfo_NAME "OES_GetSignInfo"
typedef int(OES_CALL* OESAPI_GetSignInfo_t)(const unsigned char* signature, int signature_len,
                                            unsigned char* sign_version, int* sign_version_len,
                                            unsigned char* sign_time, int* sign_time_len,
                                            unsigned char* digest_value, int* digest_value_len,
                                            unsigned char* doc_property, int* doc_property_len,
                                            unsigned char* sign_cert, int* sign_cert_len,
                                            unsigned char* sign_value, int* sign_value_len);

#ifdef __cplusplus
}
#endif

#endif /* OES_OES_API_H_ */
