// Test access to the software seal provider (libSoftSeal.so, oes.dll on
// Windows): a private copy of the built library in a scratch folder with its
// own plugin.ini (so every test has its own sessions and seal store), its
// exports resolved by the names and types of the provider header, and the
// two-call size query done exactly as the server does it, checking the
// provider's side of it.
//
//   SoftSealLibrary library(SoftSealLibrary::PluginIni("store", "1234"));
//   int session = 0;
//   library.api().OESV4_OpenSession(&session);
//   Outputs list = QueryOutputs(1, [&](unsigned char* const* buffers, int* lengths) {
//     return library.api().OESV4_GetSealList(session, buffers[0], &lengths[0]);
//   });
//
// Test-only; not thread-safe.
#pragma once

#include <gtest/gtest.h>
#include <oes/oes_v4.h>
#include <stdio.h>
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include "platform/windows/file_security.h"
#include "platform/windows/wide_text.h"
#else
#include <sys/wait.h>
#endif

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dynamic_library.h"
#include "providers/soft_seal/error_codes.h"
#include "scratch_folder.h"

// Every export of the provider that the provider header gives a type.
#define SOFT_SEAL_TYPED_EXPORTS(X) \
  X(OESV4_GetProviderInfo)         \
  X(OESV4_OpenSession)             \
  X(OESV4_CloseSession)            \
  X(OESV4_GetErrMessage)           \
  X(OESV4_Login)                   \
  X(OESV4_Logout)                  \
  X(OESV4_GetSealList)             \
  X(OESV4_GetCertList)             \
  X(OESV4_GetCertById)             \
  X(OESV4_GetSealImageById)        \
  X(OESV4_GetSealImage)            \
  X(OESV4_GetSignImage)            \
  X(OESV4_GetSealInfoById)         \
  X(OESV4_Sign)                    \
  X(OESV4_RawSign)                 \
  X(OESV4_Verify)                  \
  X(OESV4_GetSignInfo)             \
  X(OESV4_GetRawSignInfo)          \
  X(OESV4_GetDateTime)             \
  X(OESV4_GetSignMethod)           \
  X(OESV4_GetDigestMethod)         \
  X(OESV4_GetParamNameList)        \
  X(OESV4_SetExtendParam)          \
  X(OESV4_Digest)                  \
  X(OESV4_Digest_Init)             \
  X(OESV4_Digest_Update)           \
  X(OESV4_Digest_Final)

// The resolved exports, each field named after its export.
struct SoftSealExports {
#define SOFT_SEAL_EXPORT_FIELD(stem) OES_TYPE_OF(stem) stem = nullptr;
  SOFT_SEAL_TYPED_EXPORTS(SOFT_SEAL_EXPORT_FIELD)
#undef SOFT_SEAL_EXPORT_FIELD
  // The header leaves this one untyped; the provider documents its type.
  int(OES_CALL* OESV4_GetProtocolVersion)(unsigned char* version, int* version_len) = nullptr;
};

class SoftSealLibrary {
 public:
  // A plugin.ini text: SealStore and DemoPIN lines for the values given,
  // then `more_lines` as they are.
  static std::string PluginIni(const std::optional<std::string>& store,
                               const std::optional<std::string>& demo_pin,
                               const std::string& more_lines = "") {
    std::string text = "PluinLib1=libSoftSeal.so\n";
    if (store) text += "SealStore=" + *store + "\n";
    if (demo_pin) text += "DemoPIN=" + *demo_pin + "\n";
    return text + more_lines;
  }

