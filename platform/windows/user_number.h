// The number by which the platform names a Windows user (CurrentUserId in
// platform/file_system.h, PeerUser in platform/peer_user.h): the last
// sub-authority of the user's SID, its relative id. That is 1000 and up for
// the accounts made on a machine or in a domain, 500 for the built-in
// Administrator, 18 for SYSTEM. It is the same in every process and on
// every run, as a POSIX uid is; two accounts of different domains may share
// it, which is harmless where it is used (one machine's users told apart).
//
// Threads: any.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace platform {

// The user number of the account that `process` runs as (a handle with
// PROCESS_QUERY_LIMITED_INFORMATION access); nothing when the system does
// not tell.
std::optional<uint32_t> UserNumberOfProcess(HANDLE process);

}  // namespace platform
