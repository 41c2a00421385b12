// The Host header test of a server that listens on loopback: a browser sends
// the name it resolved, so a page that rebinds its own domain to 127.0.0.1
// still sends that domain and is refused. Pure; safe from any thread.
#pragma once

#include <string_view>

// True when the header value is 127.0.0.1, localhost (any letter case) or
// [::1], optionally followed by ":" and a decimal port.
bool IsLoopbackHostHeader(std::string_view value);
