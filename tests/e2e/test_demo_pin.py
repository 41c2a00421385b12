"""The reference provider's demo PIN in the real server, in the program folder
scripts/lay-out-program lays out: plugin.ini is laid out readable by its owner
alone; a DemoPIN in a plugin.ini that others may read makes no demo seal and
the server's log says why without showing the PIN; the systemd credential
demo-pin gives the PIN in its place."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest

from server_process import free_port, start_serving

SOURCE_DIR = os.environ.get("TVR_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("TVR_BUILD_DIR", "")
INI_PIN = "123456"  # the demo PIN lay-out-program writes into plugin.ini
CREDENTIAL_PIN = "from-the-credential-77"
STORE_EMPTY = 0x5E0012  # the reference provider's codes
WRONG_PIN = 0x5E0004


class DemoPinTest(unittest.TestCase):
    def setUp(self):
        if not (SOURCE_DIR and BUILD_DIR):
            self.skipTest("TVR_SOURCE_DIR or TVR_BUILD_DIR is not set")
        self.scratch = tempfile.mkdtemp(prefix="tvr_demo_pin_")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.program = os.path.join(self.scratch, "program")
        self.provider = os.path.join(self.program, "plugins", "sealV4", "SoftSeal")
        self.ini = os.path.join(self.provider, "plugin.ini")
        self.port = free_port()
        self.lay_out()

    def lay_out(self):
        subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "lay-out-program"),
                        BUILD_DIR, self.program, str(self.port)], check=True, timeout=120)

    def ini_mode(self):
        return stat.S_IMODE(os.stat(self.ini).st_mode)

    def serve(self, environment=None):
        server = start_serving(["-Port=%d" % self.port], port=self.port, folder=self.program,
                               environment=environment)
        self.addCleanup(server.stop)
        server.call("GetOESPlugins")
        return server

    def session(self, proxy):
        reply = proxy.OpenSession({"OESName": "SoftSeal"})
        self.assertEqual(reply["StatusCode"], 0, reply)
        return reply["Session"]

    def seals(self):
        folder = os.path.join(self.provider, "store", "seals")
        return os.listdir(folder) if os.path.isdir(folder) else []

    def test_plugin_ini_is_laid_out_for_its_owner_alone_also_when_there_already(self):
        self.assertEqual(self.ini_mode(), 0o600)
        with open(self.ini) as f:
            text = f.read()
        self.assertIn("DemoPIN=" + INI_PIN + "\n", text)
        # An earlier layout left it readable by all: laying out again closes
        # it and keeps what it says.
        os.chmod(self.ini, 0o644)
        self.lay_out()
        self.assertEqual(self.ini_mode(), 0o600)
        with open(self.ini) as f:
            self.assertEqual(f.read(), text)

    def test_pin_in_a_plugin_ini_others_may_read_is_refused_and_the_log_says_why(self):
        os.chmod(self.ini, 0o644)
        server = self.serve()
        with server.proxy() as proxy:
            session = self.session(proxy)
            reply = proxy.GetSealList({"OESName": "SoftSeal", "Session": session})
            self.assertEqual(reply[0]["StatusCode"], STORE_EMPTY, reply)
            login = proxy.Login({"OESName": "SoftSeal", "Session": session, "PassWord": INI_PIN})
            self.assertEqual(login["StatusCode"], STORE_EMPTY, login)
        self.assertEqual(self.seals(), [])
        reason = ("DemoPIN in %s is not used because group or others may access the file "
                  "(mode 0644); make it readable by its owner alone (chmod 600)" % self.ini)
        messages = server.log_messages()
        self.assertTrue(any(reason in message for message in messages), "\n".join(messages))
        self.assertFalse([message for message in messages if INI_PIN in message])

    def test_credential_gives_the_pin_and_wins_over_plugin_ini(self):
        os.chmod(self.ini, 0o644)  # refused on its own; the credential counts first anyway
        credentials = os.path.join(self.scratch, "credentials")
        os.mkdir(credentials, 0o700)
        with open(os.path.join(credentials, "demo-pin"), "w") as f:
            f.write(CREDENTIAL_PIN + "\n")
        server = self.serve({"CREDENTIALS_DIRECTORY": credentials})
        with server.proxy() as proxy:
            session = self.session(proxy)
            for pin, code in ((INI_PIN, WRONG_PIN), (CREDENTIAL_PIN, 0)):
                login = proxy.Login({"OESName": "SoftSeal", "Session": session, "PassWord": pin})
                self.assertEqual(login["StatusCode"], code, (pin, login))
        self.assertEqual(len(self.seals()), 1)


if __name__ == "__main__":
    unittest.main()
