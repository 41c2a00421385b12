"""Measures what users do through the reference provider, each case against
references measured in the same run, and prints the medians and ratios as
markdown tables.

The server runs in a program folder laid out by scripts/lay-out-program
(the reference provider with its demo PIN) with its default settings, with
one logged-in session. The references, one row each:
- "bare" (GetSealList and Digest): a bare xmlrpc-c server
  (bench/bare_xmlrpc_server.cc) sent the same request bodies, answering
  GetSealList with nothing and Digest with the length of its DigestData;
- "sign", "verify": the SM2 signing or verifying rate of
  `openssl speed -elapsed sm2` on one core, times the connections or the
  processors, whichever are fewer;
- "noop+sign", "noop+verify" (at one connection): one call of the bare
  no-op at one connection followed by one openssl operation, 1 / (t_noop +
  t_op), what a server whose provider call cost nothing would reach;
- peak memory: the bare server served the same Digest requests (bench/memory.py).
Each round measures every case on the server and then on each of its
references, or the other way round, back to back; the order reverses round
by round. The medians of the rounds count, and each ratio is the median of
the ratios of the rounds.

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

SERVER = "server"
NOOP_PREFIX = "noop+"
# The least ratio, by case key and reference, printed beside it.
RATE_TARGETS = {
    ("seal-list-c1", "bare"): support.Target("≥", 0.85),
    ("seal-list-c4", "bare"): support.Target("≥", 0.7),
    ("seal-list-c16", "bare"): support.Target("≥", 0.6),
    ("seal-list-c64", "bare"): support.Target("≥", 0.6),
    ("digest-1m-c1", "bare"): support.Target("≥", 0.7),
    ("digest-1m-c4", "bare"): support.Target("≥", 0.5),
    ("digest-16m-c1", "bare"): support.Target("≥", 1.0),
    ("sign-c1", "noop+sign"): support.Target("≥", 0.9),
    ("sign-c4", "sign"): support.Target("≥", 0.6),
    ("verify-c1", "noop+verify"): support.Target("≥", 0.9),
    ("verify-c4", "verify"): support.Target("≥", 0.6),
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


def sides_of(case):
    return (SERVER,) + case.references


def needs_noop(cases):
    return any(ref.startswith(NOOP_PREFIX) for case in cases for ref in case.references)


def reference_name(case, reference):
    if reference == "bare":
        return "bare xmlrpc-c"
    if reference.startswith(NOOP_PREFIX):
        return "bare no-op + openssl SM2 %s" % reference[len(NOOP_PREFIX):]
    return "openssl SM2 %s × %d" % (reference, openssl_cores(case))


def measure_case(server, bare, bodies, seconds, side, case):
    """The rate of `case` on `side`: through the server, or one of its
    references."""
    if side == SERVER:
        return case.client(server.url(), case.connections, seconds, bodies[case.key])
    if side == "bare":
        return case.client(bare.url(), case.connections, seconds, bodies[case.key])
    if side.startswith(NOOP_PREFIX):
        assert case.connections == 1, "a round trip and an operation follow each other"
        noop = calls.NOOP_CASE
        noop_rate = noop.client(bare.url(), noop.connections, seconds, bodies[noop.key])
        operation_rate = openssl_sm2_rates(seconds)[side[len(NOOP_PREFIX):]]
        return 1 / (1 / noop_rate + 1 / operation_rate)
    return openssl_sm2_rates(seconds)[side] * openssl_cores(case)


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
    """Medians of the rounds of each case against each of its references:
    the rows of the calls table."""
    server = support.start_program(args.build, folder, "server")
    bare = support.start_bare(args.bare, folder)
    try:
        bare_cases = [c for c in cases if "bare" in c.references]
        if needs_noop(cases) and calls.NOOP_CASE not in bare_cases:
            bare_cases.append(calls.NOOP_CASE)
        bodies = calls.write_bodies(folder, server, calls.open_session(server),
                                    list(dict.fromkeys(cases + bare_cases)))
        check_bare_bodies(bare, bodies, bare_cases)
        measure = functools.partial(measure_case, server, bare, bodies)
        # Warm up both servers: threads, caches, the log file.
        for case in cases:
            measure(1, SERVER, case)
        for case in bare_cases:
            measure(1, "bare", case)
        rates = support.alternating_rounds(args.rounds, sides_of, cases,
                                           functools.partial(measure, args.seconds))
    finally:
        server.stop()
        bare.stop()
    return [rate_row(case, reference, rates[SERVER][case.name], rates[reference][case.name])
            for case in cases for reference in case.references]


def rate_row(case, reference, ours, theirs):
    ratio = support.median_ratio(ours, theirs)
    return (case.name, support.rate_text(statistics.median(ours)),
            reference_name(case, reference), support.rate_text(statistics.median(theirs)),
            support.judged(ratio, RATE_TARGETS.get((case.key, reference))))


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
