"""Runs the real server binary for end-to-end tests.

Each ServerProcess gets its own program folder (a fresh temporary folder
holding a copy of the binary, its conf file and its log), so CurPath, the
conf file and the log are the test's own. Standard output and standard error
are collected by reader threads; every wait has a time limit, and stop()
always leaves no process behind.

When TVR_SERVER_BINARY is a Windows program (TvRUVUrazar.exe), the server
runs under Wine (see wine_program.py): the program folder holds the Windows
file names, and the paths the server reads are in Windows form (native_path;
scanned_path for those its plugin folder scan reports).
"""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import xmlrpc.client

import wine_program

BINARY = os.environ.get("TVR_SERVER_BINARY", "")
SOURCE_DIR = os.environ.get("TVR_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("TVR_BUILD_DIR", "")
FIXTURE_DIR = os.environ.get("TVR_FIXTURE_DIR", "")
WINDOWS = BINARY.endswith(".exe")
PROGRAM_SUFFIX = ".exe" if WINDOWS else ""
LIBRARY_SUFFIX = ".dll" if WINDOWS else ".so"
SERVER_PROGRAM = "TvRUVUrazar" + PROGRAM_SUFFIX
HOST_PROGRAM = "TvRUVUrazar-host" + PROGRAM_SUFFIX
# The programs whose processes belong to a program folder.
PROGRAMS = (SERVER_PROGRAM, HOST_PROGRAM)
# How the servers of this run hold their providers ("process" or
# "inprocess"): written into the conf file of each, unless the conf names it
# itself; unset, each server keeps its default. ctest runs every module in
# both ways.
ISOLATION = os.environ.get("TVR_PROVIDER_ISOLATION", "")
CONF_NAME = "TvRUVUrazar.conf"
LOG_NAME = "TvRUVUrazar.log"
# Generous: the sanitizer build starts and answers several times slower, and
# under Wine a cold start takes seconds and loopback calls are slower still.
WAIT_SECONDS = 60 if WINDOWS else 30


def fixture_library(folder, name):
    """The fixture library `name` that tests/fixtures/<folder> builds:
    lib<name>.so, or <name>.dll for the Windows server."""
    return os.path.join(FIXTURE_DIR, folder,
                        "%s.dll" % name if WINDOWS else "lib%s.so" % name)


if WINDOWS and os.environ.get("TVR_E2E_SCRATCH"):
    # The scratch folders of the tests (tempfile's) lie in a folder that only
    # its owner may change: Wine shows /tmp (mode 1777) as a folder that
    # Everyone may change, which leaves no library below it trusted. TMPDIR
    # stays as it is for Wine (see ServerProcess).
    tempfile.tempdir = os.environ["TVR_E2E_SCRATCH"]


def native_path(path):
    """`path` (absolute) as the server reads it: its Windows form under Wine."""
    return wine_program.windows_path(path) if WINDOWS else path


def scanned_path(path):
    """`path` (absolute, in the program folder) as the server's plugin folder
    scan reports it: the scan's folders are the program folder's with
    forward slashes, on Windows too (B:/... or Z:/...)."""
    return native_path(path).replace("\\", "/")


def free_port():
    """A loopback port that was free a moment ago."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def settings_of(text):
    """key -> first value of a key=value text; comment lines skipped."""
    values = {}
    for line in text.splitlines():
        line = line.strip()
        if line and not line.startswith("#") and "=" in line:
            key, _, value = line.partition("=")
            values.setdefault(key, value)
    return values


def build_setting(name):
    """A value of the build's CMakeCache.txt ("" when absent)."""
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key.split(":")[0] == name:
                return value
    return ""


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def names_setting(conf_text, key):
    """True when a line of `conf_text` sets `key`."""
    return any(line.partition("=")[0].strip() == key for line in conf_text.splitlines())


def state_isolation(conf_path):
    """Adds ProviderIsolation=ISOLATION to the conf file at `conf_path`
    (creating it when missing) unless ISOLATION is unset or the file names
    an isolation already."""
    if not ISOLATION:
        return
    try:
        with open(conf_path) as f:
            text = f.read()
    except FileNotFoundError:
        text = ""
    if names_setting(text, "ProviderIsolation"):
        return
    separator = "\n" if text and not text.endswith("\n") else ""
    with open(conf_path, "a") as f:
        f.write("%sProviderIsolation=%s\n" % (separator, ISOLATION))


def start_serving(args=(), port=None, **kwargs):
    """A ServerProcess(args, **kwargs) that serves and has answered a first
    call. Without `port` the server gets a free loopback port as "-Port=N"
    before `args`; with `port` the arguments, the conf file or the program
    folder name it, and it is the port to wait on. A server that does not
    start is stopped, and the test fails with its standard output."""
    if port is None:
        port = free_port()
        args = ["-Port=%d" % port] + list(args)
    server = ServerProcess(args, **kwargs)
    if not server.wait_serving(port):
        server.stop()
        raise AssertionError("server did not start:\n" + server.stdout.text())
    return server


def lay_out_program(test):
    """(folder, port) of a program folder laid out as scripts/lay-out-program
    lays it out (the server, the reference provider with its demo PIN, a conf
    naming a free port), in a scratch folder that `test` removes. Skips
    `test` when the build it needs is not known."""
    if not (SOURCE_DIR and BUILD_DIR):
        test.skipTest("TVR_SOURCE_DIR or TVR_BUILD_DIR is not set")
    scratch = tempfile.mkdtemp(prefix="tvr_program_")
    test.addCleanup(shutil.rmtree, scratch, True)
    program = os.path.join(scratch, "program")
    port = free_port()
    subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "lay-out-program"),
                    BUILD_DIR, program, str(port)], check=True, timeout=120)
    return program, port


