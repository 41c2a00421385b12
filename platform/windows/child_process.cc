// Windows child processes (see platform/child_process.h). The child starts
// suspended, joins a job object of its own that kills every process in it
// when the job is terminated or its last handle closed, and only then runs:
// whatever it starts is in the job too, and nothing outlives the server.
// Only its standard output and error are inherited.
//
// Socket handles cannot be inherited (not reliably on Windows, not at all
// under Wine), so the channel is a loopback connection: Start listens on
// 127.0.0.1, port 0, and puts the port and a random token into the child's
// environment block (kChannelVariable); the child connects and sends the
// token first. Start keeps the first connection that brings the right token,
// closes the others and the listener, and the child removes the variable
// from its environment, so that programs it starts never see it.
#include "platform/child_process.h"

#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/socket_transfer.h"
#include "platform/windows/wide_text.h"
#include "platform/windows/winsock.h"

namespace platform {
namespace {

constexpr wchar_t kChannelVariable[] = L"TVRUVURAZAR_PARENT_CHANNEL";
// The token's random bytes; sent as twice as many hexadecimal digits.
constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenLength = 2 * kTokenBytes;
// How long the child has to connect: a cold start of Wine alone takes 2.5 s.
constexpr auto kConnectTime = std::chrono::seconds(30);
// How long a connection has to send its token.
constexpr auto kTokenTime = std::chrono::seconds(5);
// The exit code of a child this side kills (DBG_TERMINATE_PROCESS, the code
// debuggers end a process with), which Describe names as a kill.
constexpr DWORD kKilledExitCode = 0x40010004;
// Exit codes from here on are NTSTATUS error codes: the process ended by an
// exception (0xC0000005 an access violation, 0xC00000FD a stack overflow).
constexpr DWORD kFirstExceptionCode = 0xC0000000;

SystemError ErrorOf(DWORD code) {
  const std::string text = SystemErrorText(static_cast<int>(code));
  return SystemError{static_cast<int>(code), text.empty() ? "error " + std::to_string(code) : text};
}

SystemError LastError() { return ErrorOf(GetLastError()); }
SystemError LastSocketError() { return ErrorOf(static_cast<DWORD>(WSAGetLastError())); }

// `argument` quoted so that the child's C runtime (CommandLineToArgvW rules)
// reads it back as it is: backslashes count only before a quote.
void AppendQuoted(const std::wstring& argument, std::wstring* line) {
  if (!line->empty()) line->push_back(L' ');
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line->append(argument);
    return;
  }
  line->push_back(L'"');
  size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote each backslash is doubled and the quote escaped.
    line->append(character == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line->push_back(character);
  }
  line->append(2 * backslashes, L'\\');  // before the closing quote
  line->push_back(L'"');
}

bool MakeToken(std::string* token) {
  unsigned char bytes[kTokenBytes];
  if (!BCRYPT_SUCCESS(
          BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return false;
  }
  static const char kDigits[] = "0123456789abcdef";
  token->clear();
  for (const unsigned char byte : bytes) {
    token->push_back(kDigits[byte >> 4]);
    token->push_back(kDigits[byte & 15]);
  }
  return true;
}

// Compares all of both, so that the time taken tells nothing of where a
// wrong token differs.
bool SameToken(const char* received, const std::string& token) {
  unsigned char difference = 0;
  for (size_t index = 0; index < kTokenLength; ++index) {
    difference |= static_cast<unsigned char>(received[index] ^ token[index]);
  }
  return difference == 0;
}

// This process's environment with `variable` (L"NAME=value") in place of any
// earlier value of that name, as a block for CreateProcessW.
std::wstring EnvironmentWith(const std::wstring& variable) {
  const std::wstring prefix = variable.substr(0, variable.find(L'=') + 1);
  std::wstring block;
  wchar_t* const strings = GetEnvironmentStringsW();
  for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    if (CompareStringOrdinal(entry, static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
      continue;
    }
    block.append(entry);
    block.push_back(L'\0');
  }
  if (strings != nullptr) FreeEnvironmentStringsW(strings);
  block.append(variable);
  block.push_back(L'\0');
  return block;
}

// Reads the token a fresh connection sends first; true when it is `token`.
bool BringsToken(SOCKET connection, const std::string& token) {
  char received[kTokenLength];
  size_t have = 0;
  const Deadline deadline = Deadline::After(kTokenTime);
  while (have < kTokenLength) {
    size_t got = 0;
    if (ReceiveSome(static_cast<int>(connection), received + have, kTokenLength - have, &got,
                    deadline, /*wait_first=*/true) != TransferResult::kDone) {
      return false;
    }
    have += got;
  }
  return SameToken(received, token);
}

// Waits on `listener` for the child's connection with `token`: the connected
// socket, or INVALID_SOCKET with `*error` once the child has ended or the
// time is up.
SOCKET AcceptChild(SOCKET listener, HANDLE process, const std::string& token, SystemError* error) {
  const auto give_up_at = std::chrono::steady_clock::now() + kConnectTime;
  while (std::chrono::steady_clock::now() < give_up_at) {
    // In slices, to notice a child that ends without connecting.
    WSAPOLLFD wait = {listener, POLLRDNORM, 0};
    const int ready = WSAPoll(&wait, 1, 100);
    if (ready == SOCKET_ERROR) {
      *error = LastSocketError();
      return INVALID_SOCKET;
    }
    if (ready > 0) {
      const SOCKET connection = accept(listener, nullptr, nullptr);
      if (connection != INVALID_SOCKET) {
        SetHandleInformation(reinterpret_cast<HANDLE>(connection), HANDLE_FLAG_INHERIT, 0);
        if (SetNonBlocking(connection, true) && BringsToken(connection, token)) return connection;
        closesocket(connection);
      }
    }
    if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      *error = SystemError{
          0, "the program ended before it connected (exit code " + std::to_string(code) + ")"};
      return INVALID_SOCKET;
    }
  }
  *error = SystemError{static_cast<int>(WAIT_TIMEOUT), "the program did not connect in time"};
  return INVALID_SOCKET;
}

// A job that kills its processes when its last handle closes; null with
// `*error`.
HANDLE CreateKillingJob(SystemError* error) {
  const HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    *error = LastError();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  // A process in it that crashes ends at once instead of waiting in the
  // system's error dialog for someone to close it.
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    *error = LastError();
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The standard output and error, made inheritable for the child: only these
// go into its handle list. Closed by the destructor.
struct InheritedOutputs {
  HANDLE output = nullptr;
  HANDLE error = nullptr;
  InheritedOutputs() {
    output = InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
    error = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
  }
  ~InheritedOutputs() {
    if (output != nullptr) CloseHandle(output);
    if (error != nullptr) CloseHandle(error);
  }
  static HANDLE InheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      return nullptr;
    }
    return copy;
  }
};

