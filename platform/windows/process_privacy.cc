// Windows process privacy (see platform/process_privacy.h). By default the
// process's access control list gives its user every right over it, so any
// program of the user may read and write its memory, duplicate its handles
// or start a thread in it. The list set here leaves the user (and the
// owner, whose implied right to change the list OWNER RIGHTS takes away) no
// more than to see that the process exists, wait for it and end it; SYSTEM
// keeps every right. An administrator holding the debug privilege passes
// by any list, as root does on Linux. Programs the process starts get the
// default list of their own.
#include "platform/process_privacy.h"

#include <windows.h>

#include <aclapi.h>

#include "platform/windows/file_security.h"

namespace platform {
namespace {

constexpr ACCESS_MASK kUserRights =
    PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE | READ_CONTROL;

}  // namespace

bool KeepProcessPrivate() {
  const Accounts& accounts = ProcessAccounts();
  SID_IDENTIFIER_AUTHORITY creator_authority = SECURITY_CREATOR_SID_AUTHORITY;
  PSID owner_rights = nullptr;
  if (accounts.user == nullptr ||
      !AllocateAndInitializeSid(&creator_authority, 1, SECURITY_CREATOR_OWNER_RIGHTS_RID, 0, 0, 0,
                                0, 0, 0, 0, &owner_rights)) {
    return false;
  }
  alignas(DWORD) unsigned char
      acl_bytes[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  const PACL acl = reinterpret_cast<PACL>(acl_bytes);
  const bool built = InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, kUserRights, accounts.user) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, kUserRights, owner_rights) &&
                     AddAccessAllowedAce(acl, ACL_REVISION, PROCESS_ALL_ACCESS, accounts.system);
  const bool set =
      built && SetSecurityInfo(GetCurrentProcess(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, acl, nullptr) == ERROR_SUCCESS;
  FreeSid(owner_rights);
  return set;
}

}  // namespace platform
