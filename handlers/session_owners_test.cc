#include "handlers/session_owners.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kOwner = 1000;
constexpr std::uint32_t kIntruder = 65534;
constexpr std::uint32_t kThird = 1001;
constexpr std::int32_t kLeast = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kGreatest = std::numeric_limits<std::int32_t>::max();

// The owner `caller` is refused for, or nothing.
std::optional<std::uint32_t> RefusedOwner(const SessionOwners& owners, std::int32_t number,
                                          std::optional<std::uint32_t> caller,
                                          const char* provider = "P") {
  const auto refusal = owners.Check(provider, number, caller);
  return refusal.has_value() ? std::optional<std::uint32_t>(refusal->owner) : std::nullopt;
}

TEST(SessionOwnersTest, OnlyAnotherKnownUserIsRefusedAndOnlyForTheProviderThatGaveTheNumber) {
  SessionOwners owners;
  owners.Opened("P", 1234, kOwner);
  owners.Opened("P", 1, kOwner);  // "no provider session": never bound
  owners.Opened("P", 0, kOwner);
  owners.Opened("P", 777, std::nullopt);  // handed out to a user nobody could tell
  const struct {
    const char* label;
    const char* provider;
    std::int32_t number;
    std::optional<std::uint32_t> caller;
    std::optional<std::uint32_t> refused_owner;
  } cases[] = {
      {"another user", "P", 1234, kIntruder, kOwner},
      {"the owner", "P", 1234, kOwner, std::nullopt},
      {"a caller whose user is unknown", "P", 1234, std::nullopt, std::nullopt},
      {"the number at another provider", "Q", 1234, kIntruder, std::nullopt},
      {"a number never handed out", "P", 1235, kIntruder, std::nullopt},
      {"session 1", "P", 1, kIntruder, std::nullopt},
      {"session 0", "P", 0, kIntruder, std::nullopt},
      {"a number of an unknown user", "P", 777, kIntruder, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusedOwner(owners, c.number, c.caller, c.provider), c.refused_owner) << c.label;
  }
}

TEST(SessionOwnersTest, TheSubstituteLiesOutsideEveryNumberHandedOut) {
  const struct {
    const char* label;
    std::vector<std::int32_t> handed_out;
    std::int32_t substitute;
  } cases[] = {
      {"below the lowest", {1234, 99, 50000}, 98},
      {"below 2 steps over 1 and 0", {2, 7}, -1},
      {"negative numbers", {-5, 7}, -6},
      {"the lowest is the least: above the highest", {kLeast, 5}, 6},
      {"above -1 steps over 0 and 1", {kLeast, -1}, 2},
      {"both ends given: the least unbound from 2", {kLeast, kGreatest, 2, 3}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SessionOwners owners;
    for (const std::int32_t number : c.handed_out) owners.Opened("P", number, kOwner);
    for (const std::int32_t number : c.handed_out) {
      const auto refusal = owners.Check("P", number, kIntruder);
      ASSERT_TRUE(refusal.has_value()) << number;
      EXPECT_EQ(refusal->substitute, c.substitute);
      EXPECT_EQ(owners.Check("P", refusal->substitute, kIntruder).has_value(), false);
    }
  }
}

TEST(SessionOwnersTest, ANumberHandedOutOnceIsNeverTheSubstituteAgain) {
  SessionOwners owners;
  owners.Opened("P", 500, kOwner);
  owners.Opened("P", 300, kThird);
  owners.Closed("P", 300);  // closed: no longer bound, but it was handed out
  const auto refusal = owners.Check("P", 500, kIntruder);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->substitute, 299);
}

TEST(SessionOwnersTest, CloseForgetsAndANewOpenBindsTheNumberToItsOpener) {
  SessionOwners owners;
  owners.Opened("P", 42, kOwner);
  owners.Closed("P", 42);
  EXPECT_EQ(RefusedOwner(owners, 42, kIntruder), std::nullopt);

  owners.Opened("P", 42, kOwner);
  owners.Opened("P", 42, kIntruder);  // the provider gave the number again
  EXPECT_EQ(RefusedOwner(owners, 42, kOwner), kIntruder);
  EXPECT_EQ(RefusedOwner(owners, 42, kIntruder), std::nullopt);

  owners.Opened("P", 42, std::nullopt);  // now held by a program of no known user
  EXPECT_EQ(RefusedOwner(owners, 42, kOwner), std::nullopt);
  EXPECT_EQ(RefusedOwner(owners, 42, kIntruder), std::nullopt);

  owners.Closed("Q", 43);  // a provider that never gave a number
  owners.Closed("P", 4711);
  EXPECT_EQ(RefusedOwner(owners, 4711, kIntruder), std::nullopt);
}