  // Copies the built library into a new scratch folder beside a plugin.ini
  // holding `plugin_ini` with `ini_mode` (readable by its owner alone unless
  // given, as the provider wants a file holding a DemoPIN), and loads the
  // copy. A relative SealStore is relative to that folder.
  explicit SoftSealLibrary(const std::string& plugin_ini,
                           std::filesystem::perms ini_mode = std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write) {
    const std::string library =
        folder() + "/" + std::filesystem::path(TVR_SOFT_SEAL_LIBRARY).filename().string();
    const std::string ini = folder() + "/plugin.ini";
    std::error_code error;
    std::filesystem::copy_file(TVR_SOFT_SEAL_LIBRARY, library, error);
    if (!error) WriteSettings(ini, plugin_ini, ini_mode, error);
    if (error) return;
    std::vector<platform::SkippedCompanion> skipped;
    platform::SystemError load_error;
    handle_ = platform::OpenDynamicLibrary(library, folder() + "/", &skipped, &load_error);
    if (handle_ == nullptr) return;
#define SOFT_SEAL_RESOLVE(stem) \
  api_.stem = reinterpret_cast<OES_TYPE_OF(stem)>(Resolve(OES_NAME_OF(stem)));
    SOFT_SEAL_TYPED_EXPORTS(SOFT_SEAL_RESOLVE)
#undef SOFT_SEAL_RESOLVE
    api_.OESV4_GetProtocolVersion = reinterpret_cast<decltype(api_.OESV4_GetProtocolVersion)>(
        Resolve(OESV4_GetProtocolVersion_NAME));
  }
  ~SoftSealLibrary() {
    platform::SystemError ignored;
    if (handle_ != nullptr) platform::CloseDynamicLibrary(handle_, &ignored);
  }
  SoftSealLibrary(const SoftSealLibrary&) = delete;
  SoftSealLibrary& operator=(const SoftSealLibrary&) = delete;

  // True when the copy loaded with every export.
  bool loaded() const {
    bool all = handle_ != nullptr && api_.OESV4_GetProtocolVersion != nullptr;
#define SOFT_SEAL_CHECK_RESOLVED(stem) all = all && api_.stem != nullptr;
    SOFT_SEAL_TYPED_EXPORTS(SOFT_SEAL_CHECK_RESOLVED)
#undef SOFT_SEAL_CHECK_RESOLVED
    return all;
  }
  const SoftSealExports& api() const { return api_; }
  // The folder of the library copy and its plugin.ini.
  const std::string& folder() const { return scratch_.path(); }

 private:
  void* Resolve(const char* name) {
    platform::SystemError ignored;
    return platform::FindDynamicSymbol(handle_, name, &ignored);
  }

  // Writes `text` to the new file `path` with the permissions `mode`.
  // Windows keeps no such bits: there the file is made with an access list of
  // its own for the process's account and SYSTEM, as the provider asks of a
  // file holding a DemoPIN, which also lets Everyone read it when `mode`
  // grants group or others anything.
  static void WriteSettings(const std::string& path, const std::string& text,
                            std::filesystem::perms mode, std::error_code& error) {
#ifdef _WIN32
    using std::filesystem::perms;
    const bool shared = (mode & (perms::group_all | perms::others_all)) != perms::none;
    wchar_t* user = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool written = false;
    if (ConvertSidToStringSidW(platform::ProcessAccounts().user, &user)) {
      const std::wstring list = std::wstring(L"D:P(A;;FA;;;") + user + L")(A;;FA;;;SY)" +
                                (shared ? L"(A;;FR;;;WD)" : L"");
      LocalFree(user);
      if (ConvertStringSecurityDescriptorToSecurityDescriptorW(list.c_str(), SDDL_REVISION_1,
                                                               &descriptor, nullptr)) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        const HANDLE file = CreateFileW(platform::Widen(path).c_str(), GENERIC_WRITE, 0,
                                        &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD count = 0;
        written = file != INVALID_HANDLE_VALUE &&
                  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &count, nullptr) &&
                  count == text.size();
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
        LocalFree(descriptor);
      }
    }
    if (!written) error = std::make_error_code(std::errc::permission_denied);
#else
    std::ofstream(path) << text;
    std::filesystem::permissions(path, mode, error);
#endif
  }

  ScratchFolder scratch_;
  platform::DynamicLibrary* handle_ = nullptr;
  SoftSealExports api_;
};

