#include "providers/soft_seal/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>

#include "providers/soft_seal/error_codes.h"

namespace soft_seal {

SessionTable::SessionTable() {
  // Sessions hold OpenSSL objects until the library is unloaded or the
  // process ends. Starting OpenSSL before the table exists registers its
  // clean-up at exit before the table's destructor, so the table is
  // destroyed first and frees its keys while OpenSSL still works.
  OPENSSL_init_crypto(0, nullptr);
}

int SessionTable::Open(int max_sessions, int* number) {
  const int drawn = DrawNumber();
  if (drawn == 0) return kCryptoFailure;
  while (sessions_.size() >= static_cast<size_t>(max_sessions)) {
    if (!CloseOldestNotLoggedIn()) return kTooManySessions;
  }
  sessions_.try_emplace(drawn).first->second.opening = ++openings_;
  *number = drawn;
  return kOk;
}

int SessionTable::DrawNumber() const {
  // Draws again when a number is taken or is 0 or 1; with far fewer open
  // sessions than 2^31 numbers a second draw is already rare, so the bound
  // is reached only by a broken generator.
  constexpr int kMaxDraws = 64;
  for (int draw = 0; draw < kMaxDraws; ++draw) {
    uint32_t random = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&random), sizeof random) != 1) return 0;
    const int number = static_cast<int>(random & 0x7FFFFFFF);
    if (number > 1 && !sessions_.contains(number)) return number;
  }
  return 0;
}

bool SessionTable::CloseOldestNotLoggedIn() {
  // A look at every session: the table is small, and this runs only when it
  // is full.
  auto oldest = sessions_.end();
  for (auto entry = sessions_.begin(); entry != sessions_.end(); ++entry) {
    if (entry->second.logged_in()) continue;
    if (oldest == sessions_.end() || entry->second.opening < oldest->second.opening) {
      oldest = entry;
    }
  }
  if (oldest == sessions_.end()) return false;
  sessions_.erase(oldest);
  return true;
}

bool SessionTable::Close(int number) { return sessions_.erase(number) == 1; }

Session* SessionTable::Find(int number) {
  const auto found = sessions_.find(number);
  return found == sessions_.end() ? nullptr : &found->second;
}

std::mutex& ProviderLock() {
  static std::mutex lock;
  return lock;
}

SessionTable& Sessions() {
  static SessionTable table;
  return table;
}

}  // namespace soft_seal
