"""Measures what users do through the reference provider, each case against
a reference measured in the same run, and prints the medians and ratios as
markdown tables.

The server runs in a program folder laid out by scripts/lay-out-program
(the reference provider with its demo PIN) with its default settings, with
one logged-in session. The references:
- GetSealList and Digest: a bare xmlrpc-c server (bench/bare_xmlrpc_server.cc)
  sent the same request bodies, answering GetSealList with nothing and
  Digest with the length of its DigestData;
- Sign and Verify: the SM2 signing and verifying rate of
  `openssl speed -elapsed sm2` on one core, times the connections or the
  processors, whichever are fewer;
- peak memory: the bare server served the same Digest requests (bench/memory.py).
Each round measures every case on the server and then its reference, or
the other way round, back to back; the side that goes first alternates
round by round. The medians of the rounds count, and each ratio is the
median of the ratios of the rounds.

Run through bench/run, which builds both servers first.
"""

import argparse
import functools
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import bench_support as support
import calls
import memory

SIDES = ("server", "reference")
# The least ratio, by case key, printed beside it.
RATE_TARGETS = {
    "seal-list-c1": support.Target("≥", 0.7),
    "seal-list-c4": support.Target("≥", 0.7),
    "digest-16m-c1": support.Target("≥", 0.9),
    "sign-c1": support.Target("≥", 0.8),
}
MEMORY_TARGET = support.Target("≤", 4)  # the most peak memory over the largest payload


def openssl_sm2_rates(seconds):
    """SM2 signatures and verifications per second on one core, by name."""
    out = subprocess.run(["openssl", "speed", "-elapsed", "-seconds", str(seconds), "sm2"],
                         check=True, capture_output=True, text=True).stdout
    found = re.search(r"SM2 \(CurveSM2\)\s+\S+s\s+\S+s\s+([\d.]+)\s+([\d.]+)", out)
    if not found:
        raise RuntimeError("no SM2 rates in openssl's output:\n" + out)
    return {"sign": float(found.group(1)), "verify": float(found.group(2))}


def openssl_cores(case):
    return min(case.connections, support.cpus())


def reference_name(case):
    if case.reference == "bare":
        return "bare xmlrpc-c"
    return "openssl SM2 %s × %d" % (case.reference, openssl_cores(case))


def measure_case(server, bare, bodies, seconds, side, case):
    """The rate of `case` on `side`: through the server, or its reference."""
    if side == "server":
        return case.client(server.url(), case.connections, seconds, bodies[case.key])
    if case.reference == "bare":
        return case.client(bare.url(), case.connections, seconds, bodies[case.key])
    return openssl_sm2_rates(seconds)[case.reference] * openssl_cores(case)


def check_bare_bodies(bare, bodies, cases):
    """One call of each body the bare server is sent: it answers GetSealList
    with 0 and Digest with a length."""
    connection, path = support.connect(bare.url())
    try:
        for case in cases:
            with open(bodies[case.key], "rb") as f:
                reply = support.post(connection, path, f.read())
            assert isinstance(reply, int) and reply >= 0, (case.key, reply)
    finally:
        connection.close()


def measure_rates(args, folder, cases):
    """Medians of the rounds of each case against its reference: the rows
    of the calls table."""
    server = support.start_program(args.build, folder, "server")
    bare = support.start_bare(args.bare, folder)
    try:
        bodies = calls.write_bodies(folder, server, calls.open_session(server), cases)
        check_bare_bodies(bare, bodies, [c for c in cases if c.reference == "bare"])
        measure = functools.partial(measure_case, server, bare, bodies)
        # Warm up both servers: threads, caches, the log file.
        for case in cases:
            measure(1, "server", case)
            if case.reference == "bare":
                measure(1, "reference", case)
        rates = support.alternating_rounds(args.rounds, SIDES, cases,
                                           functools.partial(measure, args.seconds))
    finally:
        server.stop()
        bare.stop()
    return [rate_row(case, rates["server"][case.name], rates["reference"][case.name])
            for case in cases]


def rate_row(case, ours, reference):
    ratio = support.median_ratio(ours, reference)
    return (case.name, support.rate_text(statistics.median(ours)), reference_name(case),
            support.rate_text(statistics.median(reference)),
            support.judged(ratio, RATE_TARGETS.get(case.key)))


def memory_row(args, folder, case):
    peaks = memory.measure_memory(args.build, args.bare, folder, case)
    return (case.name, support.judged(peaks.server, MEMORY_TARGET),
            support.judged(peaks.total, MEMORY_TARGET), "%.2f" % peaks.bare)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the server's build folder")
    parser.add_argument("--bare", required=True, help="the bare_xmlrpc_server binary")
    parser.add_argument("--seconds", type=int, default=3, help="length of one run of a case")
    parser.add_argument("--rounds", type=int, default=7)
    keys = [case.key for case in calls.CASES + memory.MEMORY_CASES]
    parser.add_argument("--cases", nargs="+", default=[], metavar="KEY",
                        help="the cases whose key starts with one of these (default: all): "
                        + ", ".join(keys))
    args = parser.parse_args()
    rate_cases = support.select(calls.CASES, args.cases)
    memory_cases = support.select(memory.MEMORY_CASES, args.cases)
    if not rate_cases and not memory_cases:
        parser.error("no case matches %s" % " ".join(args.cases))

    support.print_machine("start")
    folder = tempfile.mkdtemp(prefix="tvr_bench_")
    try:
        rate_rows = measure_rates(args, folder, rate_cases) if rate_cases else []
        memory_rows = [memory_row(args, folder, case) for case in memory_cases]
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print()
    if rate_rows:
        print("Calls per second, medians of %d rounds of %d s; ratio = server / reference"
              % (args.rounds, args.seconds))
        print()
        support.print_table(("case", "server /s", "reference", "reference /s", "ratio"),
                            rate_rows)
        print()
    if memory_rows:
        print("Peak memory (VmHWM) over the largest payload, fresh servers")
        print()
        support.print_table(("case", "server", "server + provider hosts", "bare xmlrpc-c"),
                            memory_rows)
        print()
    support.print_machine("end")


if __name__ == "__main__":
    sys.exit(main())
