"""Sessions of the reference provider cannot be guessed: the real server with
the program folder scripts/lay-out-program lays out (the reference provider
with its demo seal), two clients, one logged in. The other client, knowing
only its own session number, tries to sign with 1,000 numbers near its own
and at random; every try is answered with the provider's unknown-session
code, while the logged-in client still signs with its session."""

import random
import unittest
import xmlrpc.client

from server_process import lay_out_program, log_in_to_seal, serve_program

PIN = "123456"  # the demo PIN lay-out-program writes into plugin.ini
UNKNOWN_SESSION = 0x5E0002  # the reference provider's code
NEAR_TRIES = 500  # the numbers around its own, its own left out
RANDOM_TRIES = 500


def binary(data):
    return xmlrpc.client.Binary(data)


class SessionGuessingTest(unittest.TestCase):
    def setUp(self):
        self.server = serve_program(self, *lay_out_program(self))

    def open_session(self, proxy):
        reply = proxy.OpenSession({"OESName": "SoftSeal"})
        self.assertEqual(reply["StatusCode"], 0, reply)
        return int(reply["Session"])

    def sign(self, proxy, session, seal_id):
        reply = proxy.Sign({"OESName": "SoftSeal", "Session": str(session),
                            "SealID": binary(seal_id), "DigestData": binary(bytes(32))})
        return reply["StatusCode"]

    def test_another_client_cannot_sign_with_a_guessed_session(self):
        with self.server.proxy() as owner, self.server.proxy() as intruder:
            owned = self.open_session(owner)
            seal_id = log_in_to_seal(self, owner, owned, PIN)
            own = self.open_session(intruder)

            # Valid session numbers run from 2 to 2^31 - 1.
            first = max(2, min(own - NEAR_TRIES // 2, 2**31 - 2 - NEAR_TRIES))
            near = [n for n in range(first, first + NEAR_TRIES + 1) if n != own][:NEAR_TRIES]
            rng = random.Random(own)
            far = [rng.randint(2, 2**31 - 1) for _ in range(RANDOM_TRIES)]
            guesses = [n for n in near + far if n != own]
            self.assertGreaterEqual(len(guesses), NEAR_TRIES + RANDOM_TRIES - 1)
            hits = [n for n in guesses if self.sign(intruder, n, seal_id) != UNKNOWN_SESSION]
            self.assertEqual(hits, [])
            # The owner's session was there all along and signs.
            self.assertEqual(self.sign(owner, owned, seal_id), 0)


if __name__ == "__main__":
    unittest.main()
