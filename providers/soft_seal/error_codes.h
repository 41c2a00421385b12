// The status codes of the software seal provider and their plain-English
// messages, kept in one table. The codes avoid the values the server gives a
// meaning of its own (1, 512 and 250539758).
// Threads: safe from any thread; the table is constant data, and the details
// come from parts safe from any thread (the settings, the demo PIN, the login
// delay).
#pragma once

#include <string>

namespace soft_seal {

inline constexpr int kOk = 0;
inline constexpr int kBadArgument = 0x5E0001;
inline constexpr int kUnknownSession = 0x5E0002;
inline constexpr int kNotLoggedIn = 0x5E0003;
inline constexpr int kWrongPin = 0x5E0004;
inline constexpr int kUnknownSeal = 0x5E0005;
inline constexpr int kUnknownCertificate = 0x5E0006;
inline constexpr int kBufferTooSmall = 0x5E0007;
inline constexpr int kUnknownDigestMethod = 0x5E0008;
inline constexpr int kUnknownDigestHandle = 0x5E0009;
inline constexpr int kWrongDigestLength = 0x5E000A;
inline constexpr int kNotASignatureValue = 0x5E000B;
inline constexpr int kDigestMismatch = 0x5E000C;
inline constexpr int kSignatureInvalid = 0x5E000D;
inline constexpr int kSignerCertificateInvalid = 0x5E000E;
inline constexpr int kUnknownParameter = 0x5E000F;
inline constexpr int kStoreUnreadable = 0x5E0010;
inline constexpr int kStoreUnwritable = 0x5E0011;
inline constexpr int kStoreEmpty = 0x5E0012;
inline constexpr int kCryptoFailure = 0x5E0013;
inline constexpr int kBadSealImage = 0x5E0014;
inline constexpr int kInternalFailure = 0x5E0015;
inline constexpr int kLoginDelayed = 0x5E0016;
inline constexpr int kTooManySessions = 0x5E0017;

// The message of `code`, "Unknown error code" for a code this provider never
// answers. The messages of the store codes end with ": " and the store folder
// when the folder can be named; that of an empty store says why no demo seal
// can be made; that of a delayed Login says how long it was told to wait.
std::string ErrorMessage(int code);

}  // namespace soft_seal