// Starts `program` suspended with only the standard output and error
// inherited, puts it into `job` and lets it run. `*started` keeps the
// process handle (the thread's is closed); false with `*error`.
bool StartInJob(const std::wstring& program, std::wstring* command_line, std::wstring* environment,
                HANDLE job, PROCESS_INFORMATION* started, SystemError* error) {
  const InheritedOutputs outputs;
  HANDLE inherited[2];
  DWORD inherited_count = 0;
  if (outputs.output != nullptr) inherited[inherited_count++] = outputs.output;
  if (outputs.error != nullptr) inherited[inherited_count++] = outputs.error;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_buffer(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buffer.data());
  const bool have_list = InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) != 0;
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  // Without the list (or without outputs) nothing at all is inherited.
  if (have_list && inherited_count != 0 &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    startup.lpAttributeList = attributes;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdOutput = outputs.output;
    startup.StartupInfo.hStdError = outputs.error;
  }
  // The child leads a console process group of its own, so that console
  // events can be sent to it alone. It shares a console window the parent
  // has; without one, it gets no window of its own either.
  const DWORD console_flags =
      CREATE_NEW_PROCESS_GROUP | (GetConsoleWindow() != nullptr ? 0 : CREATE_NO_WINDOW);
  const BOOL created = CreateProcessW(
      program.c_str(), command_line->data(), nullptr, nullptr,
      startup.lpAttributeList != nullptr ? TRUE : FALSE,
      CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | console_flags,
      environment->data(), nullptr, &startup.StartupInfo, started);
  if (have_list) DeleteProcThreadAttributeList(attributes);
  if (!created) {
    *error = LastError();
    return false;
  }
  if (!AssignProcessToJobObject(job, started->hProcess)) {
    *error = LastError();
    TerminateProcess(started->hProcess, kKilledExitCode);
    WaitForSingleObject(started->hProcess, INFINITE);
    CloseHandle(started->hThread);
    CloseHandle(started->hProcess);
    return false;
  }
  ResumeThread(started->hThread);
  CloseHandle(started->hThread);
  return true;
}

