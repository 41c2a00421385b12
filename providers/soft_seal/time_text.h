// Times as the provider shows them ("YYYY/mm/dd HH:MM:SS", UTC) and the
// conversion of ASN.1 times from certificates and signature values.
// Threads: the functions share no state.
#pragma once

#include <openssl/asn1.h>

#include <ctime>
#include <optional>
#include <string>

namespace soft_seal {

// `when` as "YYYY/mm/dd HH:MM:SS" in UTC.
std::string DateTimeText(std::time_t when);

// The moment an ASN.1 UTCTime or GeneralizedTime names; nothing when the
// text is not a valid time.
std::optional<std::time_t> TimeOf(const ASN1_TIME* time);

// The moment the UTC calendar parts name (timegm(), on every system); a
// month or day past its end carries over into the next.
std::time_t UtcTime(const std::tm& parts);

// `when` moved by whole calendar years (29 February becomes 1 March).
std::time_t AddYears(std::time_t when, int years);

}  // namespace soft_seal
