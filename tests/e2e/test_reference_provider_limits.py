"""The reference provider's limits in the real server, in the program folder
scripts/lay-out-program lays out: after three wrong PINs the next Login is
refused at once with the provider's wait code, in any session and whatever
its PIN, and once the delay of 1 s has passed the right PIN logs in; a flood
of 2,000 OpenSession calls leaves at most MaxSessions open (1,024 unless
plugin.ini says otherwise) and a session logged in before it still signs;
when every open session is logged in, OpenSession gives no new one."""

import os
import time
import unittest
import xmlrpc.client

from server_process import lay_out_program, serve_program

PIN = "123456"  # the demo PIN lay-out-program writes into plugin.ini
# The reference provider's codes.
UNKNOWN_SESSION = 0x5E0002
WRONG_PIN = 0x5E0004
LOGIN_DELAYED = 0x5E0016
TOO_MANY_SESSIONS = 0x5E0017
FIRST_DELAY_SECONDS = 1
FLOOD = 2000
DEFAULT_MAX_SESSIONS = 1024


class ReferenceProviderLimitsTest(unittest.TestCase):
    def setUp(self):
        self.program, self.port = lay_out_program(self)

    def serve(self, ini_lines=""):
        """Starts the server after adding `ini_lines` to the provider's plugin.ini."""
        ini = os.path.join(self.program, "plugins", "sealV4", "SoftSeal", "plugin.ini")
        with open(ini, "a") as f:
            f.write(ini_lines)
        self.server = serve_program(self, self.program, self.port)

    # ---- calls of the provider ----

    @staticmethod
    def open_session(proxy):
        reply = proxy.OpenSession({"OESName": "SoftSeal"})
        if reply["StatusCode"] != 0:
            raise AssertionError("OpenSession: %r" % reply)
        return reply["Session"]

    @staticmethod
    def login(proxy, session, pin):
        return proxy.Login({"OESName": "SoftSeal", "Session": session, "PassWord": pin})

    @staticmethod
    def is_open(proxy, session):
        code = proxy.GetDigestMethod({"OESName": "SoftSeal", "Session": session})["StatusCode"]
        if code not in (0, UNKNOWN_SESSION):
            raise AssertionError("GetDigestMethod of session %s: %#x" % (session, code))
        return code == 0

    @staticmethod
    def seal_id(proxy, session):
        [status, seals] = proxy.GetSealList({"OESName": "SoftSeal", "Session": session})
        if status["StatusCode"] != 0 or len(seals) != 1:
            raise AssertionError("GetSealList: %r %r" % (status, seals))
        return seals[0].encode()

    @staticmethod
    def sign(proxy, session, seal_id):
        return proxy.Sign({"OESName": "SoftSeal", "Session": session,
                           "SealID": xmlrpc.client.Binary(seal_id),
                           "DigestData": xmlrpc.client.Binary(bytes(32))})["StatusCode"]

    def logged_in_session(self, proxy):
        session = self.open_session(proxy)
        login = self.login(proxy, session, PIN)
        self.assertEqual(login["StatusCode"], 0, login)
        return session

    # ---- the delay after wrong PINs ----

    def test_fourth_login_after_three_wrong_pins_waits_and_the_right_pin_then_logs_in(self):
        self.serve()  # the defaults: delays after three wrong PINs
        with self.server.proxy() as proxy:
            session = self.open_session(proxy)
            for _ in range(2):
                self.assertEqual(self.login(proxy, session, "000000")["StatusCode"], WRONG_PIN)
            started = time.monotonic()  # before the delay can begin
            third = self.login(proxy, session, "000000")
            self.assertEqual(third, {"StatusCode": WRONG_PIN, "StatusMsg": "The PIN is wrong"})
            # Neither a fourth guess nor the right PIN in a new session is looked at.
            refused = [self.login(proxy, session, "000001"),
                       self.login(proxy, self.open_session(proxy), PIN)]
            if time.monotonic() - started >= FIRST_DELAY_SECONDS:
                self.skipTest("the machine took over %d s for three Logins" % FIRST_DELAY_SECONDS)
            waiting = {"StatusCode": LOGIN_DELAYED,
                       "StatusMsg": "Too many wrong PINs: try again in 1 s"}
            self.assertEqual(refused, [waiting, waiting])

            time.sleep(FIRST_DELAY_SECONDS + 0.2)
            login = self.login(proxy, session, PIN)
            self.assertEqual(login["StatusCode"], 0, login)
            self.assertEqual(self.sign(proxy, session, self.seal_id(proxy, session)), 0)
            # The right PIN started the count again.
            other = self.open_session(proxy)
            self.assertEqual(self.login(proxy, other, "000000")["StatusCode"], WRONG_PIN)

    # ---- the cap on open sessions ----

    def flood(self, proxy):
        """Opens FLOOD sessions; their numbers, and those still open after."""
        opened = [self.open_session(proxy) for _ in range(FLOOD)]
        return opened, [session for session in opened if self.is_open(proxy, session)]

    def test_flood_leaves_at_most_max_sessions_open_and_a_logged_in_one_signs(self):
        self.serve("MaxSessions=50\n")
        with self.server.proxy() as victim, self.server.proxy() as flooder:
            session = self.logged_in_session(victim)
            seal_id = self.seal_id(victim, session)
            opened, still_open = self.flood(flooder)
            self.assertEqual(len(set(opened)), FLOOD, "a session number came twice")
            # The victim's session holds one place; the newest others hold the rest.
            self.assertEqual(still_open, opened[-49:])
            self.assertTrue(self.is_open(victim, session))
            self.assertEqual(self.sign(victim, session, seal_id), 0)

    def test_flood_leaves_1024_sessions_open_by_default(self):
        self.serve()
        with self.server.proxy() as proxy:
            opened, still_open = self.flood(proxy)
            self.assertEqual(still_open, opened[-DEFAULT_MAX_SESSIONS:])

    def test_when_every_open_session_is_logged_in_no_new_session_opens(self):
        self.serve("MaxSessions=2\n")
        with self.server.proxy() as proxy:
            sessions = [self.logged_in_session(proxy) for _ in range(2)]
            # The server answers a provider's refusal with session 1, its
            # "no provider session", which the provider does not know.
            self.assertEqual(proxy.OpenSession({"OESName": "SoftSeal"}),
                             {"StatusCode": 0, "StatusMsg": "", "Session": "1"})
            self.assertFalse(self.is_open(proxy, "1"))
            message = proxy.GetErrorMessage({"OESName": "SoftSeal",
                                             "StatusCode": TOO_MANY_SESSIONS})
            self.assertEqual(message, {"StatusMsg": "Too many open sessions, all of them logged "
                                                    "in: close or log out one first"})
            seal_id = self.seal_id(proxy, sessions[0])
            for session in sessions:
                self.assertEqual(self.sign(proxy, session, seal_id), 0)
            # A logged-out session makes room and is the one to go.
            self.assertEqual(proxy.Logout({"OESName": "SoftSeal", "Session": sessions[0]}),
                             {"StatusCode": 0, "StatusMsg": ""})
            newest = self.open_session(proxy)
            self.assertNotEqual(newest, "1")
            self.assertEqual([self.is_open(proxy, s) for s in sessions + [newest]],
                             [False, True, True])


if __name__ == "__main__":
    unittest.main()
