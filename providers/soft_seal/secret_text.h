// A PIN held by the provider for the length of one operation: its bytes are
// wiped when the holder ends, so no copy outlives its use. It cannot be
// copied; moving hands the one buffer over without leaving bytes behind.
// Threads: a plain value, owned by one thread at a time.
#pragma once

#include <openssl/crypto.h>

#include <span>
#include <string>
#include <vector>

namespace soft_seal {

class SecretText {
 public:
  SecretText() = default;
  // Takes the bytes of `source` and wipes `source`.
  static SecretText TakeFrom(std::string& source) {
    SecretText secret;
    secret.bytes_.assign(source.begin(), source.end());
    OPENSSL_cleanse(source.data(), source.size());
    source.clear();
    return secret;
  }
  SecretText(SecretText&&) noexcept = default;
  SecretText& operator=(SecretText&& other) noexcept {
    Wipe();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  bool empty() const { return bytes_.empty(); }
  std::span<const unsigned char> bytes() const { return bytes_; }

 private:
  void Wipe() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  std::vector<unsigned char> bytes_;
};

}  // namespace soft_seal
