#include "providers/soft_seal/sessions.h"

#include <openssl/crypto.h>

#include <climits>

namespace soft_seal {

SessionTable::SessionTable() {
  // Sessions hold OpenSSL objects until the library is unloaded or the
  // process ends. Starting OpenSSL before the table exists registers its
  // clean-up at exit before the table's destructor, so the table is
  // destroyed first and frees its keys while OpenSSL still works.
  OPENSSL_init_crypto(0, nullptr);
}

int SessionTable::Open() {
  constexpr int kFirstNumber = 2;
  while (sessions_.contains(next_number_)) {
    next_number_ = next_number_ == INT_MAX ? kFirstNumber : next_number_ + 1;
  }
  const int number = next_number_;
  next_number_ = next_number_ == INT_MAX ? kFirstNumber : next_number_ + 1;
  sessions_.try_emplace(number);
  return number;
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
