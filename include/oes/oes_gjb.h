/*
 * OES provider SDK: the OESGJB generation, a flavour of OESV2.
 *
 * Recognised, when the library is not OESV4, by all six exports
 * "OES_GetSealInfoEx", "OES_VerifyEx", "OES_RawSignData", "OES_GetSignCert",
 * "OES_PrintCheck" and "OES_RegisterDoc". No export takes a session; the
 * server opens no session with an OESGJB provider.
 *
 * An OESGJB provider exports the exports below and these, called exactly as
 * OESV2 calls them:
 * - with the types of oes_v2.h: "OES_GetSealImage" (OESV2_GetSealImage_t),
 *   "OES_GetSealInfo" (OESV2_GetSealInfo_t, used when "OES_GetSealInfoEx" is
 *   missing), "OES_Sign" (OESV2_Sign_t), "OES_Verify" (OESV2_Verify_t, used
 *   when "OES_VerifyEx" is missing), "OES_GetSignImage" (OESV2_GetSignImage_t);
 * - with the types of oes_shared_exports.h: "OES_GetProviderInfo" (required),
 *   "OES_GetErrMessage", "OES_Login", "OES_Logout", "OES_GetSealList",
 *   "OES_GetSeal", "OES_GetSignDateTime", "OES_GetSignMethod",
 *   "OES_GetDigestMethod", "OES_Digest", "OES_Digest_Update",
 *   "OES_Digest_Final", "OES_CancelSeal", "OES_RegisterDoc".
 *
 * Conventions (see oes_common.h): (text, text_len) is an input text;
 * (buf, buf_len) is a variable-size output fetched with the two-call size
 * query; every export returns OES_OK or the provider's own code.
 *
 * Declarations only; no state, nothing to synchronise.
 */
#ifndef OES_OES_GJB_H_
#define OES_OES_GJB_H_

#include "oes_common.h"
#include "oes_shared_exports.h"
#include "oes_v2.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The sign certificate; the server asks for it whatever certificate
 * identifier its client names. */
#define OESGJB_GetSignCert_NAME "OES_GetSignCert"
typedef int(OES_CALL* OESGJB_GetSignCert_t)(unsigned char* cert, int* cert_len);

/* Description of a seal from its seal data: fourteen outputs, those of
 * "OES_GetSealInfo" and three of its authorisation; may answer
 * OES_NOTHING_TO_REPORT. */
#define OESGJB_GetSealInfoEx_NAME "OES_GetSealInfoEx"
typedef int(OES_CALL* OESGJB_GetSealInfoEx_t)(
    const unsigned char* seal_data, int seal_data_len, unsigned char* seal_id, int* seal_id_len,
    unsigned char* version, int* version_len, unsigned char* vender_id, int* vender_id_len,
    unsigned char* seal_type, int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* seal_sign_cert_list, int* seal_sign_cert_list_len, unsigned char* valid_start,
    int* valid_start_len, unsigned char* valid_end, int* valid_end_len, unsigned char* create_date,
    int* create_date_len, unsigned char* seal_sign_cert, int* seal_sign_cert_len,
    unsigned char* seal_sign_method, int* seal_sign_method_len, unsigned char* auth_date,
    int* auth_date_len, unsigned char* auth_cert, int* auth_cert_len,
    unsigned char* auth_sign_method, int* auth_sign_method_len);

/* Contents of a signature: twenty-three outputs; the seventeenth ("reserved")
 * is fetched but read by nothing. (OESV2: OESV2_GetSignInfo_t.) */
#define OESGJB_GetSignInfo_NAME "OES_GetSignInfo"
typedef int(OES_CALL* OESGJB_GetSignInfo_t)(
    const unsigned char* signature, int signature_len, unsigned char* sign_version,
    int* sign_version_len, unsigned char* seal_id, int* seal_id_len, unsigned char* version,
    int* version_len, unsigned char* vender_id, int* vender_id_len, unsigned char* seal_type,
    int* seal_type_len, unsigned char* seal_name, int* seal_name_len,
    unsigned char* seal_sign_cert_list, int* seal_sign_cert_list_len, unsigned char* valid_start,
    int* valid_start_len, unsigned char* valid_end, int* valid_end_len, unsigned char* create_date,
    int* create_date_len, unsigned char* seal_sign_cert, int* seal_sign_cert_len,
    unsigned char* seal_sign_method, int* seal_sign_method_len, unsigned char* seal_signature,
    int* seal_signature_len, unsigned char* auth_date, int* auth_date_len, unsigned char* auth_cert,
    int* auth_cert_len, unsigned char* auth_sign_method, int* auth_sign_method_len,
    unsigned char* reserved, int* reserved_len, unsigned char* sign_time, int* sign_time_len,
    unsigned char* digest_value, int* digest_value_len, unsigned char* doc_property,
    int* doc_property_len, unsigned char* sign_cert, int* sign_cert_len, unsigned char* sign_method,
    int* sign_method_len, unsigned char* sign_value, int* sign_value_len);

/* Verifies as "OES_Verify" and delivers a verification result text; exact
 * buffer; may answer OES_NOTHING_TO_REPORT. */
#define OESGJB_VerifyEx_NAME "OES_VerifyEx"
typedef int(OES_CALL* OESGJB_VerifyEx_t)(const unsigned char* seal_data, int seal_data_len,
                                         const unsigned char* doc_property, int doc_property_len,
                                         const unsigned char* digest_data, int digest_data_len,
                                         const unsigned char* sign_method, int sign_method_len,
                                         const unsigned char* sign_time, int sign_time_len,
                                         const unsigned char* signature, int signature_len,
                                         int verify_online, unsigned char* result, int* result_len);

/* Raw signature of a digest (no seal identifier); OES_NOTHING_TO_REPORT from
 * either call counts as success. */
#define OESGJB_RawSignData_NAME "OES_RawSignData"
typedef int(OES_CALL* OESGJB_RawSignData_t)(const unsigned char* digest_data, int digest_data_len,
                                            unsigned char* signature, int* signature_len);

/* Starts an incremental digest. The first argument is the value the server's
 * handle slot holds before the call, not a session; the handle is stored
 * through the last. (OESV2: OESV2_Digest_Init_t.) */
#define OESGJB_Digest_Init_NAME "OES_Digest_Init"
typedef int(OES_CALL* OESGJB_Digest_Init_t)(int handle_in, const unsigned char* method,
                                            int method_len, int* handle);

/* Print check of a zero-terminated text with a value passed by address; only
 * a negative result is a failure. (OESV2 passes the value: OESV2_PrintCheck_t.) */
#define OESGJB_PrintCheck_NAME "OES_PrintCheck"
typedef int(OES_CALL* OESGJB_PrintCheck_t)(const char* text, int* value);

#ifdef __cplusplus
}
#endif

#endif /* OES_OES_GJB_H_ */
