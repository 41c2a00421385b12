// The number of files (sockets included) the process may hold open. A server
// that keeps one socket per client raises its own limit to the most the
// system allows it, so many open connections cannot starve new ones.
// Process-wide; call from one thread at start-up. On Windows, where sockets
// are not limited, it is the runtime library's limit on open streams.
#pragma once

#include <cstddef>

// Raises the process's limit on open files to the highest value it may set
// without privileges, and returns the limit in force afterwards (the old one
// when raising fails).
std::size_t RaiseOpenFileLimit();
