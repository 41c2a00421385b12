#include "platform/child_process.h"

#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_transfer.h"
#include "platform/windows/winsock.h"

namespace {

using namespace std::chrono_literals;

// The test program started again as a child: its first argument names what
// it does, before gtest is reached (see ChildRole below).
constexpr char kRoleFlag[] = "--child-process-test-role=";

std::string ThisProgram() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  char utf8[4 * MAX_PATH];
  const int size = WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length), utf8,
                                       sizeof utf8, nullptr, nullptr);
  return std::string(utf8, static_cast<size_t>(size));
}

bool SendText(int channel, const std::string& text) {
  const platform::ByteRange range{text.data(), text.size()};
  return platform::SendRanges(channel, {&range, 1}, platform::Deadline::After(20s)) ==
         platform::TransferResult::kDone;
}

// Reads up to and without a new line; "" when the channel ends first.
std::string ReceiveLine(int channel) {
  std::string line;
  char byte = 0;
  size_t received = 0;
  while (platform::ReceiveSome(channel, &byte, 1, &received, platform::Deadline::After(20s)) ==
             platform::TransferResult::kDone &&
         byte != '\n') {
    line.push_back(byte);
  }
  return line;
}

// The child's side of the channel variable: "port:token" as Start sets it.
std::string ChannelVariable() {
  char value[128] = {};
  const DWORD length = GetEnvironmentVariableA("TVRUVURAZAR_PARENT_CHANNEL", value, sizeof value);
  return length < sizeof value ? std::string(value, length) : std::string();
}

// CompareObjectHandles (Windows 10 on; not in MinGW's import library): do
// the handles name the same object? False without the function.
bool SameObject(HANDLE first, HANDLE second) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  const HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  const auto compare = kernelbase == nullptr
                           ? nullptr
                           : reinterpret_cast<Compare>(reinterpret_cast<void*>(
                                 GetProcAddress(kernelbase, "CompareObjectHandles")));
  return compare != nullptr && compare(first, second);
}

// The name of the event AChildInheritsNoOtherHandle makes in `parent`.
std::wstring InheritTestEventName(unsigned long parent) {
  return L"Local\\TvRUVUrazar-inherit-test-" + std::to_wstring(parent);
}

// Connects to the parent's port with a wrong token first; "refused" when
// the parent closed that connection.
std::string TryWrongToken() {
  const std::string variable = ChannelVariable();
  const SOCKET stranger = platform::OpenTcpSocket(AF_INET);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(std::atoi(variable.c_str())));
  if (connect(stranger, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return "no connection";
  }
  const std::string wrong(64, 'a');
  send(stranger, wrong.data(), static_cast<int>(wrong.size()), 0);
  DWORD wait_ms = 20000;
  setsockopt(stranger, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&wait_ms),
             sizeof wait_ms);
  char byte = 0;
  const int got = recv(stranger, &byte, 1, 0);
  const int error = WSAGetLastError();
  closesocket(stranger);
  return got == 0 || (got < 0 && error != WSAETIMEDOUT) ? "refused" : "kept";
}

