// Owners and access control lists of files and folders, for the Windows
// platform files: who the process runs as, which accounts may be trusted with
// code, who else an access control list lets change a file, and the private
// security descriptor that new files and folders get.
//
// Threads: any. The process's accounts are read once, at the first call of
// ProcessAccounts(); the crash hook makes that call at installation, so that
// a crash never needs to allocate for it.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// The accounts a check of files compares owners with.
struct Accounts {
  PSID user;               // the token's user: the account the process runs as
  PSID default_owner;      // the owner the token gives new objects (the user, or
                           // Administrators for an elevated administrator)
  PSID system;             // SYSTEM, S-1-5-18
  PSID administrators;     // BUILTIN\Administrators, S-1-5-32-544
  PSID trusted_installer;  // the service that installs the system's own files
  PSID everyone;           // S-1-1-0
};
const Accounts& ProcessAccounts();

// Whether `sid` is the account the process runs as: the token's user, or
// the owner the token gives what the process creates.
bool IsOwnAccount(PSID sid);

// Whether files and folders owned by `sid` may hold code for this process:
// Administrators, SYSTEM, TrustedInstaller or the account the process runs as.
bool IsTrustedAccount(PSID sid);

// The account's name as "DOMAIN\name" ("Everyone" when it has no domain), or
// its SID as text ("S-1-5-21-...") when the system cannot name it.
std::string AccountName(PSID sid);

// The owner and access control list of an open file or folder. Empty (no
// owner) when the handle lacks READ_CONTROL or the system refused.
class FileSecurity {
 public:
  explicit FileSecurity(HANDLE file);
  ~FileSecurity();
  FileSecurity(const FileSecurity&) = delete;
  FileSecurity& operator=(const FileSecurity&) = delete;

  bool read() const { return descriptor_ != nullptr; }
  DWORD error() const { return error_; }
  PSID owner() const { return owner_; }
  // The access control list; null when there is none.
  PACL dacl() const { return dacl_; }
  // The first account, other than the trusted ones and the owner, that an
  // entry of the access control list allows any of `rights`; null when there
  // is none. A missing list (which lets everybody do anything) gives
  // Everyone. Entries that deny are not weighed against those that allow.
  PSID OtherAccountAllowed(ACCESS_MASK rights) const;

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
  DWORD error_ = ERROR_SUCCESS;
};

// A security descriptor that makes the account the process runs as the
// owner and gives full access to it, SYSTEM and Administrators only, none
// of it inherited from the folder above. Built in the object itself, without
// allocating, so that the crash hook may make one.
class PrivateSecurity {
 public:
  // `folder`: what is created inside inherits the same entries.
  explicit PrivateSecurity(bool folder);
  PrivateSecurity(const PrivateSecurity&) = delete;
  PrivateSecurity& operator=(const PrivateSecurity&) = delete;

  // For CreateFileW and CreateDirectoryW; not inheritable handles. Null when
  // the descriptor could not be built.
  SECURITY_ATTRIBUTES* attributes() { return ok_ ? &attributes_ : nullptr; }

 private:
  // Room for three entries with SIDs of the largest size there is.
  alignas(DWORD) unsigned char acl_[sizeof(ACL) +
                                    3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)];
  SECURITY_DESCRIPTOR descriptor_;
  SECURITY_ATTRIBUTES attributes_;
  bool ok_ = false;
};

}  // namespace platform
