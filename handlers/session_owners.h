// Which user of this machine each provider session belongs to. Session
// numbers travel in clear text and providers know nothing of users, so a
// number alone would let any local program use, close or probe the session
// of another user. The server therefore remembers, per provider, which user's
// program each number came back to from OpenSession; a call from another
// user's program that carries that number gets a number instead that no
// session of the provider can hold (Substitute below), so the provider
// answers as for any unknown session and the owner's session is never
// touched.
//
// What is never bound, and so always passes as it is: the numbers 0 and 1
// ("no provider session"), numbers this server never handed out, and numbers
// handed out to a program whose user the server could not tell. Calls from
// such a program are never checked either.
//
// Bounded memory: at most `bindings_per_provider` bindings per provider. When
// a new one finds that full, the oldest binding of the user holding the most
// goes (on a tie, the opener's own), so a user is never dropped while
// another holds more: a flood of OpenSession from one user pushes out only
// that user's own bindings, whoever else has sessions. A dropped binding's
// number passes unchecked from then on, like one never bound.
//
// Threads: every member may be called from any thread at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class SessionOwners {
 public:
  static constexpr std::size_t kDefaultBindingsPerProvider = 4096;

  // `bindings_per_provider` is at least 1.
  explicit SessionOwners(std::size_t bindings_per_provider = kDefaultBindingsPerProvider);

  SessionOwners(const SessionOwners&) = delete;
  SessionOwners& operator=(const SessionOwners&) = delete;

  // What a call gets instead of a session number that belongs to another user.
  struct Refusal {
    std::uint32_t owner;      // the user the number belongs to
    std::int32_t substitute;  // a number no session of the provider holds
  };

  // The provider handed out `number` to the program of `user` (nothing: a
  // user the server could not tell). Binds it to `user`, replacing whatever
  // binding the number had: the provider gives out only numbers it does not
  // hold, so an earlier session of that number is gone. 0 and 1 are ignored.
  void Opened(std::string_view provider, std::int32_t number, std::optional<std::uint32_t> user);

  // The provider closed the session `number`: its binding is forgotten.
  void Closed(std::string_view provider, std::int32_t number);

  // The provider was unloaded, and every session it held with it: its
  // bindings and the numbers it handed out are forgotten.
  void ForgetProvider(std::string_view provider);

  // A refusal when `number` is bound to a user other than `caller`; nothing
  // when it is not bound, when it is the caller's own, or when the caller's
  // user is not known.
  std::optional<Refusal> Check(std::string_view provider, std::int32_t number,
                               std::optional<std::uint32_t> caller) const;

 private:
  // The bindings of one provider and the range of every number it handed out.
  class Provider {
   public:
    void NoteHandedOut(std::int32_t number);
    void Bind(std::int32_t number, std::uint32_t user, std::size_t capacity);
    void Unbind(std::int32_t number);
    std::optional<std::uint32_t> OwnerOf(std::int32_t number) const;
    // A number outside every number this provider ever handed out (and so
    // never one of its sessions), not 0 or 1 and not bound.
    std::int32_t Substitute() const;

   private:
    void DropOneFor(std::uint32_t opener);

    struct Binding {
      std::uint32_t user;
      std::uint64_t age;  // order of binding: smaller is older
    };
    std::unordered_map<std::int32_t, Binding> bindings_;
    // Each user's bound numbers by age, oldest first.
    std::map<std::uint32_t, std::map<std::uint64_t, std::int32_t>> by_user_;
    std::uint64_t next_age_ = 0;
    std::int32_t lowest_ = 0;  // of the numbers handed out; valid once there is one
    std::int32_t highest_ = 0;
    bool handed_out_ = false;
  };

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, Provider, std::less<>> providers_;
};

// The bindings of this process, which every handler consults.
SessionOwners& ProcessSessionOwners();
