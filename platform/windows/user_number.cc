// User numbers from process tokens (see platform/windows/user_number.h).
#include "platform/windows/user_number.h"

#include <vector>

namespace platform {

std::optional<uint32_t> UserNumberOfProcess(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  DWORD size = 0;
  // Asks for the size only: the call fails for want of a buffer but fills `size`, which stays 0 if
  // even that fails.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::optional<uint32_t> number;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    if (IsValidSid(sid) && *GetSidSubAuthorityCount(sid) > 0) {
      // The last sub-authority: S-1-5-18 has one, so index 0 gives 18. `sid` points into `buffer`,
      // which must outlive this read.
      number = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
    }
  }
  CloseHandle(token);
  return number;
}

}  // namespace platform
