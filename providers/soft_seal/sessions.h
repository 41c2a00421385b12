// The provider's sessions and the one lock around every export.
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
// Threads: the table and every session are guarded by ProviderLock(); the
// exports take it for their whole call.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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
  uint64_t opening = 0;  // the table's count of openings when it opened: lower is older
};

class SessionTable {
 public:
  SessionTable();

  // Opens a session and stores its number in `*number`, first closing the
  // oldest sessions that are not logged in while `max_sessions` or more are
  // open. kTooManySessions when that many stay open, all logged in;
  // kCryptoFailure when the random number generator fails. On failure no
  // session is opened and `*number` is left as it was.
  int Open(int max_sessions, int* number);
  // Closes a session, freeing its keys and digests; false when unknown.
  bool Close(int number);
  // The open session `number`, or null.
  Session* Find(int number);

 private:
  // Draws a number that no open session has; 0 when the generator fails.
  int DrawNumber() const;
  // Closes the oldest session that is not logged in; false when there is none.
  bool CloseOldestNotLoggedIn();

  std::map<int, Session> sessions_;
  uint64_t openings_ = 0;
};

// The lock every export holds for its whole call.
std::mutex& ProviderLock();

// The library's session table.
SessionTable& Sessions();

}  // namespace soft_seal
