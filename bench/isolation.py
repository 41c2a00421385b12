"""Measures what running the providers in host processes costs: calls per
second through the reference provider with ProviderIsolation=process against
ProviderIsolation=inprocess, with wrk over keep-alive loopback connections,
and prints each rate and the ratio (process / inprocess) per case.

Two servers run side by side, each in a program folder of its own laid out
by scripts/lay-out-program (the reference provider with its demo PIN), each
with one logged-in session. Both get the same request bodies but for their
session numbers, which the provider draws at random. They are measured in
alternation, round after round; the medians of the rounds count.

Run through `bench/run --isolation`, which builds the server first.
"""

import argparse
import collections
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import xmlrpc.client

from bench_support import Server, free_port, timed_calls, wrk

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)
SCRIPT = os.path.join(HERE, "body_file.lua")
LAY_OUT = os.path.join(SOURCE_DIR, "scripts", "lay-out-program")
HOST_PROGRAM = "TvRUVUrazar-host"
PROVIDER = "SoftSeal"
DEMO_PIN = "123456"  # the PIN scripts/lay-out-program writes into plugin.ini
MODES = ("process", "inprocess")  # the ratio is the first over the second
TARGET = 0.85
PAYLOAD = bytes(range(256)) * (16 << 20 >> 8)  # 16 MiB to digest


def seal_list_members(session):
    return {"OESName": PROVIDER, "Session": session}


def check_seal_list(reply):
    status, seals = reply
    assert status["StatusCode"] == 0 and len(seals) == 1, reply


def digest_members(session):
    return dict(seal_list_members(session), DigestMethod=xmlrpc.client.Binary(b"SM3"),
                DigestData=xmlrpc.client.Binary(PAYLOAD))


def check_digest(reply):
    assert reply["StatusCode"] == 0, reply
    assert reply["DigestValue"].data == hashlib.new("sm3", PAYLOAD).digest(), reply


def wrk_rate(url, connections, seconds, body_path):
    return wrk(url, connections, seconds, SCRIPT, {"TVR_BENCH_BODY": body_path})


def timed_rate(url, connections, seconds, body_path):
    assert connections == 1, "timed calls use one connection"
    return timed_calls(url, seconds, body_path)


# One measured case: a method, its request members for a session, the check
# of its reply, the number of connections, the option giving its seconds and
# the client that drives it (wrk for fast calls, timed calls for slow ones).
Case = collections.namedtuple("Case", "name method members check connections seconds rate")
CASES = (
    Case("GetSealList, 1 conn", "GetSealList", seal_list_members, check_seal_list, 1, "seconds",
         wrk_rate),
    Case("GetSealList, 4 conn", "GetSealList", seal_list_members, check_seal_list, 4, "seconds",
         wrk_rate),
    Case("Digest 16 MiB, 1 conn", "Digest", digest_members, check_digest, 1, "digest_seconds",
         timed_rate),
)


def host_processes(server):
    """The command lines of the provider hosts the server started."""
    listing = subprocess.run(["ps", "--ppid", str(server.process.pid), "-o", "args="],
                             capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if HOST_PROGRAM in line]


def start_server(build, folder, mode):
    """A server of `mode` in a program folder of its own, with a logged-in
    session; the server and the session number."""
    program = os.path.join(folder, mode)
    port = free_port()
    subprocess.run(["bash", LAY_OUT, build, program, str(port)], check=True)
    with open(os.path.join(program, "TvRUVUrazar.conf"), "a") as conf:
        conf.write("ProviderIsolation=%s\n" % mode)
    server = Server(mode, ["./TvRUVUrazar", "-Port=%d" % port],
                    "RPC server init success: port %d" % port, folder, cwd=program)
    server.port = port
    with xmlrpc.client.ServerProxy(server.url()) as proxy:
        proxy.GetOESPlugins()
        opened = proxy.OpenSession({"OESName": PROVIDER})
        assert opened["StatusCode"] == 0, opened
        session = opened["Session"]
        login = proxy.Login(dict(seal_list_members(session), PassWord=DEMO_PIN))
        assert login["StatusCode"] == 0, login
        for case in CASES:
            case.check(getattr(proxy, case.method)(case.members(session)))
    hosts = host_processes(server)
    assert bool(hosts) == (mode == "process"), (mode, hosts)
    return server, session


def write_bodies(folder, server, session):
    """The request body file of each case for `server`, by case name."""
    bodies = {}
    for number, case in enumerate(CASES):
        path = os.path.join(folder, "%s-%d.xml" % (server.name, number))
        with open(path, "w") as f:
            f.write(xmlrpc.client.dumps((case.members(session),), case.method))
        bodies[case.name] = path
    return bodies


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the server's build folder")
    parser.add_argument("--seconds", type=int, default=3, help="length of one GetSealList run")
    parser.add_argument("--digest-seconds", type=int, default=5,
                        help="length of one Digest run")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tvr_bench_isolation_")
    servers = []
    try:
        bodies = {}
        for mode in MODES:
            server, session = start_server(args.build, folder, mode)
            servers.append(server)
            bodies[mode] = write_bodies(folder, server, session)

        def measure(server, case, seconds):
            return case.rate(server.url(), case.connections, seconds,
                             bodies[server.name][case.name])

        for server in servers:  # warm up: threads, caches, the log file
            for case in CASES:
                measure(server, case, 1)
        rates = {(mode, case.name): [] for mode in MODES for case in CASES}
        ratios = {case.name: [] for case in CASES}
        for round_number in range(args.rounds):
            # Each pair of runs lies side by side in time, in alternating
            # order, so that a change in the machine's load hits both alike.
            order = servers if round_number % 2 == 0 else servers[::-1]
            for case in CASES:
                for server in order:
                    rate = measure(server, case, getattr(args, case.seconds))
                    rates[(server.name, case.name)].append(rate)
                    print("round %d  %-9s  %-22s %9.1f calls/s"
                          % (round_number + 1, server.name, case.name, rate), flush=True)
                ratios[case.name].append(rates[(MODES[0], case.name)][-1] /
                                         rates[(MODES[1], case.name)][-1])
        print()
        print("Reference provider in a host process against inside the server: "
              "medians of %d rounds" % args.rounds)
        print("%-22s %12s %12s %7s %7s  %s" % ("case", "process/s", "inprocess/s", "ratio",
                                                "target", "result"))
        for case in CASES:
            ratio = statistics.median(ratios[case.name])
            print("%-22s %12.1f %12.1f %7.3f %7s  %s"
                  % (case.name, statistics.median(rates[(MODES[0], case.name)]),
                     statistics.median(rates[(MODES[1], case.name)]), ratio,
                     ">= %.2f" % TARGET, "met" if ratio >= TARGET else "not met"))
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
