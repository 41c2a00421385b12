// Windows open-file limit (see platform/open_file_limit.h). Sockets and the
// system's handles have no per-process limit a program can raise (the
// handle table holds millions); what is limited is the runtime library's
// table of streams, 512 by default and at most 2048, which the server's own
// files and a provider's stdio files share. The limit raised and returned is
// that one: the connections a server keeps must leave room for its files.
#include "platform/open_file_limit.h"

#include <cstdio>

namespace {

constexpr int kMostStreams = 2048;  // the runtime library's own ceiling

}  // namespace

std::size_t RaiseOpenFileLimit() {
  _setmaxstdio(kMostStreams);  // on failure the old limit stays in force
  return static_cast<std::size_t>(_getmaxstdio());
}