// Runs the child role `role` and ends the process with its status.
[[noreturn]] void RunChild(const std::string& role) {
  if (role == "exit7") ExitProcess(7);  // never connects
  if (role == "sleep") {                // a grandchild, without a channel
    Sleep(60000);
    ExitProcess(0);
  }
  const std::string wrong_token = role == "wrong-token" ? TryWrongToken() : "";
  platform::SystemError error;
  const int channel = platform::OpenParentChannel(&error);
  if (channel < 0) {
    std::fprintf(stderr, "child %s: %s\n", role.c_str(), error.text.c_str());
    ExitProcess(100);
  }
  // Taken once: the variable is gone, and a second open fails.
  if (!ChannelVariable().empty() || platform::OpenParentChannel(&error) >= 0) ExitProcess(101);
  if (role == "echo") {
    SendText(channel, "echo " + ReceiveLine(channel) + "\n");
    ExitProcess(3);
  }
  if (role == "wrong-token") {
    SendText(channel, wrong_token + "\n");
    ReceiveLine(channel);
    ExitProcess(0);
  }
  if (role.rfind("event-", 0) == 0) {
    // Is the handle number the parent named its event (opened here by its
    // name), inherited?
    char* number_end = nullptr;
    const unsigned long parent = std::strtoul(role.c_str() + 6, &number_end, 10);
    const auto value = reinterpret_cast<HANDLE>(std::strtoul(number_end + 1, nullptr, 10));
    // A number that names nothing here was not inherited; looked at first,
    // as the event opened by name might take that very number.
    DWORD flags = 0;
    const bool names_something = GetHandleInformation(value, &flags) != 0;
    const HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, InheritTestEventName(parent).c_str());
    const bool inherited = names_something && opened != nullptr && SameObject(value, opened);
    SendText(channel, inherited ? "inherited\n" : "not inherited\n");
    ExitProcess(0);
  }
  if (role == "break") {
    // To its own console process group only: a Ctrl+Break that it leaves
    // to its parent, which here is not listening.
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, GetCurrentProcessId()) != 0;
    Sleep(500);
    SendText(channel, sent ? "alive\n" : "not sent\n");
    ExitProcess(0);
  }
  if (role == "exception") {
    ReceiveLine(channel);
    SetErrorMode(SEM_NOGPFAULTERRORBOX);       // no crash report (Wine prints one)
    *static_cast<volatile int*>(nullptr) = 1;  // an access violation
    ExitProcess(0);
  }
  if (role == "parent") {
    // Starts a grandchild that sleeps, and holds 64 MiB of its own.
    const size_t size = 64u << 20;
    char* block = static_cast<char*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    for (size_t at = 0; block != nullptr && at < size; at += 4096) block[at] = 1;
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(path) + L"\" --child-process-test-role=sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(path, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
      ExitProcess(102);
    }
    SendText(channel, std::to_string(started.dwProcessId) + "\n");
    ReceiveLine(channel);
    ExitProcess(4);
  }
  ExitProcess(103);  // no such role
}

// Checks the command line before gtest does: a child role never reaches it.
const bool child_role_checked = [] {
  const char* line = GetCommandLineA();
  const char* flag = std::strstr(line, kRoleFlag);
  if (flag != nullptr) {
    std::string role(flag + std::strlen(kRoleFlag));
    role = role.substr(0, role.find_first_of(" \""));
    RunChild(role);
  }
  return true;
}();

std::unique_ptr<platform::ChildProcess> StartRole(const std::string& role, int* channel) {
  platform::SystemError error;
  std::unique_ptr<platform::ChildProcess> child = platform::ChildProcess::Start(
      ThisProgram(), {std::string(kRoleFlag) + role}, channel, &error);
  EXPECT_NE(child, nullptr) << error.text;
  return child;
}

// A process still runs: it can be opened and has not ended.
bool Runs(DWORD id) {
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  if (process == nullptr) return false;
  const bool runs = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return runs;
}

TEST(ChildProcessTest, TheChannelConnectsParentAndChildOnly) {
  int channel = -1;
  std::unique_ptr<platform::ChildProcess> child = StartRole("echo", &channel);
  ASSERT_NE(child, nullptr);
  // The token went into the child's environment alone.
  EXPECT_EQ(GetEnvironmentVariableA("TVRUVURAZAR_PARENT_CHANNEL", nullptr, 0), 0u);
  ASSERT_TRUE(SendText(channel, "hello\n"));
  EXPECT_EQ(ReceiveLine(channel), "echo hello");
  platform::ChildStatus status;
  ASSERT_TRUE(child->WaitFor(20000, &status));
  EXPECT_FALSE(status.signaled);
  EXPECT_EQ(status.code, 3);
  EXPECT_EQ(status.Describe(), "status 3");
  platform::CloseDescriptor(channel);
}

TEST(ChildProcessTest, AConnectionWithAWrongTokenIsRefused) {
  int channel = -1;
  std::unique_ptr<platform::ChildProcess> child = StartRole("wrong-token", &channel);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ReceiveLine(channel), "refused");
  platform::CloseDescriptor(channel);
}

// An inheritable handle of the parent other than its standard output and
// error does not reach the child.
TEST(ChildProcessTest, AChildInheritsNoOtherHandle) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const std::wstring name = InheritTestEventName(GetCurrentProcessId());
  const HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  // The child's way of telling the event by its name works here.
  const HANDLE opened = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
  ASSERT_TRUE(SameObject(event, opened)) << "no way to compare handles here";
  CloseHandle(opened);
  int channel = -1;
  std::unique_ptr<platform::ChildProcess> child =
      StartRole("event-" + std::to_string(GetCurrentProcessId()) + "-" +
                    std::to_string(reinterpret_cast<uintptr_t>(event)),
                &channel);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ReceiveLine(channel), "not inherited");
  CloseHandle(event);
  platform::CloseDescriptor(channel);
}

