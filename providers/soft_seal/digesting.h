// Digests for a session: one-shot, incremental under handles, and the
// session's digest method setting (the one extension parameter,
// "DigestMethod"). An empty method text means the session's setting.
// Threads: no state of its own. A one-shot digest works on the copy of a
// session's state that a call took, with no lock held; the handles' calls
// hold the session's lock (sessions.h).
#pragma once

#include <string>
#include <string_view>

#include "providers/soft_seal/sessions.h"
#include "providers/soft_seal/two_call_output.h"

namespace soft_seal {

// The one extension parameter; the parameter name list is this name alone.
inline constexpr const char* kDigestMethodParameter = "DigestMethod";

// The digest of `data`; kUnknownDigestMethod for a method text not accepted.
Answer DigestOnce(const SessionState& session, std::string_view data, std::string_view method_text);

// Starts a digest and stores its new handle in `*handle`.
int OpenDigestHandle(Session& session, std::string_view method_text, int* handle);

// Adds data to the digest of `handle`; kUnknownDigestHandle when the session
// has no such digest.
int AddToDigest(Session& session, int handle, std::string_view data);

// The digest of everything added under `handle`; the digest goes on (see
// CloseDigestHandle).
Answer DigestOfHandle(const Session& session, int handle);

// Ends the digest of `handle` and frees it.
void CloseDigestHandle(Session& session, int handle);

// Sets the extension parameter `name` ("DigestMethod") to `value`:
// kUnknownParameter for another name, kUnknownDigestMethod for a method text
// not accepted.
int SetExtendParameter(Session& session, std::string_view name, std::string_view value);

}  // namespace soft_seal