TEST(SessionOwnersTest, AnUnloadedProviderIsForgottenWholly) {
  SessionOwners owners;
  owners.Opened("P", 10, kOwner);
  owners.Opened("Q", 10, kOwner);
  owners.ForgetProvider("P");
  EXPECT_EQ(RefusedOwner(owners, 10, kIntruder, "P"), std::nullopt);
  EXPECT_EQ(RefusedOwner(owners, 10, kIntruder, "Q"), kOwner);
  // Its numbers are forgotten too: the substitute follows the new ones.
  owners.Opened("P", 5000, kOwner);
  const auto refusal = owners.Check("P", 5000, kIntruder);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->substitute, 4999);
}

// The numbers among `numbers` that are still bound (a third user is refused).
std::vector<std::int32_t> StillBound(const SessionOwners& owners,
                                     const std::vector<std::int32_t>& numbers) {
  std::vector<std::int32_t> bound;
  for (const std::int32_t number : numbers) {
    if (owners.Check("P", number, 4242).has_value()) bound.push_back(number);
  }
  return bound;
}

TEST(SessionOwnersTest, AFloodPushesOutOnlyTheFloodersOwnBindings) {
  constexpr std::size_t kCapacity = 8;
  SessionOwners owners(kCapacity);
  const std::vector<std::int32_t> victims = {100, 101, 102};
  for (const std::int32_t number : victims) owners.Opened("P", number, kOwner);
  std::vector<std::int32_t> flood;
  for (std::int32_t number = 10000; number < 10000 + 5000; ++number) {
    owners.Opened("P", number, kIntruder);
    flood.push_back(number);
  }
  // The table stays at its capacity: the victim's three and the flood's
  // newest five.
  EXPECT_EQ(StillBound(owners, victims), victims);
  EXPECT_EQ(StillBound(owners, flood), std::vector<std::int32_t>(flood.end() - 5, flood.end()));
  for (const std::int32_t number : victims) {
    EXPECT_EQ(RefusedOwner(owners, number, kIntruder), kOwner) << number;
  }
}

TEST(SessionOwnersTest, AFullTableTakesFromWhoHoldsTheMostAndOnATieFromTheOpener) {
  const struct {
    const char* label;
    std::size_t owner_bindings;
    std::size_t third_bindings;
    std::vector<std::int32_t> dropped;  // of the owner's (11, 12, ...) and the third's (101, ...)
  } cases[] = {
      {"the opener ties with another: its own oldest goes", 2, 2, {101}},
      {"another holds more: that one's oldest goes", 3, 1, {11}},
      {"the opener holds more: its own oldest goes", 1, 3, {101}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SessionOwners owners(c.owner_bindings + c.third_bindings);
    std::vector<std::int32_t> all;
    for (std::size_t i = 11; i <= 10 + c.owner_bindings; ++i) {
      owners.Opened("P", static_cast<std::int32_t>(i), kOwner);
      all.push_back(static_cast<std::int32_t>(i));
    }
    for (std::size_t i = 101; i <= 100 + c.third_bindings; ++i) {
      owners.Opened("P", static_cast<std::int32_t>(i), kThird);
      all.push_back(static_cast<std::int32_t>(i));
    }
    owners.Opened("P", 999, kThird);  // the third user opens one more
    std::vector<std::int32_t> dropped;
    for (const std::int32_t number : all) {
      if (!owners.Check("P", number, 4242).has_value()) dropped.push_back(number);
    }
    EXPECT_EQ(dropped, c.dropped);
    EXPECT_TRUE(owners.Check("P", 999, 4242).has_value());
  }
}

}  // namespace
