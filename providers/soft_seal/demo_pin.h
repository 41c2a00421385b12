// The PIN of the demo seal, which the provider makes in an empty seal store.
// Two places may give it; the first that does wins:
//   1. the systemd credential "demo-pin": the first line of
//      $CREDENTIALS_DIRECTORY/demo-pin, without its line end (an empty file
//      gives none, so the next place counts);
//   2. DemoPIN in the plugin.ini beside the library, taken only while the file
//      grants group and others nothing (mode & 077 == 0; on Windows: its
//      access list lets no other account in, file_system.h): a PIN other
//      local users can read protects no key.
// Both are read afresh on every call; nothing is kept.
// Threads: reads files and the environment only; safe from any thread.
#pragma once

#include <string>

#include "providers/soft_seal/secret_text.h"

namespace soft_seal {

struct DemoPin {
  SecretText pin;  // empty when no place gives one
  // Why a PIN that was given is not used ("" when none was refused), for the
  // error message the server writes to its log. It never holds the PIN.
  std::string refusal;
};

DemoPin ReadDemoPin();

}  // namespace soft_seal
