// The methods that administer the plugins and the server: they talk to the
// registry itself, or ask an adapter something other than a provider call.
// Those that may change the registry (a loading pass, a new library path, an
// unload) hold a RegistryChangeLock for their whole call, and the registry
// alone while they change which adapters it holds.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "handlers/handler_support.h"
#include "handlers/handlers.h"
#include "handlers/session_owners.h"
#include "registry/plugin_lease.h"
#include "registry/sign_wrapper.h"
#include "util/logging.h"
#include "util/text_utils.h"

namespace {

// Paths from clients are logged up to this length.
constexpr size_t kLoggedPathBytes = 512;

// Every registered provider name in ascending byte order, "Default" included;
// none without a registry.
std::vector<std::string> RefreshedNames(RegistryChangeLock& held) {
  SignWrapper* registry = held.registry();
  return registry != nullptr ? registry->RefreshPlugins(held.ExclusiveBeforeChange())
                             : std::vector<std::string>();
}

}  // namespace

// JSON object of the provider names keyed by their position in the registry's
// list. A skipped name leaves a gap in the numbers, and the keys sort as texts.
void HandleGetOESPlugins(const IRPCParams&, IRPCParams& reply) {
  PrintMethodLine("GetOESPlugins");
  RegistryChangeLock held(GlobalSignWrapper());
  const std::vector<std::string> names = RefreshedNames(held);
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
void HandleGetOESInfo(const IRPCParams&, IRPCParams& reply) {
  PrintMethodLine("GetOESInfo");
  RegistryChangeLock held(GlobalSignWrapper());
  const std::vector<std::string> names = RefreshedNames(held);
  std::unique_ptr<ListParams> list = IRPCParams::CreateListParams();
  for (const std::string& name : names) {
    if (name == "Default") continue;
    // The name comes from the registry's own list, so its adapter is there.
    const CRF_OESPlugin* adapter = held.registry()->FindPlugin(name);
    std::map<std::string, std::string> info = {
        {"OESName", adapter->OESName()},
        {"OESPath", adapter->OESPath()},
        {"OESVersion", FormatString("%d", adapter->OESVersion())},
        {"Company", adapter->Company()},
    };
    // Only a provider whose host kept failing has this member.
    if (held.registry()->IsQuarantined(name)) info.emplace("Quarantined", "1");
    const std::string json = SignWrapper::MapToJsonText(info);
    list->AddString(json.data(), Length(json));
  }
  reply.AddList(std::move(list));
}

// Only lists the library path: the next refresh tries to load it. Any local
// client, web pages included, may call this, so the registry takes only
// trusted files, and the path, of any length, is logged cut short.
void HandleStartOESPlugin(const IRPCParams& request, IRPCParams& reply) {
  PrintMethodLine("StartOESPlugin", "Begin");
  const std::string path = ReadText(request, "OESPluginPath");
  const RegistryChangeLock held(GlobalSignWrapper());
  SignWrapper* registry = held.registry();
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

void HandleCloseOESPlugin(const IRPCParams& request, IRPCParams& reply) {
  const std::string name = ReadText(request, "OESName");
  RegistryChangeLock held(GlobalSignWrapper());
  const std::vector<std::string> names = RefreshedNames(held);
  if (std::find(names.begin(), names.end(), name) == names.end()) {
    reply.AddKeyValueInt("StatusCode", -1);
    reply.AddKeyValueString("StatusMsg", NoFindMessage(name));
    return;
  }
  held.MakeExclusive();
  held.registry()->UnLoadOESPlugin(name);
  // Its sessions went with it; nothing can open one meanwhile.
  ProcessSessionOwners().ForgetProvider(name);
  LogInfo("%s", ("UnLoad " + name).c_str());
  reply.AddKeyValueInt("StatusCode", 0);
  reply.AddKeyValueString("StatusMsg", "");
}

// Deliberately nothing: the server goes on serving.
void HandleShutDownServer(const IRPCParams&, IRPCParams&) {}

// Without an adapter the reply is false: the provider cannot offer anything.
void HandleHasFunc(const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(request, reply, {.name = "HasFunc", .session = MethodRules::Session::kUnused});
  const std::string function_name = ReadPositionalText(request, 0);
  CRF_OESPlugin* adapter = call.FindAdapter();
  reply.AddBool(adapter != nullptr && adapter->HasFunc(function_name));
}

void HandleGetErrorMessage(const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(request, reply, {.name = "GetErrorMessage", .line = MethodRules::Line::kNone});
  const int32_t code = ReadInt(request, "StatusCode");
  if (CRF_OESPlugin* adapter = call.FindAdapter()) {
    call.set_message(adapter->GetErrMessage(code, "", call.session()));
  }
  call.AddText("StatusMsg", call.message());
}
