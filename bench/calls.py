"""The calls the benchmarks time, as users make them through the reference
provider: each a method, its request for a logged-in session, the number of
keep-alive connections and the client that drives them (wrk for fast calls,
timed calls for slow ones). The request bodies are written to files once,
each checked by one call first."""

import collections
import hashlib
import os
import types
import xmlrpc.client

from bench_support import check_status, connect, log_in, post, timed_calls, wrk

MiB = 1 << 20
DIGEST = hashlib.new("sm3", b"what a user signs").digest()


def payload(size):
    """`size` bytes to digest (a multiple of 256)."""
    return bytes(range(256)) * (size >> 8)


def timed_client(url, connections, seconds, body_path):
    assert connections == 1, "timed calls use one connection"
    with open(body_path, "rb") as f:
        return timed_calls(url, seconds, f.read())


def seal_list_members(session):
    return session.members


def digest_members(size):
    def members(session):
        return dict(session.members, DigestMethod=xmlrpc.client.Binary(b"SM3"),
                    DigestData=xmlrpc.client.Binary(payload(size)))
    return members


def sign_members(session):
    return dict(session.members, SealID=xmlrpc.client.Binary(session.seal_id.encode()),
                DigestData=xmlrpc.client.Binary(DIGEST))


def verify_members(session):
    return dict(session.members, DigestData=xmlrpc.client.Binary(DIGEST),
                SignatureValue=xmlrpc.client.Binary(session.signature))


# `key` names the case on the command line; `references` name what it is
# measured against, each giving a row of its own (bench/measure.py).
Case = collections.namedtuple("Case", "key name method members connections client references")
CASES = (
    Case("seal-list-c1", "GetSealList, 1 conn", "GetSealList", seal_list_members, 1,
         wrk, ("bare",)),
    Case("seal-list-c4", "GetSealList, 4 conn", "GetSealList", seal_list_members, 4,
         wrk, ("bare",)),
    Case("seal-list-c16", "GetSealList, 16 conn", "GetSealList", seal_list_members, 16,
         wrk, ("bare",)),
    Case("seal-list-c64", "GetSealList, 64 conn", "GetSealList", seal_list_members, 64,
         wrk, ("bare",)),
    Case("digest-1m-c1", "Digest 1 MiB, 1 conn", "Digest", digest_members(MiB), 1,
         wrk, ("bare",)),
    Case("digest-1m-c4", "Digest 1 MiB, 4 conn", "Digest", digest_members(MiB), 4,
         wrk, ("bare",)),
    Case("digest-16m-c1", "Digest 16 MiB, 1 conn", "Digest", digest_members(16 * MiB), 1,
         timed_client, ("bare",)),
    Case("sign-c1", "Sign, 1 conn", "Sign", sign_members, 1, wrk, ("sign", "noop+sign")),
    Case("sign-c4", "Sign, 4 conn", "Sign", sign_members, 4, wrk, ("sign",)),
    Case("verify-c1", "Verify, 1 conn", "Verify", verify_members, 1, wrk,
         ("verify", "noop+verify")),
    Case("verify-c4", "Verify, 4 conn", "Verify", verify_members, 4, wrk, ("verify",)),
)
# The bare no-op at one connection: the round trip of the "noop+" references.
NOOP_CASE = CASES[0]


def open_session(server):
    """A logged-in session with what its calls need: the members naming it,
    the demo seal's identifier and a signature of DIGEST to verify."""
    members = log_in(server)
    with server.proxy() as proxy:
        status, [seal_id] = proxy.GetSealList(members)
        check_status(status)
        session = types.SimpleNamespace(members=members, seal_id=seal_id, signature=None)
        signed = proxy.Sign(sign_members(session))
        check_status(signed)
    session.signature = signed["SignatureValue"].data
    return session


def check_reply(method, members, reply):
    """Fails unless the server's reply to `method` is a success; a digest
    must be the payload's."""
    check_status(reply)
    if method == "Digest":
        expected = hashlib.new("sm3", members["DigestData"].data).digest()
        assert reply["DigestValue"].data == expected, reply


def write_bodies(folder, server, session, cases):
    """The request body file of each case for `server`'s `session`, by case
    key, each checked by one call."""
    bodies = {}
    connection, path = connect(server.url())
    try:
        for case in cases:
            members = case.members(session)
            body = xmlrpc.client.dumps((members,), case.method).encode()
            check_reply(case.method, members, post(connection, path, body))
            bodies[case.key] = os.path.join(folder, "%s-%s.xml" % (server.name, case.key))
            with open(bodies[case.key], "wb") as f:
                f.write(body)
    finally:
        connection.close()
    return bodies

