// Standard output set aside for a while, so that a command whose standard
// output is its answer (meant to be read by scripts) is not mixed with the
// progress lines of the code it runs: the server's own and any a provider
// library writes. Process-wide (it changes file descriptor 1); use from one
// thread while no other thread writes to standard output.
#pragma once

namespace platform {

// While alive, everything written to standard output is discarded. The
// destructor flushes what is still buffered (into the discard) and gives
// standard output back. When the system refuses the switch, nothing is
// discarded and nothing else changes.
class StandardOutputMute {
 public:
  StandardOutputMute();
  ~StandardOutputMute();

  StandardOutputMute(const StandardOutputMute&) = delete;
  StandardOutputMute& operator=(const StandardOutputMute&) = delete;

 private:
  int saved_descriptor_ = -1;  // the real standard output while muted; -1 when not muted
};

}  // namespace platform
