#include "providers/soft_seal/sessions.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdint>

#include "providers/soft_seal/error_codes.h"

namespace soft_seal {

int SessionTable::SessionRef::Locked(const std::function<int(Session&)>& body) const {
  const std::lock_guard lock(entry_->lock);
  return entry_->closed ? kUnknownSession : body(entry_->session);
}

std::optional<SessionState> SessionTable::SessionRef::State() const {
  const std::lock_guard lock(entry_->lock);
  if (entry_->closed) return std::nullopt;
  return static_cast<const SessionState&>(entry_->session);
}

PendingAnswers& SessionTable::SessionRef::pending() const { return entry_->pending; }

SessionTable::SessionTable() {
  // Sessions hold OpenSSL objects until the library is unloaded or the
  // process ends. Starting OpenSSL before the table exists registers its
  // clean-up at exit before the table's destructor, so the table is
  // destroyed first and frees its keys while OpenSSL still works.
  OPENSSL_init_crypto(0, nullptr);
}

int SessionTable::Open(int max_sessions, int* number) {
  const std::lock_guard lock(lock_);
  const int drawn = DrawNumber();
  if (drawn == 0) return kCryptoFailure;
  while (sessions_.size() >= static_cast<size_t>(max_sessions)) {
    if (!CloseOldestNotLoggedIn()) return kTooManySessions;
  }
  sessions_.emplace(drawn, std::make_shared<Entry>(++openings_));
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
  // is full. Whether a session is logged in is read under its lock, so a
  // Login under way either ends first (and its session stays) or finds its
  // session closed. Only this thread holds the table's lock, so holding two
  // sessions' locks at once cannot meet another thread holding them the
  // other way round: a call holds one session's and never the table's.
  auto oldest = sessions_.end();
  std::unique_lock<std::mutex> oldest_lock;
  for (auto entry = sessions_.begin(); entry != sessions_.end(); ++entry) {
    std::unique_lock session_lock(entry->second->lock);
    if (entry->second->session.logged_in()) continue;
    if (oldest == sessions_.end() || entry->second->opening < oldest->second->opening) {
      oldest = entry;
      oldest_lock = std::move(session_lock);
    }
  }
  if (oldest == sessions_.end()) return false;
  Retire(*oldest->second);
  oldest_lock.unlock();
  sessions_.erase(oldest);
  return true;
}

bool SessionTable::Close(int number) {
  std::shared_ptr<Entry> entry;
  {
    const std::lock_guard lock(lock_);
    const auto found = sessions_.find(number);
    if (found == sessions_.end()) return false;
    entry = std::move(found->second);
    sessions_.erase(found);
  }
  const std::lock_guard session_lock(entry->lock);
  Retire(*entry);
  return true;
}

SessionTable::SessionRef SessionTable::Find(int number) {
  SessionRef found_session;
  const std::lock_guard lock(lock_);
  const auto found = sessions_.find(number);
  if (found != sessions_.end()) found_session.entry_ = found->second;
  return found_session;
}

void SessionTable::Retire(Entry& entry) {
  entry.closed = true;
  entry.session = Session();
}

SessionTable& Sessions() {
  static SessionTable table;
  return table;
}

}  // namespace soft_seal
