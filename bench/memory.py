"""Peak memory of large Digest requests: the most memory (VmHWM) a fresh
server holds after serving them, as a multiple of the largest payload, with
the provider hosts' peaks added for the total, against a fresh bare xmlrpc-c
server served the same requests."""

import collections
import functools
import threading
import types
import xmlrpc.client

from bench_support import (PROVIDER, connect, host_pids, log_in, peak_memory, post, start_bare,
                           start_program)
from calls import MiB, check_reply, digest_members

# `sizes` are the payloads of the requests sent at once.
MemoryCase = collections.namedtuple("MemoryCase", "key name sizes")
MEMORY_CASES = (
    MemoryCase("memory-45m", "Digest 45 MiB, peak memory", (45 * MiB,)),
    MemoryCase("memory-4x16m", "Digest 4 × 16 MiB at once, peak memory", (16 * MiB,) * 4),
)
# The peak memory as a multiple of the largest payload.
Peaks = collections.namedtuple("Peaks", "server total bare")


def send_at_once(url, requests, check):
    """Sends each (members, body) of `requests` on a connection of its own,
    all at once, and waits for every reply; `check(members, reply)` judges
    each."""
    failures = []

    def send(members, body):
        connection, path = connect(url)
        try:
            check(members, post(connection, path, body))
        except Exception as error:  # reported by the caller's thread
            failures.append(error)
        finally:
            connection.close()

    threads = [threading.Thread(target=send, args=request) for request in requests]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def digest_requests(case, session):
    """The Digest requests of `case` for the session: (members, body)."""
    requests = []
    for size in case.sizes:
        members = digest_members(size)(session)
        requests.append((members, xmlrpc.client.dumps((members,), "Digest").encode()))
    return requests


def check_bare(members, reply):
    assert reply == len(members["DigestData"].data), reply


def server_peaks(build, folder, case):
    """(server's peak, sum of its hosts' peaks) in bytes after the requests
    of `case`, for a fresh server with a logged-in session."""
    server = start_program(build, folder, "memory-" + case.key)
    try:
        session = types.SimpleNamespace(members=log_in(server))
        send_at_once(server.url(), digest_requests(case, session),
                     functools.partial(check_reply, "Digest"))
        hosts = sum(peak_memory(pid) for pid in host_pids(server))
        return peak_memory(server.process.pid), hosts
    finally:
        server.stop()


def bare_peak(binary, folder, case):
    """The bare server's peak in bytes after the requests of `case`, which
    name a session it does not look at."""
    bare = start_bare(binary, folder, "bare-memory-" + case.key)
    try:
        session = types.SimpleNamespace(members={"OESName": PROVIDER, "Session": "1"})
        send_at_once(bare.url(), digest_requests(case, session), check_bare)
        return peak_memory(bare.process.pid)
    finally:
        bare.stop()


def measure_memory(build, bare_binary, folder, case):
    """The Peaks of `case`, each over its largest payload."""
    server, hosts = server_peaks(build, folder, case)
    largest = max(case.sizes)
    return Peaks(server / largest, (server + hosts) / largest,
                 bare_peak(bare_binary, folder, case) / largest)
