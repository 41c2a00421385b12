/*
 * OES provider SDK: everything a seal provider library and this server share.
 *
 * Include this one header. It brings the common part (calling convention,
 * export macro, status codes, the two-call size query: oes/oes_common.h) and
 * the exports of every generation of the interface:
 *   oes/oes_v4.h             OESV4 ("OESV4_..." exports, session first)
 *   oes/oes_v2.h             OESV2
 *   oes/oes_gjb.h            OESGJB, a flavour of OESV2
 *   oes/oes_api.h            OESAPI, which the server calls "OESV3"
 *   oes/oes_shared_exports.h "OES_..." exports alike in every generation
 * Valid C99 and C++. Declarations only; no state, nothing to synchronise.
 *
 * A provider implements the exports of one generation, for example:
 *   #include <oes_provider.h>
 *   OES_EXPORT int OES_CALL OESV4_CloseSession(int session) { ... }
 */
#ifndef OES_PROVIDER_H_
#define OES_PROVIDER_H_

#include "oes/oes_api.h"
#include "oes/oes_common.h"
#include "oes/oes_gjb.h"
#include "oes/oes_shared_exports.h"
#include "oes/oes_v2.h"
#include "oes/oes_v4.h"

#endif /* OES_PROVIDER_H_ */
