// The limits plugin.ini sets against guessing PINs and flooding the provider
// with sessions. Each key holds a positive decimal number; a key that is
// absent, or holds anything else, gives its default:
//   LoginDelayAfter=3        wrong PINs in a row before Logins are delayed
//   LoginDelayMaxSeconds=60  the longest delay between two checked PINs
//   MaxSessions=1024         open sessions at most
// Threads: reads the file only; safe from any thread.
#pragma once

#include <string>

namespace soft_seal {

struct SessionLimits {
  int login_delay_after = 3;
  int login_delay_max_seconds = 60;
  int max_sessions = 1024;
};

// The limits of the plugin.ini at `path`; the defaults when it cannot be read.
SessionLimits ReadSessionLimits(const std::string& path);

}  // namespace soft_seal
