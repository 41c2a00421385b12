/*
 * OES provider SDK, common part: the calling convention, the export macro,
 * the status codes and the rules every generation of the interface shares.
 *
 * A seal provider is a shared library that exports plain C functions, looked
 * up by name. This server recognises four generations of the interface
 * (OESV4, OESV2, OESGJB and OESAPI, which the server also calls "OESV3"); each
 * has its own header next to this one, and <oes_provider.h> includes them all.
 * The headers are valid C99 and C++ and declare no functions, only the
 * function pointer type and the name of every export the server calls.
 *
 * Threads: the server calls a provider from one request at a time and never
 * concurrently, always on the same executor thread.
 *
 * ---------------------------------------------------------------------------
 * How the server calls a provider
 * ---------------------------------------------------------------------------
 * - Every export returns an int status: 0 (OES_OK) is success, anything else
 *   is the provider's own code, handed back to the client unchanged. A few
 *   codes have a meaning to the server; they are listed below.
 * - Every length is an int (32 bits) counting bytes. Texts are byte strings
 *   and may hold zero bytes; nothing is assumed to be zero-terminated except
 *   the texts of "OES_PrintCheck" and "OES_RegisterDoc".
 * - An input text is a pair (const unsigned char* text, int text_len). An
 *   optional input may arrive as (NULL, 0).
 * - A fixed-size output (session, digest handle, width, height) is an int
 *   written through an int*.
 * - A variable-size output is a pair (unsigned char* buf, int* buf_len),
 *   fetched with the two-call size query:
 *     1. First call: every buf is NULL and every *buf_len is 0. Store in each
 *        *buf_len the number of bytes the output needs and return 0.
 *     2. Second call, with the same inputs: each buf holds *buf_len + 1 zero
 *        bytes (exactly *buf_len bytes for the exports whose comment says
 *        "exact buffer"). Write the output and store in *buf_len the number
 *        of bytes written.
 *   The server reads exactly *buf_len bytes; a trailing zero you write is not
 *   part of the text. Never write more than you reported in the first call:
 *   the server clamps a larger length to its buffer, but the bytes are lost.
 *   A nonzero result from either call ends the query, and so does a first
 *   call reporting more than OES_MAX_OUTPUT_LENGTH bytes (see below).
 * - A list output is one variable-size output holding the items separated by
 *   zero bytes; empty items are dropped.
 * - The provider never hands out memory for the server to free, and keeps no
 *   pointer to an input after the call returns.
 * - Only the information export ("OESV4_GetProviderInfo" or
 *   "OES_GetProviderInfo") is required: without it the library is not loaded.
 *   Any other export may be left out; the server then answers the operation
 *   that needs it with OES_NOT_SUPPORTED itself.
 * - Error texts: after a failed call the server asks the error-text export
 *   for the message of the code (two calls, their results ignored; a length
 *   of 0 means no text).
 */
#ifndef OES_OES_COMMON_H_
#define OES_OES_COMMON_H_

/*
 * Calling convention of every export: the platform's default C convention,
 * __stdcall on 32-bit Windows. Write it between the return type and the name:
 *   OES_EXPORT int OES_CALL OESV4_CloseSession(int session) { ... }
 * (On 32-bit Windows, list the exports in a .def file, or link with MinGW's
 * -Wl,--kill-at, so they keep their plain names: the linker would otherwise
 * export OESV4_CloseSession as "OESV4_CloseSession@4", which the server does
 * not look up.)
 */
#if defined(_WIN32) && !defined(_WIN64)
#define OES_CALL __stdcall
#else
#define OES_CALL
#endif

/* C linkage in C++, nothing in C. */
#ifdef __cplusplus
#define OES_EXTERN_C extern "C"
#else
#define OES_EXTERN_C
#endif

/* Put in front of each export's definition in a provider: makes the function
 * visible outside the library, with C linkage also when compiled as C++. */
#if defined(_WIN32)
#define OES_EXPORT OES_EXTERN_C __declspec(dllexport)
#else
#define OES_EXPORT OES_EXTERN_C __attribute__((visibility("default")))
#endif

/*
 * Each export has a stem: its function pointer type is <stem>_t and its
 * export name is the string macro <stem>_NAME. For the OESV4 exports the stem
 * is the export's name; for the "OES_" exports it carries the generation when
 * the generations pass different arguments (OESV2_Sign_t and OESAPI_Sign_Plain_t
 * are both "OES_Sign"). Resolving through these two macros keeps an export's
 * name and type from drifting apart:
 *   OES_TYPE_OF(OESV4_Sign) f = (OES_TYPE_OF(OESV4_Sign))
 *       lookup(library, OES_NAME_OF(OESV4_Sign));
 */
#define OES_NAME_OF(stem) stem##_NAME
#define OES_TYPE_OF(stem) stem##_t

/* ---- Status codes with a meaning to the server ---- */

/* Success. */
#define OES_OK 0

/* Nothing to report: many OESV2 and OESGJB operations and "OESV4_CancelSeal"
 * may answer 1; the server's clients take it as success. */
#define OES_NOTHING_TO_REPORT 1

/* From "OESV4_Login": more login parameters are needed. The server then asks
 * "OESV4_GetParamNameList", sets the user name when that list is exactly
 * "usr.UserName", and calls "OESV4_Login" once more. */
#define OESV4_LOGIN_NEEDS_PARAMETERS 512

/* From OESAPI exports: nothing to report (0x1111111). Most operations turn it
 * into OES_NOTHING_TO_REPORT without logging an error. */
#define OESAPI_NOTHING_TO_REPORT 17895697

/* From the OESAPI "OES_Digest_Init" probe (called with NULL, 0, NULL): the
 * provider has no incremental digest (0xC10005). */
#define OESAPI_DIGEST_INIT_UNSUPPORTED 12648453

/* The server's own answer for an operation that the provider's generation or
 * the provider itself does not offer (0x0EEEEEEE). A provider should not
 * return it: a client could not tell it from a missing export. */
#define OES_NOT_SUPPORTED 250539758

/* The longest output the server accepts from a provider: 256 MiB. When the
 * first call of a size query reports a longer output, the server makes no
 * second call: it logs the export and the length as an error and answers the
 * operation with OES_OUTPUT_TOO_LARGE. */
#define OES_MAX_OUTPUT_LENGTH 268435456

/* The server's own answer for an operation whose provider reported an output
 * longer than OES_MAX_OUTPUT_LENGTH (0x0EEEEEEF). A provider should not
 * return it. */
#define OES_OUTPUT_TOO_LARGE 250539759

#ifdef __cplusplus
constexpr int kNotSupported = OES_NOT_SUPPORTED;
constexpr int kMaxOutputLength = OES_MAX_OUTPUT_LENGTH;
constexpr int kOutputTooLarge = OES_OUTPUT_TOO_LARGE;
#endif

#endif /* OES_OES_COMMON_H_ */
