// The provider's sessions.
//
// A session holds what a client built up: the seal keys unlocked by its PIN
// (it is logged in while it holds any), its digest method setting ("SM3"
// unless changed), its incremental digests under handles numbered from 1,
// and the pending answer of the two-call protocol. A session's number is all
// a client shows to use it, so numbers are drawn at random (OpenSSL's
// RAND_bytes) from 2 to 2^31 - 1, unique among the open sessions: another
// client cannot guess a session it did not open. 0 and 1 are never used: the
// server reads 0 as "no session given" and 1 as "no provider session", and
// never closes a session numbered 1 nor digests in it.
//
// The table holds at most MaxSessions (session_limits.h): to open one more,
// the oldest session that is not logged in is closed, so a flood of new
// sessions cannot exhaust the provider's memory, and it cannot end a session
// that someone logged into either.
//
// Threads: safe from any thread. The table has a lock of its own, held only
// to look a number up, to open or to close; each session has another, held
// by a call for its whole length (SessionTable::Held), so calls in different
// sessions run at once and calls in one session one after the other, as the
// two-call protocol and the digest handles need. A lock of the table may be
// held while a session's is taken, never the other way round. A call that
// waited for a session closed meanwhile finds it gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "providers/soft_seal/digest_method.h"
#include "providers/soft_seal/openssl_handles.h"
#include "providers/soft_seal/two_call_output.h"

namespace soft_seal {

struct UnlockedSeal {
  EvpPkeyPtr key;
  std::string certificate_der;  // what each signature value carries
};

struct Session {
  bool logged_in() const { return !unlocked_seals.empty(); }

  std::map<std::string, UnlockedSeal, std::less<>> unlocked_seals;  // by seal id
  DigestMethod digest_method = DigestMethod::kSm3;
  std::map<int, EvpMdCtxPtr> digests;  // by handle
  int next_digest_handle = 1;
  PendingAnswer pending;
};

class SessionTable {
  struct Entry;

 public:
  // One call's use of an open session: holds the session's lock while it
  // lives. Empty when the number named no open session.
  class Held {
   public:
    explicit operator bool() const { return entry_ != nullptr; }
    Session& operator*() const;

   private:
    friend class SessionTable;
    // Declared first, destroyed last: the lock is given back before the
    // entry holding it may go.
    std::shared_ptr<Entry> entry_;
    std::unique_lock<std::mutex> lock_;
  };

  SessionTable();

  // Opens a session and stores its number in `*number`, first closing the
  // oldest sessions that are not logged in while `max_sessions` or more are
  // open. kTooManySessions when that many stay open, all logged in;
  // kCryptoFailure when the random number generator fails. On failure no
  // session is opened and `*number` is left as it was.
  int Open(int max_sessions, int* number);
  // Closes a session, freeing its keys and digests, once a call using it
  // has ended; false when unknown.
  bool Close(int number);
  // The open session `number` for one call, once another call using it has
  // ended; empty when there is no such session (or it closed meanwhile).
  Held Find(int number);

 private:
  struct Entry {
    explicit Entry(uint64_t opening_count) : opening(opening_count) {}
    const uint64_t opening;  // the table's count of openings when it opened: lower is older
    std::mutex lock;         // guards what follows
    bool closed = false;
    Session session;
  };

  // Draws a number that no open session has; 0 when the generator fails.
  // Requires lock_.
  int DrawNumber() const;
  // Closes the oldest session that is not logged in; false when there is
  // none. Requires lock_.
  bool CloseOldestNotLoggedIn();
  // Marks the entry closed and frees its session. Requires the entry's lock.
  static void Retire(Entry& entry);

  std::mutex lock_;  // guards what follows
  std::map<int, std::shared_ptr<Entry>> sessions_;
  uint64_t openings_ = 0;
};

// The library's session table.
SessionTable& Sessions();

}  // namespace soft_seal
