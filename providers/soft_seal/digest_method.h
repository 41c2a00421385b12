// The two digest methods the provider computes and records in signatures,
// SM3 and SHA-256 (both 32 bytes), their texts and object identifiers, and
// the digests themselves through OpenSSL's EVP interface.
// Threads: the functions share no state; a digest context belongs to one
// thread at a time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

enum class DigestMethod { kSm3, kSha256 };

// Length of a digest of either method.
inline constexpr size_t kDigestLength = 32;

// The method a text names, letter case ignored: "SM3", "SHA256", "SHA-256",
// or the method's object identifier in dotted form.
std::optional<DigestMethod> ParseDigestMethod(std::string_view text);

// "SM3" or "SHA256".
std::string_view DigestMethodName(DigestMethod method);

// "1.2.156.10197.1.401" or "2.16.840.1.101.3.4.2.1".
std::string_view DigestMethodOid(DigestMethod method);

// A context ready to take data; null when OpenSSL cannot start one.
EvpMdCtxPtr StartDigest(DigestMethod method);

// Adds `data` to a started digest.
bool UpdateDigest(EVP_MD_CTX* context, std::string_view data);

// The digest of the data added so far, computed on a copy so the context can
// still take data; nothing when OpenSSL fails.
std::optional<std::string> DigestSoFar(const EVP_MD_CTX* context);

// The digest of `data` in one step.
std::optional<std::string> DigestOf(DigestMethod method, std::string_view data);

}  // namespace soft_seal
