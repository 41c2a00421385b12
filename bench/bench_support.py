"""What the benchmarks share: free loopback ports, servers started in a
folder and waited for, the server in a program folder with a logged-in
session of the reference provider, one wrk run over keep-alive connections,
timed calls for calls too slow for wrk's fixed window, peak memory, rounds
in alternating order and the markdown table of their medians."""

import collections
import http.client
import os
import re
import signal
import socket
import statistics
import subprocess
import time
import urllib.parse
import xmlrpc.client

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
BODY_SCRIPT = os.path.join(HERE, "body_file.lua")
LAY_OUT = os.path.join(SOURCE_DIR, "scripts", "lay-out-program")
HOST_PROGRAM = "TvRUVUrazar-host"
PROVIDER = "SoftSeal"
DEMO_PIN = "123456"  # the PIN scripts/lay-out-program writes into plugin.ini
# wrk's threads at most: one thread sending for every connection tops out
# at about 50,000 calls a second on its own, below what the bare server
# answers at 16 connections and more.
WRK_MAX_THREADS = 8


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_text(path, text, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text.encode() in f.read():
                return
        time.sleep(0.05)
    raise RuntimeError("%s never showed %r" % (path, text))


class Server:
    """A server process listening on `port`, its output in `folder`."""

    def __init__(self, name, argv, ready_text, folder, port, cwd=None):
        self.name = name
        self.port = port
        self.output = os.path.join(folder, name + ".out")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL,
                                            stdout=out, stderr=subprocess.STDOUT)
        wait_for_text(self.output, ready_text)

    def url(self):
        return "http://127.0.0.1:%d/RPC2" % self.port

    def proxy(self):
        return xmlrpc.client.ServerProxy(self.url())

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def start_program(build, folder, name, settings=()):
    """The server of the `build` folder in a program folder of its own laid
    out by scripts/lay-out-program (the reference provider with its demo
    PIN), with the default settings but for the `settings` lines added to
    its conf file."""
    program = os.path.join(folder, name)
    port = free_port()
    subprocess.run(["bash", LAY_OUT, build, program, str(port)], check=True)
    with open(os.path.join(program, "TvRUVUrazar.conf"), "a") as conf:
        conf.writelines(line + "\n" for line in settings)
    return Server(name, ["./TvRUVUrazar", "-Port=%d" % port],
                  "RPC server init success: port %d" % port, folder, port, cwd=program)


def start_bare(binary, folder, name="bare"):
    """The bare xmlrpc-c server: GetSealList a no-op, Digest the length of
    its DigestData."""
    port = free_port()
    return Server(name, [binary, str(port), "GetSealList", "Digest"], "serving", folder, port)


def check_status(reply):
    """Fails unless the reply's status pair (alone or first) says success."""
    status = reply[0] if isinstance(reply, list) else reply
    assert status["StatusCode"] == 0, reply


def log_in(server):
    """A session of the reference provider, logged in with the demo PIN: the
    members that name it in every call."""
    with server.proxy() as proxy:
        proxy.GetOESPlugins()
        opened = proxy.OpenSession({"OESName": PROVIDER})
        check_status(opened)
        members = {"OESName": PROVIDER, "Session": opened["Session"]}
        check_status(proxy.Login(dict(members, PassWord=DEMO_PIN)))
    return members


def host_pids(server):
    """The process ids of the provider hosts the server started."""
    listing = subprocess.run(["ps", "--ppid", str(server.process.pid), "-o", "pid=,args="],
                             capture_output=True, text=True).stdout
    return [int(line.split()[0]) for line in listing.splitlines() if HOST_PROGRAM in line]


def peak_memory(pid):
    """The most memory the process has held so far (VmHWM), in bytes."""
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1)) * 1024


def wrk(url, connections, seconds, body_path):
    """Requests per second of one wrk run that sends the request body in the
    file `body_path`, with a thread for each connection up to WRK_MAX_THREADS;
    fails on any error response."""
    threads = min(connections, WRK_MAX_THREADS)
    result = subprocess.run(
        ["wrk", "-t%d" % threads, "-c%d" % connections, "-d%ds" % seconds, "-s", BODY_SCRIPT, url],
        check=True, capture_output=True, text=True,
        env=dict(os.environ, TVR_BENCH_BODY=body_path))
    out = result.stdout
    if "Non-2xx" in out or "Socket errors" in out:
        raise RuntimeError("wrk saw errors:\n" + out)
    return float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))


def post(connection, path, body):
    """The decoded reply of one POST of the XML-RPC request `body`; fails on
    any reply other than 200 or on a fault."""
    connection.request("POST", path, body, {"Content-Type": "text/xml"})
    reply = connection.getresponse()
    text = reply.read()
    if reply.status != 200:
        raise RuntimeError("call failed: %d %r" % (reply.status, text[:500]))
    return xmlrpc.client.loads(text)[0][0]


def connect(url):
    address = urllib.parse.urlsplit(url)
    return http.client.HTTPConnection(address.hostname, address.port), address.path


def timed_calls(url, seconds, body):
    """Calls per second of back-to-back POSTs of `body` on one keep-alive
    connection, for at least `seconds`: whole calls over the time they took,
    so that calls of a second or so are counted exactly where wrk's fixed
    window would cut one off."""
    connection, path = connect(url)
    try:
        calls = 0
        start = time.monotonic()
        while calls == 0 or time.monotonic() - start < seconds:
            post(connection, path, body)
            calls += 1
        return calls / (time.monotonic() - start)
    finally:
        connection.close()


def alternating_rounds(rounds, sides_of, cases, measure):
    """Measures every case on each of its sides, `sides_of(case)`, once a
    round, `measure(side, case)` giving its rate. The sides of one case are
    measured back to back, so that the machine's speed, which drifts from one
    second to the next on a shared virtual machine, is nearly the same for
    all; the order of the sides reverses round by round, so that what is
    left of a drift hits them alike. The rates of each side by case name, one
    a round."""
    rates = collections.defaultdict(lambda: collections.defaultdict(list))
    for number in range(rounds):
        for case in cases:
            sides = sides_of(case)
            for side in sides if number % 2 == 0 else sides[::-1]:
                rate = measure(side, case)
                rates[side][case.name].append(rate)
                print("round %d  %-12s %-26s %12s /s"
                      % (number + 1, side, case.name, rate_text(rate)), flush=True)
    return rates


def rate_text(rate):
    """A rate for a table cell: slow calls with two decimals."""
    return "%.1f" % rate if rate >= 10 else "%.2f" % rate


def median_ratio(first, second):
    """The median of the ratios of rates measured in the same rounds."""
    return statistics.median(a / b for a, b in zip(first, second))


# A figure's target: `relation` is "≥" or "≤" `limit`.
Target = collections.namedtuple("Target", "relation limit")


def judged(value, target):
    """`value` with its target and whether it is met, for a table cell."""
    if target is None:
        return "%.2f" % value
    met = value >= target.limit if target.relation == "≥" else value <= target.limit
    return "%.2f (%s %g: %s)" % (value, target.relation, target.limit,
                                  "met" if met else "not met")


def select(cases, keys):
    """The cases whose key starts with one of `keys` (all for none)."""
    return [case for case in cases if not keys or any(case.key.startswith(k) for k in keys)]


def print_table(header, rows):
    """Prints a markdown table, ready to paste into the README."""
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for row in rows:
        print("| " + " | ".join(row) + " |")


def cpus():
    """The processors this process may run on, as nproc counts them."""
    return len(os.sched_getaffinity(0))


def print_machine(when):
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    print("%s: nproc %d, load average %s" % (when, cpus(), load), flush=True)
