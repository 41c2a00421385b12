#include "handlers/session_owners.h"

#include <limits>

namespace {

constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kGreatest = std::numeric_limits<std::int32_t>::max();

// 0 and 1 stand for "no provider session": never a session of its own.
bool IsProviderSession(std::int32_t number) { return number != 0 && number != 1; }

}  // namespace

SessionOwners::SessionOwners(std::size_t bindings_per_provider)
    : capacity_(bindings_per_provider > 0 ? bindings_per_provider : 1) {}

void SessionOwners::Opened(std::string_view provider, std::int32_t number,
                           std::optional<std::uint32_t> user) {
  if (!IsProviderSession(number)) return;
  const std::lock_guard<std::mutex> lock(mutex_);
  auto found = providers_.find(provider);
  if (found == providers_.end())
    found = providers_.emplace(std::string(provider), Provider()).first;
  Provider& sessions = found->second;
  sessions.NoteHandedOut(number);
  if (user.has_value()) {
    sessions.Bind(number, *user, capacity_);
  } else {
    sessions.Unbind(number);
  }
}

void SessionOwners::Closed(std::string_view provider, std::int32_t number) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = providers_.find(provider);
  if (found != providers_.end()) found->second.Unbind(number);
}

void SessionOwners::ForgetProvider(std::string_view provider) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = providers_.find(provider);
  if (found != providers_.end()) providers_.erase(found);
}

std::optional<SessionOwners::Refusal> SessionOwners::Check(
    std::string_view provider, std::int32_t number, std::optional<std::uint32_t> caller) const {
  if (!caller.has_value() || !IsProviderSession(number)) return std::nullopt;
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto found = providers_.find(provider);
  if (found == providers_.end()) return std::nullopt;
  const std::optional<std::uint32_t> owner = found->second.OwnerOf(number);
  if (!owner.has_value() || *owner == *caller) return std::nullopt;
  return Refusal{*owner, found->second.Substitute()};
}

void SessionOwners::Provider::NoteHandedOut(std::int32_t number) {
  if (!handed_out_ || number < lowest_) lowest_ = number;
  if (!handed_out_ || number > highest_) highest_ = number;
  handed_out_ = true;
}

void SessionOwners::Provider::Bind(std::int32_t number, std::uint32_t user, std::size_t capacity) {
  Unbind(number);
  if (bindings_.size() >= capacity) DropOneFor(user);
  const std::uint64_t age = next_age_++;
  bindings_.emplace(number, Binding{user, age});
  by_user_[user].emplace(age, number);
}

void SessionOwners::Provider::Unbind(std::int32_t number) {
  const auto found = bindings_.find(number);
  if (found == bindings_.end()) return;
  const auto owner = by_user_.find(found->second.user);
  owner->second.erase(found->second.age);
  if (owner->second.empty()) by_user_.erase(owner);
  bindings_.erase(found);
}

std::optional<std::uint32_t> SessionOwners::Provider::OwnerOf(std::int32_t number) const {
  const auto found = bindings_.find(number);
  if (found == bindings_.end()) return std::nullopt;
  return found->second.user;
}

// The oldest binding of the user holding the most; on a tie the opener's.
void SessionOwners::Provider::DropOneFor(std::uint32_t opener) {
  auto most = by_user_.end();
  for (auto user = by_user_.begin(); user != by_user_.end(); ++user) {
    if (most == by_user_.end() || user->second.size() > most->second.size() ||
        (user->second.size() == most->second.size() && user->first == opener)) {
      most = user;
    }
  }
  if (most != by_user_.end()) Unbind(most->second.begin()->second);
}

// Just below the lowest number handed out, or else just above the highest,
// stepping over 0 and 1: the provider never gave that number, so none of its
// sessions has it. Only a provider that handed out both ends of the range
// leaves no such number; then the least unbound number from 2 on.
std::int32_t SessionOwners::Provider::Substitute() const {
  if (lowest_ > kLeast) {
    const std::int32_t below = lowest_ - 1;
    return IsProviderSession(below) ? below : -1;
  }
  if (highest_ < kGreatest) {
    const std::int32_t above = highest_ + 1;
    return IsProviderSession(above) ? above : 2;
  }
  std::int32_t free = 2;
  while (bindings_.count(free) != 0) ++free;
  return free;
}

SessionOwners& ProcessSessionOwners() {
  static SessionOwners owners;
  return owners;
}
