/*
 * Turns method texts into enum values and back, and computes digests through OpenSSL. kMethods is
 * the single source for both directions: parsing scans its rows, and TextsOf finds the row for a
 * method. A digest starts in StartDigest, takes data through UpdateDigest and is read by
 * DigestSoFar, which leaves the context open for more data. DigestOf runs these three steps in a
 * row.
 */
#include "providers/soft_seal/digest_method.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace soft_seal {
namespace {

struct MethodTexts {
  DigestMethod method;
  std::string_view name;   // the provider's own name, as answered; also OpenSSL's
  std::string_view alias;  // one more accepted text, or ""
  std::string_view oid;
};

constexpr std::array kMethods{
    MethodTexts{DigestMethod::kSm3, "SM3", "", "1.2.156.10197.1.401"},
    MethodTexts{DigestMethod::kSha256, "SHA256", "SHA-256", "2.16.840.1.101.3.4.2.1"},
};

// The search result is dereferenced without a test for the end, so each enumerator of DigestMethod
// must have a row in kMethods.
const MethodTexts& TextsOf(DigestMethod method) {
  return *std::find_if(kMethods.begin(), kMethods.end(),
                       [method](const MethodTexts& texts) { return texts.method == method; });
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // With both end iterators given, texts of different length compare unequal, so "SHA" does not
  // match "SHA256".
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // std::toupper is undefined for negative values other than EOF, which a plain char can hold
    // for non-ASCII bytes; hence the casts.
    return std::toupper(static_cast<unsigned char>(x)) ==
           std::toupper(static_cast<unsigned char>(y));
  });
}

}  // namespace

std::optional<DigestMethod> ParseDigestMethod(std::string_view text) {
  for (const MethodTexts& texts : kMethods) {
    // The SM3 row has an empty alias. Without the emptiness test an empty text would equal it and
    // parse as SM3 instead of being refused.
    if (text == texts.oid || EqualIgnoringCase(text, texts.name) ||
        (!texts.alias.empty() && EqualIgnoringCase(text, texts.alias))) {
      return texts.method;
    }
  }
  return std::nullopt;
}

std::string_view DigestMethodName(DigestMethod method) { return TextsOf(method).name; }

std::string_view DigestMethodOid(DigestMethod method) { return TextsOf(method).oid; }

EvpMdCtxPtr StartDigest(DigestMethod method) {
  EvpMdCtxPtr context(EVP_MD_CTX_new());
  // EVP_MD_fetch needs a null-terminated string, which a string_view does not promise.
  const std::string name(TextsOf(method).name);
  // Released on return; the initialised context keeps its own reference to the fetched method.
  std::unique_ptr<EVP_MD, OpenSslDeleter<EVP_MD_free>> md(
      EVP_MD_fetch(nullptr, name.c_str(), nullptr));
  if (!context || !md || EVP_DigestInit_ex2(context.get(), md.get(), nullptr) != 1) return nullptr;
  return context;
}

bool UpdateDigest(EVP_MD_CTX* context, std::string_view data) {
  return EVP_DigestUpdate(context, data.data(), data.size()) == 1;
}

std::optional<std::string> DigestSoFar(const EVP_MD_CTX* context) {
  EvpMdCtxPtr copy(EVP_MD_CTX_new());
  // EVP_DigestFinal_ex ends the context it is given, so the copy is finished and the caller's
  // context stays usable.
  if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context) != 1) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(copy.get(), digest, &length) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::optional<std::string> DigestOf(DigestMethod method, std::string_view data) {
  EvpMdCtxPtr context = StartDigest(method);
  if (!context || !UpdateDigest(context.get(), data)) return std::nullopt;
  return DigestSoFar(context.get());
}

}  // namespace soft_seal
