"""Counts the system calls a server makes per GetSealList call: strace -f -c
is attached to a running server for N calls on one keep-alive connection
(the same GetSealList request each time) and detached again, so start-up and
teardown are not counted. Prints the calls per call, in total and for the
calls that write the log (write, lseek). Give several binaries to compare
them (each in a program folder of its own, with its default logging):

  python3 bench/log_syscalls.py --calls 2000 build/before/TvRUVUrazar build/dev/TvRUVUrazar

The request names a provider that is not loaded ("Nobody"): one log line
a call. With --provider LIBRARY (the OESV4 test provider of the test
fixtures, build/dev/tests/fixtures/oesv4_provider/liboesv4_provider.so) a
scripted copy of it is laid out in the program folder, held inside the
server (ProviderIsolation=inprocess, LogLevel=DEBUG), and its seal list is
asked for instead: about a dozen log lines a call.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import xmlrpc.client

from bench_support import Server, connect, free_port, post



def request_body(provider="Nobody", session="7"):
    """The GetSealList request body for `provider` and `session`."""
    return xmlrpc.client.dumps(({"OESName": provider, "Session": session},),
                               "GetSealList").encode()


def lay_out_provider(program, library):
    folder = os.path.join(program, "plugins", "sealV4", "scripted")
    os.makedirs(folder)
    copy = os.path.join(folder, "libscripted.so")
    shutil.copy2(library, copy)
    with open(os.path.join(folder, "plugin.ini"), "w") as f:
        f.write("PluinLib1=libscripted.so\n")
    with open(copy + ".json", "w") as f:
        json.dump({"OESV4_GetProviderInfo": {"outputs": ["Scripted", "Company", "4.0", "x"]},
                   "OESV4_OpenSession": {"values": [4321]},
                   "OESV4_GetSealList": {"outputs": ["seal-1\u0000seal-2\u0000"]}}, f)
    with open(os.path.join(program, "TvRUVUrazar.conf"), "w") as f:
        f.write("ProviderIsolation=inprocess\nLogLevel=DEBUG\n")


def provider_request(url):
    """The GetSealList request for the laid-out provider, on a session of it."""
    with xmlrpc.client.ServerProxy(url) as proxy:
        proxy.GetOESPlugins()
        session = proxy.OpenSession({"OESName": "Scripted"})["Session"]
        reply = proxy.GetSealList({"OESName": "Scripted", "Session": session})
        assert reply[0]["StatusCode"] == 0, reply
    return request_body("Scripted", session)


def call_many(port, calls, body):
    connection, path = connect("http://127.0.0.1:%d/RPC2" % port)
    try:
        for _ in range(calls):
            post(connection, path, body)
    finally:
        connection.close()


def parse_summary(text):
    """{system call name: calls} of strace -c's table."""
    counts = {}
    for line in text.splitlines():
        fields = line.split()
        # "% time seconds usecs/call calls [errors] syscall"
        if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
            counts[fields[-1]] = int(fields[3])
    return counts


def measure(binary, calls, folder, provider):
    program = os.path.join(folder, "program")
    os.mkdir(program)
    if provider:
        lay_out_provider(program, provider)
    executable = os.path.join(program, "TvRUVUrazar")
    shutil.copy2(binary, executable)
    port = free_port()
    server = Server("server", [executable, "-Port=%d" % port],
                    "RPC server init success: port %d" % port, folder, port, cwd=program)
    try:
        body = provider_request(server.url()) if provider else request_body()
        call_many(port, 50, body)  # warm up: threads, caches, the log file
        summary = os.path.join(folder, "strace.txt")
        tracer = subprocess.Popen(["strace", "-f", "-c", "-o", summary,
                                   "-p", str(server.process.pid)],
                                  stderr=subprocess.DEVNULL)
        time.sleep(1)  # strace attaches to every thread
        call_many(port, calls, body)
        tracer.send_signal(signal.SIGINT)
        tracer.wait(30)
        with open(summary) as f:
            return parse_summary(f.read())
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binaries", nargs="+", help="TvRUVUrazar binaries")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--provider", help="the OESV4 test provider library to call")
    args = parser.parse_args()
    for binary in args.binaries:
        folder = tempfile.mkdtemp(prefix="tvr_syscalls_")
        try:
            counts = measure(binary, args.calls, folder, args.provider)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        per_call = lambda name: counts.get(name, 0) / args.calls
        print("%s: %.1f system calls per call; write %.2f, lseek %.2f, futex %.2f"
              % (binary, sum(counts.values()) / args.calls, per_call("write"),
                 per_call("lseek"), per_call("futex")))
        top = sorted(counts.items(), key=lambda item: -item[1])[:8]
        print("  " + ", ".join("%s %.2f" % (name, n / args.calls) for name, n in top))


if __name__ == "__main__":
    sys.exit(main())
