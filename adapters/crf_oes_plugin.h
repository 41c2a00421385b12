// The adapter interface: one common set of operations over every generation
// of provider library. The registry owns the adapters and decides how many
// calls reach one at once (registry/sign_wrapper.h): more than one only when
// its provider allows it, so an adapter's own state is safe for overlapping
// calls.
//
// The operations themselves are listed once, in adapters/adapter_operations.h
// (with what their results mean); here each becomes a virtual function that
// answers "not supported", and an adapter overrides the ones its generation
// offers.
#pragma once

#include <oes_provider.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "adapters/adapter_operations.h"
#include "adapters/adapter_records.h"
#include "adapters/oes_version.h"
#include "library/provider_call.h"
#include "library/sign_library.h"
#include "util/logging.h"
#include "util/thread_safety.h"

// The answer of an operation the adapter does not offer.
template <class Result>
Result NotSupported() {
  if constexpr (std::is_same_v<Result, int32_t>) {
    return kNotSupported;
  } else {
    return Result{};  // false, or an empty text
  }
}

#define CRF_DECLARE_OPERATION(result, name, parameters, arguments) virtual result name parameters;

// Slots 1 to 11, and the provider's descriptive texts, which the registry and
// the handlers read.
class CRF_PluginWrapper {
 public:
  virtual ~CRF_PluginWrapper() = default;

  // Slots 1 and 2: the registry hands over the opened library, and takes it
  // back before destroying the adapter.
  virtual bool Load(std::unique_ptr<SignLibrary> library) = 0;
  virtual void Unload() = 0;
  CRF_PLUGIN_WRAPPER_OPERATIONS(CRF_DECLARE_OPERATION)
  // Slots 10 and 11.
  virtual bool HasFunc(const std::string& name) = 0;
  virtual bool CheckFunctions(int index) = 0;

  const std::string& ProviderVersion() const { return texts_.provider_version; }
  const std::string& OESName() const { return texts_.oes_name; }
  const std::string& Company() const { return texts_.company; }
  const std::string& ProviderExtension() const { return texts_.provider_extension; }
  const std::string& Description() const { return texts_.description; }
  const std::string& Website() const { return texts_.website; }
  const std::string& OESPath() const { return texts_.oes_path; }
  void SetOESPath(const std::string& path) { texts_.oes_path = path; }
  // All of them at once, as a provider host reports them to the server.
  const ProviderTexts& Texts() const { return texts_; }

 protected:
  ProviderTexts texts_;
};

class CRF_OESPlugin : public CRF_PluginWrapper {
 public:
  // `oes_version` is one of the codes of adapters/oes_version.h.
  explicit CRF_OESPlugin(int32_t oes_version) : oes_version_(oes_version) {}

  // Shared by every adapter: export lookup in the loaded library, and the
  // numbered capability table.
  bool HasFunc(const std::string& name) override;
  bool CheckFunctions(int index) override;

  CRF_OES_PLUGIN_OPERATIONS(CRF_DECLARE_OPERATION)

  int32_t OESVersion() const { return oes_version_; }
  bool LoggedIn() const { return logged_in_; }
  void SetLogCallback(LogCallback callback) { log_callback_ = callback; }
  LogCallback GetLogCallback() const { return log_callback_; }
  // What a provider call of this adapter needs (library/provider_call.h): its
  // log callback and name, and GetErrMessage for the error line of a failed
  // call.
  ProviderCallContext CallContext();

 protected:
  // Sends a finished text to the log callback, when one is installed.
  void Log(int level, const std::string& text) const;
  // printf-style; the text is built only when a callback is installed.
  void LogFormat(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  // Hands `text` to a caller as a new buffer with a zero byte after the
  // text, and its length without that byte.
  static void HandOver(const std::string& text, OwnedBuffer* buffer, int* length);

  // What an operation that needs the library logs (level 0) when there is none.
  static constexpr const char* kNoLibrary = "m_hPlugin is NULL";
  // True while a library is loaded; otherwise false after logging kNoLibrary.
  bool LibraryPresent() const;

  // Closes and drops the library, logging the outcome. Shared by every
  // generation adapter's Unload and destructor.
  void UnloadLibrary();

  // ---- The steps of Load every generation shares, with its own texts ----
  struct LoadTexts {
    const char* begin_format;   // first trace (level 2), a printf format of the path
    const char* cannot_create;  // level 0 when there is no library object
  };
  // Traces the start with OESPath (backslashes read as "/"), then takes over
  // `library`, which the registry has opened (registry/provider_opening.cc),
  // and reads Description and Website from the plugin.ini beside OESPath.
  // False after the `cannot_create` line when no library is given.
  bool TakeLibrary(std::unique_ptr<SignLibrary> library, const LoadTexts& texts);

  // How a generation reads its information export, whose four outputs are
  // the provider name, company, version text and extension text.
  struct ProviderInfoQuery {
    const char* label;              // the export's name in traces and failure lines
    const char* error_name;         // function name of the error text after a failure
    bool error_text_first;          // after a failed first call, the error text comes before
                                    // "Load <label> first failed"
    bool end_traces_always;         // "first end"/"second end" also after a failure
    bool check_name_length;         // level 1 "OES ProviderName Length" for a name cut short
    bool first_end_always = false;  // "first end" (only) also after a failure
  };
  // Calls the information export with the two-call size query and keeps the
  // four texts; the name counts up to its first zero byte. False after
  // "Load <label> first failed" or "... second failed" and the error text.
  bool ReadProviderInfo(OES_GetProviderInfo_t get_provider_info, const ProviderInfoQuery& query);

  std::unique_ptr<SignLibrary> library_;
  std::atomic<bool> logged_in_{false};

 private:
  const int32_t oes_version_;
  LogCallback log_callback_ = nullptr;
  // HasFunc: the library's LastError belongs to one look-up at a time.
  Mutex resolve_mutex_;
};

#undef CRF_DECLARE_OPERATION
