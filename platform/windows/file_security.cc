// Accounts, access control lists and private security descriptors (see
// platform/windows/file_security.h).
#include "platform/windows/file_security.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/windows/wide_text.h"

namespace platform {
namespace {

// The SID that `text` spells, in memory kept for the whole process.
PSID SidFromText(const wchar_t* text) {
  PSID sid = nullptr;
  return ConvertStringSidToSidW(text, &sid) ? sid : nullptr;
}

// A copy of `sid` kept for the whole process.
PSID KeptCopy(PSID sid) {
  // The SIDs ReadAccounts passes in point into token buffers that end with that function, hence
  // the copy.
  if (sid == nullptr || !IsValidSid(sid)) return nullptr;
  const DWORD size = GetLengthSid(sid);
  PSID copy = LocalAlloc(LMEM_FIXED, size);
  if (copy != nullptr && !CopySid(size, copy, sid)) {
    LocalFree(copy);
    copy = nullptr;
  }
  return copy;
}

// What GetTokenInformation gives for `kind` about the process's own token.
std::vector<unsigned char> ReadToken(TOKEN_INFORMATION_CLASS kind) {
  std::vector<unsigned char> bytes;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return bytes;
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it only tells the size for the second one.
  // Empty bytes mean that either step failed.
  GetTokenInformation(token, kind, nullptr, 0, &size);
  bytes.resize(size);
  if (size == 0 || !GetTokenInformation(token, kind, bytes.data(), size, &size)) bytes.clear();
  CloseHandle(token);
  return bytes;
}

// An account that cannot be read stays null, and SameSid matches null with nothing, so a failure
// here makes the checks stricter, not looser.
Accounts ReadAccounts() {
  Accounts accounts{};
  const std::vector<unsigned char> user = ReadToken(TokenUser);
  if (!user.empty()) {
    accounts.user = KeptCopy(reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
  }
  const std::vector<unsigned char> owner = ReadToken(TokenOwner);
  if (!owner.empty()) {
    accounts.default_owner = KeptCopy(reinterpret_cast<const TOKEN_OWNER*>(owner.data())->Owner);
  }
  accounts.system = SidFromText(L"S-1-5-18");
  accounts.administrators = SidFromText(L"S-1-5-32-544");
  accounts.trusted_installer =
      SidFromText(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
  accounts.everyone = SidFromText(L"S-1-1-0");
  return accounts;
}

// Two nulls are not the same account: otherwise an unreadable owner would match an account that
// could not be read.
bool SameSid(PSID a, PSID b) { return a != nullptr && b != nullptr && EqualSid(a, b); }

// Placeholders that stand for the owner of the object (CREATOR OWNER in an
// entry that applies to the object itself means nobody, OWNER RIGHTS means
// the owner): the owner is weighed by itself.
bool StandsForOwner(PSID sid) {
  static const PSID creator_owner = SidFromText(L"S-1-3-0");
  static const PSID owner_rights = SidFromText(L"S-1-3-4");
  return SameSid(sid, creator_owner) || SameSid(sid, owner_rights);
}

}  // namespace

const Accounts& ProcessAccounts() {
  // Initialized once even when several threads call first. The SIDs are never freed, so callers
  // may keep the pointers.
  static const Accounts accounts = ReadAccounts();
  return accounts;
}

bool IsOwnAccount(PSID sid) {
  const Accounts& accounts = ProcessAccounts();
  return SameSid(sid, accounts.user) || SameSid(sid, accounts.default_owner);
}

// The token's default owner is not compared here: an account that is only that passes IsOwnAccount
// but not this.
bool IsTrustedAccount(PSID sid) {
  const Accounts& accounts = ProcessAccounts();
  return SameSid(sid, accounts.user) || SameSid(sid, accounts.system) ||
         SameSid(sid, accounts.administrators) || SameSid(sid, accounts.trusted_installer);
}

std::string AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  // A name or domain that does not fit in 256 units fails the lookup as an unknown SID does, and
  // the SID's text is given instead.
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    const std::string account = Narrow(name);
    return domain[0] == L'\0' ? account : Narrow(domain) + "\\" + account;
  }
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  std::string spelled = Narrow(text);
  LocalFree(text);
  return spelled;
}

FileSecurity::FileSecurity(HANDLE file) {
  // The owner and the list point into the one block at `descriptor_`, so only that is freed, and
  // neither pointer may be used after this object is gone.
  error_ =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &owner_, nullptr, &dacl_, nullptr, &descriptor_);
  if (error_ != ERROR_SUCCESS) {
    descriptor_ = nullptr;
    owner_ = nullptr;
    dacl_ = nullptr;
  }
}

FileSecurity::~FileSecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

PSID FileSecurity::OtherAccountAllowed(ACCESS_MASK rights) const {
  // Null here looks the same as "nobody else", so callers must check read() first.
  if (descriptor_ == nullptr) return nullptr;
  // No list at all differs from an empty one: an empty list allows nobody, so the loop finds
  // nothing and the result is null.
  if (dacl_ == nullptr) return ProcessAccounts().everyone;
  for (DWORD index = 0; index < dacl_->AceCount; ++index) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl_, index, reinterpret_cast<void**>(&header))) continue;
    // An entry only passed on to what is created inside does not apply here.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    // A callback entry allows under conditions; counted as if it always did.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        header->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      continue;
    }
    // A callback entry begins with the same header, mask and SID as a plain one, so one type reads
    // both.
    const auto* entry = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header);
    const PSID sid = const_cast<DWORD*>(&entry->SidStart);
    // One shared bit is enough: an entry giving Everyone read and write, asked about
    // kFileWriteRights, matches by FILE_WRITE_DATA alone. The owner's entries are passed over
    // because callers judge the owner separately.
    if ((entry->Mask & rights) == 0 || IsTrustedAccount(sid) || StandsForOwner(sid) ||
        SameSid(sid, owner_)) {
      continue;
    }
    return sid;
  }
  return nullptr;
}

// The attributes point to the descriptor and the descriptor to the list, all inside this object,
// so it cannot be copied and must outlive the call that uses its attributes.
PrivateSecurity::PrivateSecurity(bool folder) : attributes_{sizeof attributes_, nullptr, FALSE} {
  const Accounts& accounts = ProcessAccounts();
  const DWORD inheritance = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
  PACL acl = reinterpret_cast<PACL>(acl_);
  // The order matters: the list and the descriptor must each be initialized before anything is put
  // in them, and the first failure ends the chain with `ok_` false. SE_DACL_PROTECTED is what
  // keeps the parent folder's entries from being added.
  ok_ = accounts.user != nullptr && InitializeAcl(acl, sizeof acl_, ACL_REVISION) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, accounts.user) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS, accounts.system) &&
        AddAccessAllowedAceEx(acl, ACL_REVISION, inheritance, FILE_ALL_ACCESS,
                              accounts.administrators) &&
        InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) &&
        SetSecurityDescriptorOwner(&descriptor_, accounts.user, FALSE) &&
        SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) &&
        SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  attributes_.lpSecurityDescriptor = &descriptor_;
}

}  // namespace platform