TEST(ChildProcessTest, AChildLeavesConsoleBreaksToItsParent) {
  int channel = -1;
  std::unique_ptr<platform::ChildProcess> child = StartRole("break", &channel);
  ASSERT_NE(child, nullptr);
  const std::string answer = ReceiveLine(channel);
  if (answer == "not sent") {
    platform::CloseDescriptor(channel);
    // Wine's console refuses the event (ERROR_INVALID_HANDLE).
    GTEST_SKIP() << "the system sends no console event to a process group here";
  }
  EXPECT_EQ(answer, "alive");
  platform::ChildStatus status;
  ASSERT_TRUE(child->WaitFor(20000, &status));
  EXPECT_EQ(status.code, 0) << status.Describe();
  platform::CloseDescriptor(channel);
}

TEST(ChildProcessTest, AChildThatEndsWithoutConnectingFailsTheStartSoon) {
  const auto start = std::chrono::steady_clock::now();
  int channel = -1;
  platform::SystemError error;
  EXPECT_EQ(platform::ChildProcess::Start(ThisProgram(), {std::string(kRoleFlag) + "exit7"},
                                          &channel, &error),
            nullptr);
  EXPECT_NE(error.text.find("exit code 7"), std::string::npos) << error.text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  // And a program that is not there fails at once.
  EXPECT_EQ(platform::ChildProcess::Start("C:\\no\\such\\program.exe", {}, &channel, &error),
            nullptr);
  EXPECT_NE(error.code, 0);
}

TEST(ChildProcessTest, AnExceptionCodeIsTold) {
  int channel = -1;
  std::unique_ptr<platform::ChildProcess> child = StartRole("exception", &channel);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(SendText(channel, "\n"));
  platform::ChildStatus status;
  ASSERT_TRUE(child->WaitFor(20000, &status));
  EXPECT_TRUE(status.signaled);
  EXPECT_EQ(status.Describe(), "exception 0xC0000005");
  platform::CloseDescriptor(channel);
}

// However the child ends, the processes it started end with it, and its
// group's memory counts theirs and its own.
TEST(ChildProcessTest, TheProcessesAChildStartsEndWithIt) {
  enum class Ending { kKilled, kKilledWithoutWaiting, kExited };
  for (const Ending ending : {Ending::kKilled, Ending::kKilledWithoutWaiting, Ending::kExited}) {
    SCOPED_TRACE(static_cast<int>(ending));
    int channel = -1;
    std::unique_ptr<platform::ChildProcess> child = StartRole("parent", &channel);
    ASSERT_NE(child, nullptr);
    const DWORD grandchild = static_cast<DWORD>(std::atol(ReceiveLine(channel).c_str()));
    ASSERT_NE(grandchild, 0u);
    EXPECT_TRUE(Runs(grandchild));

    const std::optional<uint64_t> resident =
        child->GroupResidentBytes(platform::ResidentBytesOfGroups());
    ASSERT_TRUE(resident.has_value());
    EXPECT_GT(*resident, uint64_t{64} << 20);

    platform::ChildStatus status;
    switch (ending) {
      case Ending::kKilled:
        status = child->Kill();
        EXPECT_TRUE(status.signaled);
        EXPECT_EQ(status.Describe(), "kill 0x40010004");
        break;
      case Ending::kKilledWithoutWaiting:
        child->KillWithoutWaiting();
        ASSERT_TRUE(child->WaitFor(20000, &status));
        EXPECT_TRUE(status.signaled);
        break;
      case Ending::kExited:
        ASSERT_TRUE(SendText(channel, "\n"));
        ASSERT_TRUE(child->WaitFor(20000, &status));
        EXPECT_FALSE(status.signaled);
        EXPECT_EQ(status.code, 4);
        break;
    }
    // Ended with the job, and left alone once collected.
    const auto give_up_at = std::chrono::steady_clock::now() + 20s;
    while (Runs(grandchild) && std::chrono::steady_clock::now() < give_up_at) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(Runs(grandchild));
    EXPECT_FALSE(child->GroupResidentBytes(platform::ResidentBytesOfGroups()).has_value());
    child->KillWithoutWaiting();
    platform::CloseDescriptor(channel);
  }
}

TEST(ChildProcessTest, OnlyAStartedChildHasAParentChannel) {
  platform::SystemError error;
  EXPECT_EQ(platform::OpenParentChannel(&error), -1);
  EXPECT_FALSE(error.text.empty());
}

}  // namespace
