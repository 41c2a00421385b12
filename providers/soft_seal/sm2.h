// SM2 keys and SM2-with-SM3 signatures. Every signature and verification
// uses the distinguishing ID "1234567812345678" for the Z value, set
// explicitly: OpenSSL's tools do not default to it, and a signature made
// with another ID would not verify elsewhere.
// Threads: the functions share no state. They only read the key and make
// their own contexts, so threads may sign or verify with one key at once
// (OpenSSL allows a key that no one modifies to be used so).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

inline constexpr std::string_view kSm2Id = "1234567812345678";

// The name of the signature method, as answered to callers.
inline constexpr std::string_view kSignMethodName = "SM2-with-SM3";

// A fresh SM2 key pair; null when OpenSSL fails.
EvpPkeyPtr GenerateSm2Key();

// A context ready to sign with `key` (SM3, the ID set); for signing a
// certificate with X509_sign_ctx. Null when `key` cannot sign SM2.
EvpMdCtxPtr Sm2SigningContext(EVP_PKEY* key);

// The DER signature (r, s) of `data`; nothing when `key` cannot sign.
std::optional<std::string> Sm2Sign(EVP_PKEY* key, std::string_view data);

// True when `signature` is a valid SM2 signature of `data` under `key`.
bool Sm2Verify(EVP_PKEY* key, std::string_view data, std::string_view signature);

// `count` bytes from OpenSSL's random generator; nothing when it fails.
std::optional<std::string> RandomBytes(size_t count);

}  // namespace soft_seal