// ---- The two-call size query, as the server performs it ----

// The result of a query: the second call's code (or the first's when that
// failed) and, on success, exactly the returned bytes of each output.
struct Outputs {
  int code = -1;
  std::vector<std::string> values;
};

// Calls an export with the buffers and length addresses of its outputs.
using OutputCall = std::function<int(unsigned char* const* buffers, int* lengths)>;

// First call: every buffer absent and every length 0. Second call: buffers
// of length + 1 zero bytes. Checks that the second call reports the same
// lengths as the first and leaves each spare byte zero.
inline Outputs QueryOutputs(size_t count, const OutputCall& call) {
  std::vector<int> lengths(count, 0);
  const std::vector<unsigned char*> absent(count, nullptr);
  Outputs result;
  result.code = call(absent.data(), lengths.data());
  if (result.code != 0) return result;
  const std::vector<int> needed = lengths;
  std::vector<std::vector<unsigned char>> buffers;
  std::vector<unsigned char*> pointers;
  for (int length : needed) {
    buffers.emplace_back(static_cast<size_t>(length) + 1, 0);
    pointers.push_back(buffers.back().data());
  }
  result.code = call(pointers.data(), lengths.data());
  if (result.code != 0) return result;
  EXPECT_EQ(lengths, needed) << "the second call reported other lengths than the first";
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(buffers[i][needed[i]], 0) << "output " << i << " wrote its spare byte";
    result.values.emplace_back(reinterpret_cast<const char*>(buffers[i].data()),
                               static_cast<size_t>(std::min(lengths[i], needed[i])));
  }
  return result;
}

// ---- Bytes and commands ----

inline const unsigned char* U(const std::string& text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}
inline int N(const std::string& text) { return static_cast<int>(text.size()); }

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

// Runs a shell command line and collects what it prints.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char chunk[4096];
  size_t count;
  while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0) result.output.append(chunk, count);
  const int status = pclose(pipe);
#ifdef _WIN32
  result.exit_code = status;  // the command's exit code itself
#else
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  return result;
}

// "YYYY/mm/dd HH:MM:SS" (UTC), the provider's time text, as a time; nothing
// when the text is not exactly that.
inline std::optional<std::time_t> ParseUtcDateTime(const std::string& text) {
  std::tm parts{};
  std::istringstream in(text);
  in >> std::get_time(&parts, "%Y/%m/%d %H:%M:%S");
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
#ifdef _WIN32
  return _mkgmtime(&parts);
#else
  return timegm(&parts);
#endif
}

// ---- Signature values taken apart ----

// `value` with its signer certificate `from` replaced by `to`, the outer
// length written anew (values are longer than 255 bytes and shorter than
// 64 KiB, so the length takes two bytes either way).
inline std::string WithCertificate(const std::string& value, const std::string& from,
                                   const std::string& to) {
  const size_t at = value.find(from);
  EXPECT_NE(at, std::string::npos) << "the certificate is not in the value";
  EXPECT_EQ(value.substr(0, 2), "\x30\x82");
  if (at == std::string::npos) return value;
  std::string content = value.substr(4);
  content.replace(at - 4, from.size(), to);
  return std::string("\x30\x82", 2) + static_cast<char>(content.size() >> 8) +
         static_cast<char>(content.size() & 0xFF) + content;
}

// The certificate `der` (DER, a length of two bytes) with its outer length
// written in `length_bytes` bytes, the extra ones leading zeros: another
// encoding of the same certificate, which OpenSSL reads as it reads the
// DER, so the same signature checks out under different certificate bytes.
inline std::string WithLongLength(const std::string& der, size_t length_bytes) {
  EXPECT_EQ(der.substr(0, 2), "\x30\x82");
  EXPECT_GE(length_bytes, 2u);
  EXPECT_LE(length_bytes, 127u);
  return std::string(1, '\x30') + static_cast<char>(0x80 | length_bytes) +
         std::string(length_bytes - 2, '\0') + der.substr(2);
}