// The live children's jobs by child id, for ResidentBytesOfGroups; a child
// leaves it before its job handle is closed. Made on first use, so that
// nothing depends on the order of static initialisation.
struct LiveJobs {
  std::mutex mutex;
  std::unordered_map<int, HANDLE> by_child;
};
LiveJobs& TheLiveJobs() {
  static LiveJobs live;
  return live;
}

// The working sets of the processes in `job` together; nothing when the
// system does not tell.
std::optional<uint64_t> JobResidentBytes(HANDLE job) {
  std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                                    63 * sizeof(ULONG_PTR));
  for (;;) {
    auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
    if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list,
                                   static_cast<DWORD>(buffer.size()), nullptr) &&
        GetLastError() != ERROR_MORE_DATA) {
      return std::nullopt;
    }
    if (list->NumberOfProcessIdsInList < list->NumberOfAssignedProcesses) {
      buffer.resize(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) +
                    (list->NumberOfAssignedProcesses + 16) * sizeof(ULONG_PTR));
      continue;
    }
    uint64_t total = 0;
    for (DWORD index = 0; index < list->NumberOfProcessIdsInList; ++index) {
      const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                         static_cast<DWORD>(list->ProcessIdList[index]));
      if (process == nullptr) continue;  // ended meanwhile
      PROCESS_MEMORY_COUNTERS counters{};
      if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        total += counters.WorkingSetSize;
      }
      CloseHandle(process);
    }
    return total;
  }
}

ChildStatus StatusOf(DWORD exit_code) {
  ChildStatus status;
  status.signaled = exit_code == kKilledExitCode || exit_code >= kFirstExceptionCode;
  status.code = static_cast<int>(exit_code);
  return status;
}

// Ctrl+C and Ctrl+Break are the parent's to handle (see OpenParentChannel).
BOOL WINAPI LeaveBreaksToParent(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

}  // namespace

struct ChildProcess::SystemHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

void CloseDescriptor(int descriptor) {
  if (descriptor >= 0) closesocket(static_cast<SOCKET>(descriptor));
}

void ShutdownSending(int descriptor) {
  if (descriptor >= 0) shutdown(static_cast<SOCKET>(descriptor), SD_SEND);
}

bool CloseOnExec(int descriptor) {
  return descriptor >= 0 &&
         SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<intptr_t>(descriptor)),
                              HANDLE_FLAG_INHERIT, 0);
}

GroupMemory ResidentBytesOfGroups() {
  GroupMemory groups;
  LiveJobs& live = TheLiveJobs();
  const std::lock_guard<std::mutex> lock(live.mutex);
  for (const auto& [id, job] : live.by_child) {
    const std::optional<uint64_t> resident = JobResidentBytes(job);
    if (resident.has_value()) groups[id] = *resident;
  }
  return groups;
}

std::string ChildStatus::Describe() const {
  const auto exit_code = static_cast<DWORD>(code);
  if (!signaled) return "status " + std::to_string(exit_code);
  char text[32];
  std::snprintf(text, sizeof text, "%s 0x%08lX",
                exit_code == kKilledExitCode ? "kill" : "exception",
                static_cast<unsigned long>(exit_code));
  return text;
}

