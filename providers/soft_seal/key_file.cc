#include "providers/soft_seal/key_file.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <climits>

namespace soft_seal {
namespace {

// PBKDF2 rounds: far above OpenSSL's default of 2048, since a PIN is short;
// unlocking a key still takes well under a second.
constexpr int kKeyDerivationRounds = 100000;

using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;
using X509SigPtr = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>>;
using AlgorPtr = std::unique_ptr<X509_ALGOR, OpenSslDeleter<X509_ALGOR_free>>;

}  // namespace

std::optional<std::string> EncryptKey(EVP_PKEY* key, std::span<const unsigned char> pin) {
  if (pin.size() > INT_MAX) return std::nullopt;
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  AlgorPtr algorithm(PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), kKeyDerivationRounds, nullptr, 0, nullptr,
                                       NID_hmacWithSHA256));
  if (!info || !algorithm) return std::nullopt;
  // PKCS8_set0_pbe takes the algorithm over only when it succeeds.
  X509SigPtr encrypted(PKCS8_set0_pbe(reinterpret_cast<const char*>(pin.data()),
                                      static_cast<int>(pin.size()), info.get(), algorithm.get()));
  if (!encrypted) return std::nullopt;
  algorithm.release();
  BioPtr out(BIO_new(BIO_s_mem()));
  if (!out || PEM_write_bio_PKCS8(out.get(), encrypted.get()) != 1) return std::nullopt;
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<size_t>(length));
}

EvpPkeyPtr DecryptKey(std::string_view pem, std::span<const unsigned char> pin) {
  if (pem.size() > INT_MAX || pin.size() > INT_MAX) return nullptr;
  BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!in) return nullptr;
  // Only an encrypted key is read: a plain key in the store would open with
  // any PIN.
  X509SigPtr encrypted(PEM_read_bio_PKCS8(in.get(), nullptr, nullptr, nullptr));
  Pkcs8Ptr info(encrypted
                    ? PKCS8_decrypt(encrypted.get(), reinterpret_cast<const char*>(pin.data()),
                                    static_cast<int>(pin.size()))
                    : nullptr);
  EvpPkeyPtr key(info ? EVP_PKCS82PKEY(info.get()) : nullptr);
  // A wrong PIN leaves errors on the thread's queue; they are expected here.
  ERR_clear_error();
  return key;
}

}  // namespace soft_seal
