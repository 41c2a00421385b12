// The seal's private key file: PKCS#8 "ENCRYPTED PRIVATE KEY" in PEM, PBES2
// with AES-256-CBC and PBKDF2 (HMAC-SHA256), encrypted under the PIN.
// Threads: the functions share no state.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "providers/soft_seal/openssl_handles.h"

namespace soft_seal {

// The PEM text of `key` encrypted under `pin`; nothing when OpenSSL fails.
std::optional<std::string> EncryptKey(EVP_PKEY* key, std::span<const unsigned char> pin);

// The key in `pem` decrypted with `pin`; null when the PIN is wrong or the
// text is no encrypted key.
EvpPkeyPtr DecryptKey(std::string_view pem, std::span<const unsigned char> pin);

}  // namespace soft_seal
