#include "util/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "util/pending_lines.h"
#include "util/text_utils.h"

namespace {

// The standard-output lines collected while HoldConsoleLines is on.
struct HeldLines {
  bool holding = false;  // under HeldLinesMutex()
  PendingLines lines;    // under HeldLinesMutex(), except for the crash hook
};
// Constant-initialised: usable before any constructor of the program runs.
constinit HeldLines g_held;

// Guards g_held. A function's own static rather than a member: a mutex
// cannot be constant-initialised everywhere (MinGW's cannot), and a line
// may be printed before this file's globals are constructed.
std::mutex& HeldLinesMutex() {
  static std::mutex mutex;
  return mutex;
}

void WriteOut(std::string_view bytes) {
  const std::lock_guard<std::mutex> lock(HeldLinesMutex());
  if (g_held.holding) {
    g_held.lines.Append(STDOUT_FILENO, bytes);
    return;
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text);
  line += '\n';
  WriteOut(line);
}

void PrintError(std::string_view text) {
  std::fputs("TvRUVUrazar: ", stderr);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void PrintFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatStringV(format, args);
  va_end(args);
  WriteOut(text);
}

void HoldConsoleLines(bool hold) {
  const std::lock_guard<std::mutex> lock(HeldLinesMutex());
  if (!hold) g_held.lines.WriteTo(STDOUT_FILENO);
  g_held.holding = hold;
}

void WriteHeldConsoleLines() {
  const std::lock_guard<std::mutex> lock(HeldLinesMutex());
  g_held.lines.WriteTo(STDOUT_FILENO);
}

// The crashed thread may itself hold the mutex, so waiting for it could hang.
void WriteHeldConsoleLinesAtCrash() { g_held.lines.WriteAtCrash(STDOUT_FILENO); }
