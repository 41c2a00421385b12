// Where the provider keeps its seals and how far it lets clients go, from
// the plugin.ini beside the library file (key SealStore and the limits of
// session_limits.h; the demo PIN is read by demo_pin.h), so each copy of the
// library follows the plugin.ini in its own folder. The values of plugin.ini
// and whether the library folder is writable are kept, and looked at again
// only after plugin.ini or that folder changed (file_watch.h); the library's
// own path is resolved once.
// Threads: safe from any thread; the kept values are under a lock of their own.
#pragma once

#include <string>

#include "providers/soft_seal/session_limits.h"

namespace soft_seal {

struct Settings {
  std::string library_folder;  // folder of this library file
  // The seal store: SealStore (relative to the library folder unless
  // absolute); without it <library folder>/store when that folder is
  // writable, else <user data folder>/tvruvurazar/soft_seal (file_system.h:
  // $XDG_DATA_HOME, else $HOME/.local/share; %LOCALAPPDATA% on Windows).
  // "" when none can be named.
  std::string store_folder;
  SessionLimits limits;  // of plugin.ini, with the defaults where it gives none
};

Settings ReadSettings();

}  // namespace soft_seal
