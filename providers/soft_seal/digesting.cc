/*
 * Computes digests for a session, either in one step or piece by piece under integer handles. The
 * session holds the running contexts, the next handle number and the default method. A handle is
 * opened first, then fed and read in any order until it is closed.
 */
#include "providers/soft_seal/digesting.h"

#include <climits>
#include <optional>

#include "providers/soft_seal/error_codes.h"

namespace soft_seal {
namespace {

std::optional<DigestMethod> MethodFor(const SessionState& session, std::string_view text) {
  return text.empty() ? session.digest_method : ParseDigestMethod(text);
}

Answer DigestAnswer(std::optional<std::string> digest) {
  if (!digest) return Failure(kCryptoFailure);
  return Answer{kOk, {std::move(*digest)}, {}};
}

}  // namespace

Answer DigestOnce(const SessionState& session, std::string_view data,
                  std::string_view method_text) {
  const std::optional<DigestMethod> method = MethodFor(session, method_text);
  if (!method) return Failure(kUnknownDigestMethod);
  return DigestAnswer(DigestOf(*method, data));
}

int OpenDigestHandle(Session& session, std::string_view method_text, int* handle) {
  const std::optional<DigestMethod> method = MethodFor(session, method_text);
  if (!method) return kUnknownDigestMethod;
  // Checked before the increment below, which would otherwise overflow. Numbers only go up here,
  // so a closed handle's number is not given out again.
  if (session.next_digest_handle == INT_MAX) return kInternalFailure;
  EvpMdCtxPtr context = StartDigest(*method);
  if (!context) return kCryptoFailure;
  *handle = session.next_digest_handle++;
  // Reached only with a started context, so a failure above uses up no number and leaves `*handle`
  // untouched.
  session.digests[*handle] = std::move(context);
  return kOk;
}

int AddToDigest(Session& session, int handle, std::string_view data) {
  const auto digest = session.digests.find(handle);
  if (digest == session.digests.end()) return kUnknownDigestHandle;
  return UpdateDigest(digest->second.get(), data) ? kOk : kCryptoFailure;
}

Answer DigestOfHandle(const Session& session, int handle) {
  const auto digest = session.digests.find(handle);
  if (digest == session.digests.end()) return Failure(kUnknownDigestHandle);
  return DigestAnswer(DigestSoFar(digest->second.get()));
}

// Erasing an unknown handle does nothing, so closing twice is harmless.
void CloseDigestHandle(Session& session, int handle) { session.digests.erase(handle); }

int SetExtendParameter(Session& session, std::string_view name, std::string_view value) {
  if (name != kDigestMethodParameter) return kUnknownParameter;
  const std::optional<DigestMethod> method = ParseDigestMethod(value);
  if (!method) return kUnknownDigestMethod;
  // Counts for later calls with an empty method text; digests already open keep the method they
  // started with.
  session.digest_method = *method;
  return kOk;
}

}  // namespace soft_seal
