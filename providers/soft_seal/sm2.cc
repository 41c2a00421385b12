#include "providers/soft_seal/sm2.h"

#include <openssl/rand.h>

namespace soft_seal {
namespace {

// A context for SM2-with-SM3 over `key` in the given direction.
EvpMdCtxPtr Sm2Context(EVP_PKEY* key, bool signing) {
  if (key == nullptr || EVP_PKEY_is_a(key, "SM2") != 1) return nullptr;
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  if (!context) return nullptr;
  EVP_PKEY_CTX* key_context = nullptr;
  const int started = signing ? EVP_DigestSignInit_ex(context.get(), &key_context, "SM3", nullptr,
                                                      nullptr, key, nullptr)
                              : EVP_DigestVerifyInit_ex(context.get(), &key_context, "SM3", nullptr,
                                                        nullptr, key, nullptr);
  if (started != 1 ||
      EVP_PKEY_CTX_set1_id(key_context, kSm2Id.data(), static_cast<int>(kSm2Id.size())) != 1) {
    return nullptr;
  }
  // Each context makes one signature or one check. Without this flag the
  // final step copies the whole context first, so that more data could
  // follow.
  EVP_MD_CTX_set_flags(context.get(), EVP_MD_CTX_FLAG_FINALISE);
  return context;
}

}  // namespace

EvpPkeyPtr GenerateSm2Key() { return EvpPkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")); }

EvpMdCtxPtr Sm2SigningContext(EVP_PKEY* key) { return Sm2Context(key, true); }

std::optional<std::string> Sm2Sign(EVP_PKEY* key, std::string_view data) {
  EvpMdCtxPtr context = Sm2Context(key, true);
  if (!context) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  size_t length = 0;
  // With no output buffer this call only reports an upper bound for the length.
  if (EVP_DigestSign(context.get(), nullptr, &length, bytes, data.size()) != 1) {
    return std::nullopt;
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes, data.size()) != 1) {
    return std::nullopt;
  }
  // DER drops leading zero bytes of r and s, so the real signature can be shorter than the bound,
  // say 70 bytes of 72; the unused tail must go.
  signature.resize(length);
  return signature;
}

bool Sm2Verify(EVP_PKEY* key, std::string_view data, std::string_view signature) {
  EvpMdCtxPtr context = Sm2Context(key, false);
  // OpenSSL answers 0 for a mismatch and may answer a negative value for other errors; comparing
  // with 1 turns both into false.
  return context &&
         EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
}

std::optional<std::string> RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace soft_seal
