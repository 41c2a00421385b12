"""Measures what running the providers in host processes costs: calls per
second through the reference provider with ProviderIsolation=process against
ProviderIsolation=inprocess, and prints each rate and the ratio
(process / inprocess) per case as a markdown table.

Two servers run side by side, each in a program folder of its own laid out
by scripts/lay-out-program (the reference provider with its demo PIN), each
with one logged-in session. Both get the same request bodies but for their
session numbers, which the provider draws at random. Each round measures
every case on both, back to back, the one that goes first alternating round
by round; the medians of the rounds count.

Run through `bench/run --isolation`, which builds the server first.
"""

import argparse
import shutil
import statistics
import sys
import tempfile

import bench_support as support
import calls

MODES = ("process", "inprocess")  # the ratio is the first over the second
TARGET = support.Target("≥", 0.85)
CASES = [case for case in calls.CASES
         if case.key in ("seal-list-c1", "seal-list-c4", "digest-16m-c1")]


def start_server(build, folder, mode):
    """A server of `mode` with a logged-in session, and its request bodies."""
    server = support.start_program(build, folder, mode, ["ProviderIsolation=%s" % mode])
    bodies = calls.write_bodies(folder, server, calls.open_session(server), CASES)
    hosts = support.host_pids(server)
    assert bool(hosts) == (mode == "process"), (mode, hosts)
    return server, bodies


def case_seconds(args, case):
    return args.digest_seconds if case.method == "Digest" else args.seconds


def measure(server, bodies, seconds, case):
    """The rate of `case` through `server`, `seconds` long."""
    return case.client(server.url(), case.connections, seconds, bodies[case.key])


def table_row(case, rates):
    process, inprocess = (rates[mode][case.name] for mode in MODES)
    return (case.name, support.rate_text(statistics.median(process)),
            support.rate_text(statistics.median(inprocess)),
            support.judged(support.median_ratio(process, inprocess), TARGET))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", required=True, help="the server's build folder")
    parser.add_argument("--seconds", type=int, default=3, help="length of one GetSealList run")
    parser.add_argument("--digest-seconds", type=int, default=5,
                        help="length of one Digest run")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    support.print_machine("start")
    folder = tempfile.mkdtemp(prefix="tvr_bench_isolation_")
    servers = {}
    try:
        for mode in MODES:
            servers[mode] = start_server(args.build, folder, mode)
        for mode in MODES:  # warm up: threads, caches, the log file
            for case in CASES:
                measure(*servers[mode], 1, case)
        rates = support.alternating_rounds(
            args.rounds, lambda case: MODES, CASES,
            lambda mode, case: measure(*servers[mode], case_seconds(args, case), case))
    finally:
        for server, _ in servers.values():
            server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print()
    print("Reference provider in a host process against inside the server: "
          "medians of %d rounds" % args.rounds)
    print()
    support.print_table(("case", "process /s", "inprocess /s", "ratio"),
                        [table_row(case, rates) for case in CASES])
    print()
    support.print_machine("end")


if __name__ == "__main__":
    sys.exit(main())