// ---- A fixture with one library copy whose store makes a demo seal ----

class SoftSealFixture : public ::testing::Test {
 protected:
  static constexpr const char* kPin = "4711-demo";

  explicit SoftSealFixture(const std::string& plugin_ini = SoftSealLibrary::PluginIni("store",
                                                                                      kPin))
      : library_(plugin_ini) {}

  void SetUp() override { ASSERT_TRUE(library_.loaded()); }

  const SoftSealExports& api() const { return library_.api(); }
  std::string StoreFolder() const { return library_.folder() + "/store"; }

  int OpenSession() {
    int session = 0;
    EXPECT_EQ(api().OESV4_OpenSession(&session), 0);
    return session;
  }
  int Login(int session, const std::string& pin) {
    return api().OESV4_Login(session, U(pin), N(pin));
  }
  // A session logged in with the demo PIN.
  int LoggedInSession() {
    const int session = OpenSession();
    EXPECT_EQ(Login(session, kPin), 0);
    return session;
  }

  std::vector<std::string> SealIds(int session) {
    const Outputs list = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetSealList(session, b[0], &l[0]);
    });
    EXPECT_EQ(list.code, 0);
    std::vector<std::string> ids;
    if (list.values.empty()) return ids;
    std::istringstream items(list.values[0]);
    for (std::string id; std::getline(items, id, '\0');) ids.push_back(id);
    return ids;
  }
  // The one seal of a fresh store (the demo seal).
  std::string DemoSealId(int session) {
    const std::vector<std::string> ids = SealIds(session);
    EXPECT_EQ(ids.size(), 1u);
    return ids.empty() ? "" : ids[0];
  }

  Outputs Sign(int session, const std::string& seal_id, const std::string& digest,
               const std::string& doc_property = "") {
    return QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_Sign(session, U(seal_id), N(seal_id), U(doc_property), N(doc_property),
                              U(digest), N(digest), b[0], &l[0]);
    });
  }
  Outputs RawSign(int session, const std::string& seal_id, const std::string& digest,
                  const std::string& doc_property = "") {
    return QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_RawSign(session, U(seal_id), N(seal_id), U(doc_property), N(doc_property),
                                 U(digest), N(digest), b[0], &l[0]);
    });
  }
  int Verify(int session, const std::string& digest, const std::string& value) {
    return api().OESV4_Verify(session, U(digest), N(digest), U(value), N(value), 0);
  }
  Outputs Digest(int session, const std::string& data, const std::string& method) {
    return QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_Digest(session, U(data), N(data), U(method), N(method), b[0], &l[0]);
    });
  }
  Outputs SignInfo(int session, const std::string& value) {
    return QueryOutputs(19, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetSignInfo(session, U(value), N(value), b[0], &l[0], b[1], &l[1], b[2],
                                     &l[2], b[3], &l[3], b[4], &l[4], b[5], &l[5], b[6], &l[6],
                                     b[7], &l[7], b[8], &l[8], b[9], &l[9], b[10], &l[10], b[11],
                                     &l[11], b[12], &l[12], b[13], &l[13], b[14], &l[14], b[15],
                                     &l[15], b[16], &l[16], b[17], &l[17], b[18], &l[18]);
    });
  }
  // The message GetErrMessage gives for `code`.
  std::string ErrorText(int session, int code) {
    const Outputs message = QueryOutputs(1, [&](unsigned char* const* b, int* l) {
      return api().OESV4_GetErrMessage(session, code, b[0], &l[0]);
    });
    EXPECT_EQ(message.code, 0);
    return message.values.empty() ? "" : message.values[0];
  }

  SoftSealLibrary library_;
};

// 32 bytes that differ per seed: a digest to sign.
inline std::string TestDigest(char seed = 'd') {
  std::string digest(32, '\0');
  for (size_t i = 0; i < digest.size(); ++i) digest[i] = static_cast<char>(seed + i * 7);
  return digest;
}
