/*
 * OES provider SDK: the "OES_" exports whose arguments are the same in every
 * generation that uses them (OESV2, OESGJB and OESAPI; "OES_VerifySignatureInFile"
 * also in OESV4). The exports whose arguments differ between the generations
 * have one type per generation in oes_v2.h, oes_gjb.h and oes_api.h; each
 * generation header lists which of these shared exports it uses.
 *
 * Conventions (see oes_common.h): (text, text_len) is an input text;
 * (buf, buf_len) is a variable-size output fetched with the two-call size
 * query; every export returns OES_OK or the provider's own code.
 *
 * Declarations only; no state, nothing to synchronise.
 */
#ifndef OES_OES_SHARED_EXPORTS_H_
#define OES_OES_SHARED_EXPORTS_H_

#include "oes_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Required. Four outputs: provider name (read up to its first zero byte; it
 * names the provider in every request), company, version text, extension
 * text. The version text tells OESV2 ("2", "2.0", "v2", "V2") from OESAPI
 * ("3", "3.0", "v3", "V3"). */
#define OES_GetProviderInfo_NAME "OES_GetProviderInfo"
typedef int(OES_CALL* OES_GetProviderInfo_t)(unsigned char* name, int* name_len,
                                             unsigned char* company, int* company_len,
                                             unsigned char* version, int* version_len,
                                             unsigned char* extension, int* extension_len);

/* Message text of a status code; both calls' results are ignored, length 0
 * means no text. */
#define OES_GetErrMessage_NAME "OES_GetErrMessage"
typedef int(OES_CALL* OES_GetErrMessage_t)(int code, unsigned char* message, int* message_len);

/* Logs the user in with a password. */
#define OES_Login_NAME "OES_Login"
typedef int(OES_CALL* OES_Login_t)(const unsigned char* password, int password_len);

/* Logs the user out. */
#define OES_Logout_NAME "OES_Logout"
typedef int(OES_CALL* OES_Logout_t)(void);

/* The seal identifiers, as a list output (items separated by zero bytes). */
#define OES_GetSealList_NAME "OES_GetSealList"
typedef int(OES_CALL* OES_GetSealList_t)(unsigned char* seal_list, int* seal_list_len);

/* Seal data of one seal identifier; exact buffer (no spare byte). Its
 * presence also marks an OESV2 provider whose version text is not known. */
#define OES_GetSeal_NAME "OES_GetSeal"
typedef int(OES_CALL* OES_GetSeal_t)(const unsigned char* seal_id, int seal_id_len,
                                     unsigned char* seal_data, int* seal_data_len);

/* Date and time to sign with, as text. Missing: OESAPI falls back to the
 * local clock; in OESAPI its presence also selects the dated layouts of
 * "OES_Sign", "OES_Sign_BM", "OES_Verify" and "OES_Verify_BM". */
#define OES_GetSignDateTime_NAME "OES_GetSignDateTime"
typedef int(OES_CALL* OES_GetSignDateTime_t)(unsigned char* date_time, int* date_time_len);

/* Signing method, as text (OESV2 and OESGJB only). */
#define OES_GetSignMethod_NAME "OES_GetSignMethod"
typedef int(OES_CALL* OES_GetSignMethod_t)(unsigned char* method, int* method_len);

/* Digest method, as text. */
#define OES_GetDigestMethod_NAME "OES_GetDigestMethod"
typedef int(OES_CALL* OES_GetDigestMethod_t)(unsigned char* method, int* method_len);

/* Digest of data with a digest method, in one call. */
#define OES_Digest_NAME "OES_Digest"
typedef int(OES_CALL* OES_Digest_t)(const unsigned char* data, int data_len,
                                    const unsigned char* method, int method_len,
                                    unsigned char* digest, int* digest_len);

/* Adds data to the incremental digest of a handle from "OES_Digest_Init". */
#define OES_Digest_Update_NAME "OES_Digest_Update"
typedef int(OES_CALL* OES_Digest_Update_t)(int handle, const unsigned char* data, int data_len);

/* Ends the incremental digest of a handle and delivers the digest. */
#define OES_Digest_Final_NAME "OES_Digest_Final"
typedef int(OES_CALL* OES_Digest_Final_t)(int handle, unsigned char* digest, int* digest_len);

/* Cancels a seal given by its signature data; OESV2 and OESGJB may answer
 * OES_NOTHING_TO_REPORT. */
#define OES_CancelSeal_NAME "OES_CancelSeal"
typedef int(OES_CALL* OES_CancelSeal_t)(const unsigned char* data, int data_len);

/* Protected signing of two texts and a value (OESV2 and OESAPI); no client of
 * the server calls it, the arguments are passed through as given. */
#define OES_ProtectSign_NAME "OES_ProtectSign"
typedef int(OES_CALL* OES_ProtectSign_t)(const unsigned char* first, int first_len,
                                         const unsigned char* second, int second_len, int value,
                                         unsigned char* result, int* result_len);

/* Registers a document: five zero-terminated texts (OESV2 and OESGJB). */
#define OES_RegisterDoc_NAME "OES_RegisterDoc"
typedef int(OES_CALL* OES_RegisterDoc_t)(const char* text1, const char* text2, const char* text3,
                                         const char* text4, const char* text5);

/* Four values passed through unchanged; no session argument, also in OESV4,
 * which keeps this older name. */
#define OES_VerifySignatureInFile_NAME "OES_VerifySignatureInFile"
typedef int(OES_CALL* OES_VerifySignatureInFile_t)(int a, int b, int c, int d);

#ifdef __cplusplus
}
#endif

#endif /* OES_OES_SHARED_EXPORTS_H_ */