int OpenParentChannel(SystemError* error) {
  wchar_t value[128];  // "port:token"
  const DWORD length = GetEnvironmentVariableW(kChannelVariable, value, 128);
  if (length == 0 || length >= 128) {
    *error = SystemError{static_cast<int>(ERROR_ENVVAR_NOT_FOUND), "no channel to a parent"};
    return -1;
  }
  SetEnvironmentVariableW(kChannelVariable, nullptr);
  int port = 0;
  wchar_t token_text[kTokenLength + 1] = {};
  if (swscanf(value, L"%d:%64ls", &port, token_text) != 2 || wcslen(token_text) != kTokenLength) {
    *error = SystemError{static_cast<int>(ERROR_INVALID_DATA), "a channel variable out of form"};
    return -1;
  }
  char token[kTokenLength];
  for (size_t index = 0; index < kTokenLength; ++index)
    token[index] = static_cast<char>(token_text[index]);

  const SOCKET channel = OpenTcpSocket(AF_INET);
  if (channel == INVALID_SOCKET) {
    *error = LastSocketError();
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(port));
  if (connect(channel, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !SetNonBlocking(channel, true)) {
    *error = LastSocketError();
    closesocket(channel);
    return -1;
  }
  const ByteRange range{token, sizeof token};
  if (SendRanges(static_cast<int>(channel), {&range, 1}, Deadline::After(kTokenTime)) !=
      TransferResult::kDone) {
    *error = SystemError{0, "the parent did not take the channel's token"};
    closesocket(channel);
    return -1;
  }
  SetConsoleCtrlHandler(&LeaveBreaksToParent, TRUE);
  return static_cast<int>(channel);
}

ChildProcess::ChildProcess(int id, std::unique_ptr<SystemHandles> handles)
    : id_(id), handles_(std::move(handles)) {
  LiveJobs& live = TheLiveJobs();
  const std::lock_guard<std::mutex> lock(live.mutex);
  live.by_child[id_] = handles_->job;
}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  int* channel, SystemError* error) {
  std::string token;
  if (!MakeToken(&token)) {
    *error = SystemError{0, "no random token for the channel"};
    return nullptr;
  }
  // Non-blocking: an accept after the wait never hangs on a connection that
  // went away in between.
  sockaddr_in address;
  const SOCKET listener = ListenOnLoopback(8, &address);
  if (listener == INVALID_SOCKET || !SetNonBlocking(listener, true)) {
    *error = LastSocketError();
    if (listener != INVALID_SOCKET) closesocket(listener);
    return nullptr;
  }
  const int port = ntohs(address.sin_port);
  const HANDLE job = CreateKillingJob(error);
  if (job == nullptr) {
    closesocket(listener);
    return nullptr;
  }

  std::wstring command_line;
  const std::wstring wide_program = Widen(program);
  AppendQuoted(wide_program, &command_line);
  for (const std::string& argument : arguments) AppendQuoted(Widen(argument), &command_line);
  std::wstring environment = EnvironmentWith(std::wstring(kChannelVariable) + L"=" +
                                             std::to_wstring(port) + L":" + Widen(token));

  PROCESS_INFORMATION started{};
  if (!StartInJob(wide_program, &command_line, &environment, job, &started, error)) {
    closesocket(listener);
    CloseHandle(job);
    return nullptr;
  }
  auto handles = std::make_unique<SystemHandles>();
  handles->process = started.hProcess;
  handles->job = job;
  std::unique_ptr<ChildProcess> child(
      new ChildProcess(static_cast<int>(started.dwProcessId), std::move(handles)));
  const SOCKET connection = AcceptChild(listener, started.hProcess, token, error);
  closesocket(listener);
  if (connection == INVALID_SOCKET) return nullptr;  // the destructor kills it
  *channel = static_cast<int>(connection);
  return child;
}

ChildProcess::~ChildProcess() { Kill(); }

void ChildProcess::KillGroupAndCollect() {
  {
    LiveJobs& live = TheLiveJobs();
    const std::lock_guard<std::mutex> lock(live.mutex);
    live.by_child.erase(id_);
  }
  // A child that has ended keeps its exit code: terminating changes only
  // the processes still running.
  TerminateJobObject(handles_->job, kKilledExitCode);
  WaitForSingleObject(handles_->process, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(handles_->process, &exit_code);
  CloseHandle(handles_->process);
  CloseHandle(handles_->job);
  collected_ = true;
  status_ = StatusOf(exit_code);
}

bool ChildProcess::WaitFor(int milliseconds, ChildStatus* status) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (collected_) {
      *status = status_;
      return true;
    }
  }
  // Unlocked: only the owner collects, and the owner is the one waiting, so
  // the handle stays open meanwhile.
  if (WaitForSingleObject(handles_->process, static_cast<DWORD>(std::max(milliseconds, 0))) !=
      WAIT_OBJECT_0) {
    return false;
  }
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!collected_) KillGroupAndCollect();
  *status = status_;
  return true;
}

ChildStatus ChildProcess::Kill() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!collected_) KillGroupAndCollect();
  return status_;
}

void ChildProcess::KillWithoutWaiting() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!collected_) TerminateJobObject(handles_->job, kKilledExitCode);
}

}  // namespace platform