def serve_program(test, program, port):
    """The server of the program folder at `program`, serving on `port` with
    its providers loaded; stopped when `test` ends."""
    server = start_serving(["-Port=%d" % port], port=port, folder=program)
    test.addCleanup(server.stop)
    server.call("GetOESPlugins")
    return server


def log_in_to_seal(test, proxy, session, pin):
    """Logs the reference provider's `session` in with `pin` through `proxy`
    and returns the id of its one seal (bytes); `test` fails otherwise."""
    login = proxy.Login({"OESName": "SoftSeal", "Session": str(session), "PassWord": pin})
    test.assertEqual(login["StatusCode"], 0, login)
    [status, [seal_id]] = proxy.GetSealList({"OESName": "SoftSeal", "Session": str(session)})
    test.assertEqual(status["StatusCode"], 0, status)
    return seal_id.encode()


class LogLines(list):
    """Lines of a log. A failure message that shows them shows the last
    SHOWN only: a busy server's whole log would bury the message."""

    SHOWN = 30

    def __repr__(self):
        if len(self) <= self.SHOWN:
            return list.__repr__(self)
        return "<%d log lines; the last %d:\n%s>" % (
            len(self), self.SHOWN, "\n".join(repr(line) for line in self[-self.SHOWN:]))


class _Collector:
    """Collects everything a pipe delivers until it closes."""

    def __init__(self, pipe):
        self._data = bytearray()
        self._closed = False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        while True:
            chunk = os.read(pipe.fileno(), 65536)
            with self._changed:
                if not chunk:
                    self._closed = True
                    self._changed.notify_all()
                    return
                self._data += chunk
                self._changed.notify_all()

    def text(self):
        with self._changed:
            return self._data.decode("utf-8", "replace")

    def wait_for(self, needle, timeout=WAIT_SECONDS, count=1):
        """True once the collected text contains `needle` `count` times."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while self._data.decode("utf-8", "replace").count(needle) < count:
                left = deadline - time.monotonic()
                if left <= 0 or self._closed:
                    return False
                self._changed.wait(left)
            return True

    def join(self, timeout):
        self._thread.join(timeout)


class ServerProcess:
    """One server process in its own program folder.

    args: the command-line arguments after argument 0.
    conf: text of TvRUVUrazar.conf, or None for no conf file.
    argv0: argument 0; by default the full path of the binary's copy.
    environment: variables set for the server (OESV2_HOME and OES_HOME are
    removed from the inherited environment unless given here).
    folder: a program folder laid out already (the binary inside it), which
    the test owns; by default a fresh one with a copy of the binary, removed
    by stop().
    The conf file in the program folder (`conf`, the test's own, or a new
    one) states the run's ISOLATION unless it names one itself.
    wrapper: a command that starts the server (such as setpriv and its
    options), put in front of the server's arguments, argument 0 included,
    which it runs.
    """

    def __init__(self, args=(), conf=None, argv0=None, cwd=None, environment=None, folder=None,
                 wrapper=()):
        self._owns_folder = folder is None
        if self._owns_folder:
            if not BINARY:
                raise RuntimeError("TVR_SERVER_BINARY is not set")
            self.folder = tempfile.mkdtemp(prefix="tvr_e2e_")
        else:
            self.folder = folder
        self.executable = os.path.join(self.folder, SERVER_PROGRAM)
        if self._owns_folder:
            shutil.copy2(BINARY, self.executable)
            # The provider host program lives beside the server.
            host = os.path.join(os.path.dirname(BINARY), HOST_PROGRAM)
            if os.path.exists(host):
                shutil.copy2(host, os.path.join(self.folder, HOST_PROGRAM))
        conf_path = os.path.join(self.folder, CONF_NAME)
        if conf is not None:
            with open(conf_path, "w") as f:
                f.write(conf)
        state_isolation(conf_path)
        self.argv = [argv0 if argv0 is not None else self.executable] + list(args)
        env = dict(os.environ)
        if not WINDOWS:
            # Crash dumps and the log's fallback stay inside the test's
            # folder. Wine has the prefix's own temporary folder, and keeps
            # the socket of its wineserver under TMPDIR: every program of the
            # prefix must see the same one.
            env["TMPDIR"] = self.folder
        # Only the plugin folders a test names are scanned.
        env.pop("OESV2_HOME", None)
        env.pop("OES_HOME", None)
        launcher = []
        if WINDOWS:
            # The mark finds the processes of this folder again at the stop.
            env.update(wine_program.environment(self.folder))
            launcher = wine_program.RUN
        env.update(environment or {})
        self.process = subprocess.Popen(
            list(wrapper) + launcher + self.argv,
            executable=None if wrapper or launcher else self.executable,
            cwd=cwd if cwd is not None else self.folder,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
        )
        self.stdout = _Collector(self.process.stdout)
        self.stderr = _Collector(self.process.stderr)
        self.port = None

    def memory_kib(self, field):
        """A memory figure of the running process from /proc/<pid>/status,
        in KiB: "VmRSS" (resident now) or "VmHWM" (peak resident)."""
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
        raise AssertionError("no %s in /proc/%d/status" % (field, self.process.pid))

    # ---- waiting ----

    def wait_serving(self, port):
        """True once the server reports it is serving on `port` and has
        answered a first call. The answer matters to tests that signal the
        process: the stop signals are handled from the moment the server
        serves, a moment after the success line."""
        self.port = port
        if not self.stdout.wait_for("RPC server init success: port %s" % port):
            return False
        try:
            self.call("ShutDownServer")
        except (OSError, xmlrpc.client.Error):
            return False
        return True

    def wait_exit(self, timeout=WAIT_SECONDS):
        """The exit code, or None when the process is still running."""
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.stdout.join(timeout)
        self.stderr.join(timeout)
        return code

    def request(self, word):
        """Under Wine: runs "TvRUVUrazar.exe --stop" (or another `word`) with
        the server's port beside the server, as a user asks a running server;
        (exit status, standard error) of the request."""
        done = subprocess.run(wine_program.RUN + [self.executable, word, "-Port=%d" % self.port],
                              cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=WAIT_SECONDS)
        return done.returncode, done.stderr.decode("utf-8", "replace")

    def processes(self):
        """Under Wine: ids of the running processes of the program folder
        (the server and its provider hosts)."""
        return wine_program.marked_processes(self.folder, PROGRAMS)

    def terminate(self, sig=signal.SIGTERM):
        """Sends `sig` and returns the exit code (None if still running)."""
        self.process.send_signal(sig)
        return self.wait_exit()

    # ---- what the server left ----

    def stdout_lines(self):
        text = self.stdout.text()
        # A Windows program's standard output ends its lines with CR LF.
        return (text.replace("\r\n", "\n") if WINDOWS else text).split("\n")

    def log_path(self):
        return os.path.join(self.folder, LOG_NAME)

    def crash_folder(self):
        """Where crash records go: the private folder "TvRUVUrazar" in
        TMPDIR, which is the program folder. The server's copy holds that
        name there, so the folder takes the user's id as well. Under Wine it
        lies in the prefix's temporary folder, which every server of the
        prefix shares."""
        if WINDOWS:
            temp = wine_program.temp_folder()
            names = sorted(name for name in os.listdir(temp) if name == "TvRUVUrazar" or
                           name.startswith("TvRUVUrazar-")) if os.path.isdir(temp) else []
        else:
            temp = self.folder
            names = ["TvRUVUrazar", "TvRUVUrazar-%d" % os.getuid()]
        for name in names:
            path = os.path.join(temp, name)
            if os.path.isdir(path):
                return path
        return None

    def log_messages(self):
        """The messages of the log, without priority and time."""
        return LogLines(message for _, message in self.log_lines())

    def log_lines(self):
        """(priority, message) pairs of the log: the file it rolled over to
        last, if any, then the current one."""
        pairs = LogLines()
        rolled = self._raw_log_lines(self.log_path() + ".1")
        for line in rolled + self._raw_log_lines(self.log_path()):
            priority, _, rest = line.partition("\t")
            parts = rest.split(" ", 2)
            pairs.append((priority, parts[2] if len(parts) == 3 else rest))
        return pairs

    @staticmethod
    def _raw_log_lines(path):
        try:
            with open(path, "rb") as f:
                return f.read().decode("utf-8", "replace").splitlines()
        except FileNotFoundError:
            return []

    # ---- talking to it ----

    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def proxy(self, **kwargs):
        return xmlrpc.client.ServerProxy(self.url(), **kwargs)

    def call(self, method, *params):
        """One call on a connection of its own."""
        with self.proxy() as proxy:
            return getattr(proxy, method)(*params)

    # ---- teardown ----

    def stop(self):
        """Ends the process if it still runs and removes the program folder.
        Under Wine the provider hosts of the folder are ended too: they are
        not the server's children on this side and would outlive it."""
        if self.process.poll() is None:
            if WINDOWS:
                # A Windows program has no stop signal (Wine ends it on
                # SIGTERM as on SIGKILL): a server that serves is asked with
                # --stop, and killed if it does not end.
                if not self._asked_to_stop():
                    self.process.kill()
            else:
                self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(WAIT_SECONDS)
        left = []
        if WINDOWS:
            left = wine_program.end_marked_processes(self.folder, PROGRAMS, WAIT_SECONDS)
        self.stdout.join(5)
        self.stderr.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        if self._owns_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        if left:
            raise AssertionError("processes of %s outlived the stop: %s" % (self.folder, left))

    def _asked_to_stop(self):
        if self.port is None:
            return False
        try:
            return self.request("--stop")[0] == 0
        except subprocess.TimeoutExpired:
            return False

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False
