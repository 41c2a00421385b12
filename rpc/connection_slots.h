// The connections the server holds at once, and each peer's share of them.
// Each connection runs on a thread of its own and holds an open file, so
// their number is bounded; without more, one client that opens that many
// and keeps them busy (trickling a request, or idle) locks every other
// client out. So a peer (a user of this machine, or an address when its
// user is unknown) may hold half of the slots at most, and a connection that
// would pass its peer's share, or the slots, makes room: the connection of
// that peer (or of any peer) that has made no progress for the longest is
// closed. Progress is what a client does that the server waits for: its
// headers, every kProgressBytes of a body, every block of a reply taken,
// the end of a call. A connection whose call runs is never closed; when
// every other one is running, the new connection is closed instead.
// Threads: any. The cut of a connection runs under the table's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class ConnectionSlots {
 public:
  using Clock = std::chrono::steady_clock;

  // Bytes of a body that count as progress.
  static constexpr std::size_t kProgressBytes = 64u << 10;

  // One connection's place, owned by the caller, from Open until Close.
  class Slot {
   public:
    // `peer` names the client's user or address; `cut` ends the connection
    // from any thread while it is open.
    Slot(std::string peer, std::function<void()> cut)
        : peer_(std::move(peer)), cut_(std::move(cut)) {}

   private:
    friend class ConnectionSlots;
    const std::string peer_;
    const std::function<void()> cut_;
    Clock::time_point progress_{};  // under the table's lock, like the rest
    bool running_ = false;
    bool held_ = false;  // open and not cut: it takes a slot
  };

  // `slots` connections at once, and `peer_share` of them for one peer.
  ConnectionSlots(std::size_t slots, std::size_t peer_share)
      : slots_(slots), peer_share_(peer_share) {}

  // A new connection, at `now`; may cut another one, or this one.
  void Open(Slot* slot, Clock::time_point now);
  // The connection has ended; its slot is free.
  void Close(Slot* slot);
  // The connection made progress at `now`.
  void Progress(Slot* slot, Clock::time_point now);
  // A call of the connection runs (true) or has ended (false) at `now`.
  void SetRunning(Slot* slot, bool running, Clock::time_point now);

  // Connections holding a slot now, of all peers and of `peer`.
  std::size_t held();
  std::size_t held_by(const std::string& peer);

 private:
  // Under mutex_: cuts the held, not running connection other than `spared`
  // (of `peer`, unless empty) with the oldest progress, or `spared` itself
  // when there is none.
  void CutStalledLongest(const std::string& peer, Slot* spared);
  void Cut(Slot* slot);
  void Unhold(Slot* slot);  // under mutex_: the slot no longer counts

  const std::size_t slots_;
  const std::size_t peer_share_;
  std::mutex mutex_;
  std::vector<Slot*> open_;                               // under mutex_
  std::size_t held_ = 0;                                  // under mutex_
  std::unordered_map<std::string, std::size_t> by_peer_;  // held, under mutex_
};
