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
// only while a call reads or changes the session's state
// (SessionRef::Locked, SessionRef::State), never across the work itself. So
// calls in one session run at once as well as calls in different sessions: a
// computation (signing, verifying, listing, a one-shot digest) works on a
// copy of the state it needs (SessionState), whose keys are shared, so a
// Logout or a close meanwhile frees nothing in use. Calls on the digest
// handles hold the lock across their work, so calls on one handle run one
// after the other. The pending answers of the two-call protocol have a lock
// of their own and are kept per calling thread (two_call_output.h). A lock of
// the table may be held while a session's is taken, never the other way
// round. A call that finds its session closed when it takes the lock answers
// as for an unknown session.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "providers/soft_seal/digest_method.h"
#include "providers/soft_seal/openssl_handles.h"
#include "providers/soft_seal/two_call_output.h"

namespace soft_seal {

struct UnlockedSeal {
  EvpPkeyPtr key;
  std::string certificate_der;  // what each signature value carries
};

using UnlockedSeals = std::map<std::string, UnlockedSeal, std::less<>>;  // by seal id

// What a computation reads of its session: copied under the session's lock
// and used after it. The unlocked seals are never changed once made, only
// replaced, so sharing them is safe.
struct SessionState {
  bool logged_in() const { return unlocked_seals && !unlocked_seals->empty(); }

  std::shared_ptr<const UnlockedSeals> unlocked_seals;
  DigestMethod digest_method = DigestMethod::kSm3;
};

struct Session : SessionState {
  std::map<int, EvpMdCtxPtr> digests;  // by handle
  int next_digest_handle = 1;
};

class SessionTable {
  struct Entry;

 public:
  // One call's use of an open session: keeps it alive, and takes its lock
  // only for a moment. Empty when the number named no open session.
  class SessionRef {
   public:
    explicit operator bool() const { return entry_ != nullptr; }
    // Runs `body` on the session holding its lock and answers what it
    // answers; kUnknownSession when the session closed meanwhile.
    int Locked(const std::function<int(Session&)>& body) const;
    // A copy of the session's state taken under its lock; empty when the
    // session closed meanwhile.
    std::optional<SessionState> State() const;
    // The session's pending answers (they have a lock of their own).
    PendingAnswers& pending() const;

   private:
    friend class SessionTable;
    std::shared_ptr<Entry> entry_;
  };

  SessionTable();

  // Opens a session and stores its number in `*number`, first closing the
  // oldest sessions that are not logged in while `max_sessions` or more are
  // open. kTooManySessions when that many stay open, all logged in;
  // kCryptoFailure when the random number generator fails. On failure no
  // session is opened and `*number` is left as it was.
  int Open(int max_sessions, int* number);
  // Closes a session: its keys go once no call still computes with them,
  // its digests and pending answers once no call uses the session; false
  // when unknown.
  bool Close(int number);
  // The open session `number` for one call; empty when there is no such
  // session.
  SessionRef Find(int number);

 private:
  struct Entry {
    explicit Entry(uint64_t opening_count) : opening(opening_count) {}
    const uint64_t opening;  // the table's count of openings when it opened: lower is older
    std::mutex lock;         // guards what follows
    bool closed = false;
    Session session;
    PendingAnswers pending;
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
