// Access control lists for the Windows platform tests: setting a file's list
// from its SDDL text and reading who it lets do what. Test-only.
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "platform/windows/runs_on_wine.h"
#include "platform/windows/wide_text.h"

// Replaces the access control list of `path` with the one the SDDL text
// `dacl` spells ("D:P(A;;FA;;;WD)"); no text sets none at all (everybody may
// do anything). Entries inherited from the folder stay unless the text
// protects the list ("D:P..."). False when the system refused.
inline bool SetAccessList(const std::string& path, const wchar_t* dacl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  if (dacl != nullptr && (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
                              dacl, SDDL_REVISION_1, &descriptor, nullptr) ||
                          !GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted))) {
    return false;
  }
  const bool is_protected = dacl != nullptr && std::wstring(dacl).rfind(L"D:P", 0) == 0;
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (is_protected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  std::wstring wide = platform::Widen(path);
  const DWORD result =
      SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, what, nullptr, nullptr, list, nullptr);
  if (descriptor != nullptr) LocalFree(descriptor);
  return result == ERROR_SUCCESS;
}

// The rights the access control list of `path` allows the account `sid`
// ("S-1-1-0"), summed over its entries that apply to the file itself.
inline ACCESS_MASK AllowedRights(const std::string& path, const wchar_t* sid_text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sid_text, &sid)) return 0;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL list = nullptr;
  ACCESS_MASK rights = 0;
  if (GetNamedSecurityInfoW(platform::Widen(path).c_str(), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION, nullptr, nullptr, &list, nullptr,
                            &descriptor) == ERROR_SUCCESS) {
    for (DWORD index = 0; list != nullptr && index < list->AceCount; ++index) {
      ACE_HEADER* header = nullptr;
      if (!GetAce(list, index, reinterpret_cast<void**>(&header))) continue;
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
      if (EqualSid(&entry->SidStart, sid)) rights |= entry->Mask;
    }
    LocalFree(descriptor);
  }
  LocalFree(sid);
  return rights;
}

// Makes the account `sid_text` ("S-1-5-32-545") the owner of `path`. False
// when the system refused or did not keep it (giving a file away needs the
// restore privilege; Wine accepts and keeps nothing).
inline bool SetOwner(const std::string& path, const wchar_t* sid_text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sid_text, &sid)) return false;
  std::wstring wide = platform::Widen(path);
  bool kept = false;
  if (SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr,
                            nullptr, nullptr) == ERROR_SUCCESS) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS) {
      kept = EqualSid(owner, sid);
      LocalFree(descriptor);
    }
  }
  LocalFree(sid);
  return kept;
}

