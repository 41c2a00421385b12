// How long a reader of a host channel looks for the next frame before it
// falls asleep (platform::SpinUntilReadable). On an otherwise idle machine
// a thread woken from sleep pays some tens of microseconds; a reply to a
// quick call, and the next request of a client that calls back to back,
// often come sooner than that, and looking for them saves the wake-up.
// With fewer than four processors the look would take the time the other
// side needs to answer, so there is none.
// Threads: any.
#pragma once

#include <chrono>

// The server's reader, waiting for a reply.
std::chrono::microseconds ReplySpin();
// The host's reader, waiting for the next request: long enough for a
// client's round trip through the server.
std::chrono::microseconds RequestSpin();
