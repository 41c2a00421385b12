"""Sessions belong to the user that opened them, over real sockets: the real
server with the program folder scripts/lay-out-program lays out (the
reference provider with its demo seal). This test's user opens a session and
logs in; a client run as user `nobody` (setpriv) knows the number and the PIN
and tries to sign with it, list its seals, log in to it, log it out and
close it. Each reply is byte for byte the reply to a number no session has,
so the number cannot even be told from an unknown one, and the owner signs
on afterwards. The same client signs with a session of its own."""

import base64
import json
import os
import pwd
import shutil
import subprocess
import sys
import unittest
import xmlrpc.client

from server_process import WAIT_SECONDS, lay_out_program, log_in_to_seal, serve_program

PIN = "123456"  # the demo PIN lay-out-program writes into plugin.ini
UNKNOWN_SESSION = 0x5E0002  # the reference provider's code
INTRUDER = "nobody"
SET_INTRUDER = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
# The system's Python for the other user: this one may sit in a folder only
# its owner may enter.
INTRUDER_PYTHON = shutil.which("python3", path="/usr/bin:/bin") or sys.executable

# The other user's client: reads {"port", "calls": [[method, params], ...]}
# from standard input (bytes as {"b64": ...}), sends each call on one
# connection and prints the reply bodies, base64, as a JSON list.
CLIENT = r"""
import base64, http.client, json, sys, xmlrpc.client
request = json.load(sys.stdin)
def value(v):
    if isinstance(v, dict) and set(v) == {"b64"}:
        return xmlrpc.client.Binary(base64.b64decode(v["b64"]))
    if isinstance(v, dict):
        return {k: value(x) for k, x in v.items()}
    return v
connection = http.client.HTTPConnection("127.0.0.1", request["port"], timeout=%d)
replies = []
for method, params in request["calls"]:
    body = xmlrpc.client.dumps((value(params),), method).encode()
    connection.request("POST", "/RPC2", body, {"Content-Type": "text/xml"})
    replies.append(base64.b64encode(connection.getresponse().read()).decode())
print(json.dumps(replies))
""" % WAIT_SECONDS


def as_bytes(data):
    return {"b64": base64.b64encode(data).decode()}


class SessionOwnersTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("running a client as another user (setpriv) needs root")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        try:
            self.intruder_uid = pwd.getpwnam(INTRUDER).pw_uid
        except KeyError:
            self.skipTest("this machine has no user " + INTRUDER)
        self.server = serve_program(self, *lay_out_program(self))

    def intruder_calls(self, calls):
        """The reply bodies to `calls`, sent by a client running as nobody."""
        done = subprocess.run(SET_INTRUDER + [INTRUDER_PYTHON, "-c", CLIENT], cwd="/",
                              input=json.dumps({"port": self.server.port, "calls": calls}),
                              capture_output=True, text=True, timeout=WAIT_SECONDS * 2)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        return [base64.b64decode(reply) for reply in json.loads(done.stdout)]

    def sign_params(self, session, seal_id):
        return {"OESName": "SoftSeal", "Session": str(session), "SealID": as_bytes(seal_id),
                "DigestData": as_bytes(bytes(32))}

    def owner_signs(self, owner, session, seal_id):
        reply = owner.Sign({"OESName": "SoftSeal", "Session": str(session),
                            "SealID": xmlrpc.client.Binary(seal_id),
                            "DigestData": xmlrpc.client.Binary(bytes(32))})
        return reply["StatusCode"]

    def test_another_user_can_neither_use_nor_tell_a_session_it_knows_the_number_of(self):
        with self.server.proxy() as owner:
            reply = owner.OpenSession({"OESName": "SoftSeal"})
            owned = int(reply["Session"])
            seal_id = log_in_to_seal(self, owner, owned, PIN)

            # The other user's client works: it signs with a session of its own.
            own_open, = self.intruder_calls([["OpenSession", {"OESName": "SoftSeal"}]])
            own = int(xmlrpc.client.loads(own_open)[0][0]["Session"])
            replies = self.intruder_calls([
                ["Login", {"OESName": "SoftSeal", "Session": str(own), "PassWord": PIN}],
                ["Sign", self.sign_params(own, seal_id)]])
            self.assertEqual([xmlrpc.client.loads(r)[0][0]["StatusCode"] for r in replies],
                             [0, 0])

            # A number no session has, for the replies to compare with.
            unknown = next(n for n in (2, 3, 4) if n not in (owned, own))
            methods = [
                ("Sign", lambda n: self.sign_params(n, seal_id)),
                ("GetSealList", lambda n: {"OESName": "SoftSeal", "Session": str(n)}),
                ("Login", lambda n: {"OESName": "SoftSeal", "Session": str(n), "PassWord": PIN}),
                ("Logout", lambda n: {"OESName": "SoftSeal", "Session": str(n)}),
                ("CloseSession", lambda n: {"OESName": "SoftSeal", "Session": str(n)}),
            ]
            calls = []
            for method, params in methods:
                calls += [[method, params(owned)], [method, params(unknown)]]
            replies = self.intruder_calls(calls)
            for index, (method, _) in enumerate(methods):
                with self.subTest(method=method):
                    with_owned, with_unknown = replies[2 * index], replies[2 * index + 1]
                    self.assertEqual(with_owned, with_unknown)
                    result = xmlrpc.client.loads(with_owned)[0][0]
                    status = result[0] if isinstance(result, list) else result
                    self.assertEqual(status["StatusCode"], UNKNOWN_SESSION, result)

            # The owner's session is still open and logged in.
            self.assertEqual(self.owner_signs(owner, owned, seal_id), 0)
            self.assertEqual(owner.CloseSession({"OESName": "SoftSeal",
                                                 "Session": str(owned)})["StatusCode"], 0)

        log = self.server.log_lines()
        refusals = [(level, message) for level, message in log
                    if "used by user %d refused" % self.intruder_uid in message]
        self.assertEqual(refusals, [
            ("WARN", "[SoftSeal] %s: session of user %d used by user %d refused"
             % (method, os.geteuid(), self.intruder_uid)) for method, _ in methods])


if __name__ == "__main__":
    unittest.main()
