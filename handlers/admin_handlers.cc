// The methods that administer the plugins and the server: they talk to the
// registry itself, or ask an adapter something other than a provider call.
// Those that may change the registry (a loading pass, a new library path, an
// unload) hold a SignWrapper::Change for their whole call.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handlers/handler_support.h"
#include "handlers/handlers.h"
#include "handlers/session_owners.h"
#include "registry/sign_wrapper.h"
#include "util/logging.h"
#include "util/text_utils.h"

namespace {

// Paths from clients are logged up to this length.
constexpr size_t kLoggedPathBytes = 512;

}  // namespace

// JSON object of the provider names keyed by their position in the registry's
// list. A skipped name leaves a gap in the numbers, and the keys sort as texts.
void HandleGetOESPlugins(SignWrapper* registry, const IRPCParams&, IRPCParams& reply) {
  PrintMethodLine("GetOESPlugins");
  std::vector<std::string> names;
  if (registry != nullptr) names = registry->RefreshPlugins();
  std::map<std::string, std::string> by_position;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    LogInfo("%s", name.c_str());
    if (name == "Tavelo_OES") continue;
    by_position[std::to_string(i)] = name;
    LogIfNotUtf8(name);
  }
  const std::string json = SignWrapper::MapToJsonText(by_position);
  reply.AddStream(json.data(), Length(json));
}

// One JSON object per provider, "Default" never listed; a quarantined
// provider also has "Quarantined": "1".
void HandleGetOESInfo(SignWrapper* registry, const IRPCParams&, IRPCParams& reply) {
  PrintMethodLine("GetOESInfo");
  std::unique_ptr<ListParams> list = IRPCParams::CreateListParams();
  if (registry != nullptr) {
    SignWrapper::Change change(*registry);
    for (const std::string& name : change.Refresh()) {
      if (name == "Default") continue;
      // The name comes from the registry's own list, so its adapter is there.
      const CRF_OESPlugin& adapter = change.Find(name);
      std::map<std::string, std::string> info = {
          {"OESName", adapter.OESName()},
          {"OESPath", adapter.OESPath()},
          {"OESVersion", FormatString("%d", adapter.OESVersion())},
          {"Company", adapter.Company()},
      };
      // Only a provider whose host kept failing has this member.
      if (change.IsQuarantined(name)) info.emplace("Quarantined", "1");
      const std::string json = SignWrapper::MapToJsonText(info);
      list->AddString(json.data(), Length(json));
    }
  }
  reply.AddList(std::move(list));
}

// Only lists the library path: the next refresh tries to load it. Any local
// client, web pages included, may call this, so the registry takes only
// trusted files, and the path, of any length, is logged cut short.
void HandleStartOESPlugin(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  PrintMethodLine("StartOESPlugin", "Begin");
  const std::string path = ReadText(request, "OESPluginPath");
  std::string refusal;
  if (registry == nullptr) {
    reply.AddKeyValueInt("StatusCode", -1);
  } else if (registry->AddPluginPath(path, &refusal)) {
    LogInfo("StartOESPlugin %s", ShortenText(path, kLoggedPathBytes).c_str());
    reply.AddKeyValueInt("StatusCode", 0);
  } else {
    LogWarn("StartOESPlugin refused %s: %s", ShortenText(path, kLoggedPathBytes).c_str(),
            refusal.c_str());
    reply.AddKeyValueInt("StatusCode", -1);
    reply.AddKeyValueString("StatusMsg", refusal);
  }
  PrintMethodLine("StartOESPlugin", "End");
}

void HandleCloseOESPlugin(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  const std::string name = ReadText(request, "OESName");
  const auto missing = [&reply, &name] {
    reply.AddKeyValueInt("StatusCode", -1);
    reply.AddKeyValueString("StatusMsg", NoFindMessage(name));
  };
  if (registry == nullptr) return missing();
  {
    SignWrapper::Change change(*registry);
    const std::vector<std::string> names = change.Refresh();
    if (std::find(names.begin(), names.end(), name) == names.end()) return missing();
    change.Unload(name);
    // Its sessions went with it; no other change can load it again meanwhile.
    ProcessSessionOwners().ForgetProvider(name);
    LogInfo("%s", ("UnLoad " + name).c_str());
  }
  reply.AddKeyValueInt("StatusCode", 0);
  reply.AddKeyValueString("StatusMsg", "");
}

// Deliberately nothing: the server goes on serving.
void HandleShutDownServer(SignWrapper*, const IRPCParams&, IRPCParams&) {}

// Without an adapter the reply is false: the provider cannot offer anything.
void HandleHasFunc(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "HasFunc", .session = MethodRules::Session::kUnused});
  const std::string function_name = ReadPositionalText(request, 0);
  CRF_OESPlugin* adapter = call.FindAdapter();
  reply.AddBool(adapter != nullptr && adapter->HasFunc(function_name));
}

void HandleGetErrorMessage(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "GetErrorMessage", .line = MethodRules::Line::kNone});
  const int32_t code = ReadInt(request, "StatusCode");
  if (CRF_OESPlugin* adapter = call.FindAdapter()) {
    call.set_message(adapter->GetErrMessage(code, "", call.session()));
  }
  call.AddText("StatusMsg", call.message());
}
