"""Measures calls per second of GetSealList through the real server against a
bare xmlrpc-c server, with wrk over keep-alive loopback connections, and
prints each rate and the ratio. Both servers run side by side and are
measured in alternation, round after round; the medians of the rounds count.

Run through bench/run, which builds both servers first.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import xmlrpc.client

from bench_support import Server, free_port, wrk

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "get_seal_list.lua")
NOT_SUPPORTED = 250539758
TARGET = 0.6


def start_servers(server_binary, bare_binary, folder):
    bare_port, our_port = free_port(), free_port()
    bare = Server("bare", [bare_binary, str(bare_port), "GetSealList"], "serving", folder)
    bare.port = bare_port
    # The product in a program folder of its own, with its default logging:
    # the log file beside it, progress lines into a file.
    program = os.path.join(folder, "program")
    os.mkdir(program)
    executable = os.path.join(program, "TvRUVUrazar")
    shutil.copy2(server_binary, executable)
    ours = Server("server", [executable, "-Port=%d" % our_port],
                  "RPC server init success: port %d" % our_port, folder, cwd=program)
    ours.port = our_port

    with xmlrpc.client.ServerProxy(bare.url()) as proxy:
        assert proxy.GetSealList({"OESName": "Nobody", "Session": "7"}) == 0
    with xmlrpc.client.ServerProxy(ours.url()) as proxy:
        reply = proxy.GetSealList({"OESName": "Nobody", "Session": "7"})
        assert reply == [{"StatusCode": NOT_SUPPORTED, "StatusMsg": ""}, []], reply
    return bare, ours


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the TvRUVUrazar binary")
    parser.add_argument("--bare", required=True, help="the bare_xmlrpc_server binary")
    parser.add_argument("--seconds", type=int, default=3, help="length of one wrk run")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--connections", type=int, nargs="+", default=[1, 4])
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="tvr_bench_")
    servers = []
    try:
        servers = start_servers(args.server, args.bare, folder)
        for server in servers:  # warm up: threads, caches, the log file
            wrk(server.url(), max(args.connections), 1, SCRIPT)
        rates = {(s.name, c): [] for s in servers for c in args.connections}
        ratios = {c: [] for c in args.connections}
        for round_number in range(args.rounds):
            # Each pair of runs lies side by side in time, in alternating
            # order, so that a change in the machine's load hits both alike.
            order = servers if round_number % 2 == 0 else servers[::-1]
            for connections in args.connections:
                for server in order:
                    rate = wrk(server.url(), connections, args.seconds, SCRIPT)
                    rates[(server.name, connections)].append(rate)
                    print("round %d  %-6s  %d conn  %9.0f calls/s"
                          % (round_number + 1, server.name, connections, rate), flush=True)
                ratios[connections].append(rates[("server", connections)][-1] /
                                           rates[("bare", connections)][-1])
        print()
        print("GetSealList on the Default adapter: medians of %d rounds of %d s"
              % (args.rounds, args.seconds))
        print("%-12s %14s %14s %8s" % ("connections", "bare calls/s", "server calls/s",
                                        "ratio"))
        met = True
        for connections in args.connections:
            bare = statistics.median(rates[("bare", connections)])
            ours = statistics.median(rates[("server", connections)])
            # The median of the ratios of runs made side by side.
            ratio = statistics.median(ratios[connections])
            met = met and ratio >= TARGET
            print("%-12d %14.0f %14.0f %8.2f" % (connections, bare, ours, ratio))
        print("target: ratio >= %.1f at every connection count: %s"
              % (TARGET, "met" if met else "NOT met"))
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
