// Limits of the XML-RPC server's transport that the benchmark's bare xmlrpc-c
// server (bench/bare_xmlrpc_server.cc) applies too, so that the baseline the
// server is measured against works under the same limits. Constants only: no
// dependency, so the benchmark's separate build can include it.
#pragma once

#include <cstddef>

// Largest request body (XML) accepted, over HTTP and by xmlrpc-c's parser
// (set process-wide, in place of its default of 512 KiB): calls carry the
// data to digest, sign or verify as base64.
inline constexpr std::size_t kMaxRequestBytes = 64u << 20;

// Seconds a client may leave a request unfinished before its connection is
// closed. The server (libmicrohttpd) counts them as silence, and applies them
// to a connection idle between keep-alive calls too; Abyss, in the
// benchmark, as the time a request may take to arrive. Long enough for a
// client that pauses between the calls of one task, short enough that
// abandoned connections do not pile up. A call being processed never times
// out.
inline constexpr unsigned int kConnectionTimeoutSeconds = 15;
