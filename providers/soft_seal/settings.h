// Where the provider keeps its seals, from the plugin.ini beside the library
// file (keys SealStore and DemoPIN). The file is read afresh on every call,
// so each copy of the library follows the plugin.ini in its own folder.
// Threads: reads files and the environment only; safe from any thread.
#pragma once

#include <string>

#include "providers/soft_seal/secret_text.h"

namespace soft_seal {

struct Settings {
  std::string library_folder;  // folder of this library file
  // The seal store: SealStore (relative to the library folder unless
  // absolute); without it <library folder>/store when that folder is
  // writable, else $XDG_DATA_HOME/tvruvurazar/soft_seal, else
  // $HOME/.local/share/tvruvurazar/soft_seal. "" when none can be named.
  std::string store_folder;
};

Settings ReadSettings();

// The DemoPIN of plugin.ini (empty when absent): the PIN that protects the
// demo seal made in an empty store.
SecretText ReadDemoPin();

}  // namespace soft_seal
