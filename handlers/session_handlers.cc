// Provider sessions and login. The session number 1 stands for "no provider
// session": OpenSession answers it whenever the provider gives no real number,
// and CloseSession does not forward it. A number the provider gives is bound
// to the caller's user, until CloseSession closes it
// (handlers/session_owners.h).
#include "handlers/handler_support.h"
#include "handlers/handlers.h"
#include "handlers/session_owners.h"
#include "util/logging.h"
#include "util/text_utils.h"

namespace {

// Only these generations keep sessions of their own.
bool HasProviderSessions(const CRF_OESPlugin& adapter) {
  return adapter.OESVersion() == oes_version::kV4 || adapter.OESVersion() == oes_version::kV2;
}

}  // namespace

// A provider failure is not replied: the client falls back to session 1.
void HandleOpenSession(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "OpenSession", .session = MethodRules::Session::kUnused});
  int32_t session = 0;
  if (CRF_OESPlugin* adapter = call.FindAdapter()) {
    session = 1;
    if (HasProviderSessions(*adapter)) {
      int32_t opened = 0;
      if (adapter->OpenSession(&opened) == 0) {
        if (opened != 0) {
          session = opened;
          ProcessSessionOwners().Opened(adapter->OESName(), session, request.caller_user());
        } else {
          LogWarn("%s", "OpenSession return 0 but session is NULL");
        }
      }
    }
  }
  LogError("%s", FormatString("[%s] OpenSession: %ld", call.oes_name().c_str(),
                              static_cast<long>(session))
                     .c_str());
  call.AddStatus();
  call.AddText("Session", FormatString("%ld", static_cast<long>(session)));
}

void HandleCloseSession(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "CloseSession"});
  call.Run([&](CRF_OESPlugin& adapter) {
    const int32_t session = call.session() == 1 ? 0 : call.session();
    if (session == 0) {
      LogError("%s", "Ignore CloseSession");
      return 0;
    }
    const int32_t code = adapter.CloseSession(session);
    // A closed session's binding goes. Another user's number was replaced
    // before it came here, and the replacement is never bound: such a close
    // forgets nothing.
    if (IsSuccessStatus(code)) ProcessSessionOwners().Closed(adapter.OESName(), session);
    return code;
  });
  call.AddStatus();
}

// The user name and the password go to the adapter and nowhere else.
void HandleLogin(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply,
                   {.name = "Login", .session = MethodRules::Session::kQuiet});
  const std::string user_name = ReadText(request, "usr.UserName");
  const std::string password = ReadText(request, "PassWord");
  call.Run(
      [&](CRF_OESPlugin& adapter) { return adapter.Login(password, user_name, call.session()); });
  call.AddStatus();
}

void HandleLogout(SignWrapper* registry, const IRPCParams& request, IRPCParams& reply) {
  HandlerCall call(registry, request, reply, {.name = "Logout"});
  call.Run([&](CRF_OESPlugin& adapter) { return adapter.Logout(call.session()); });
  call.AddStatus();
}
