"""The README's first session, as a user runs it: scripts/lay-out-program
lays out the program folder that scripts/run starts (the server, the
reference provider with its plugin.ini, the conf file), the real server
serves it, and the README's two shell blocks run line by line in the program
folder with its own tools/oes-call: the session (list providers, open a
session and keep its number in a shell variable, log in, list seals, sign a file's digest, verify, seal image,
close), then the signature check with the openssl command-line tool alone."""

import json
import os
import re
import stat
import subprocess
import unittest

from server_process import WINDOWS, lay_out_program, start_serving

SOURCE_DIR = os.environ.get("TVR_SOURCE_DIR", "")
SESSION_BLOCK = "# A session with the reference provider"
CHECK_BLOCK = "# Checking a signature value with openssl alone"
# A line that sets a shell variable, e.g. session=$(...).
SHELL_ASSIGNMENT = re.compile(r"^([A-Za-z_][A-Za-z0-9_]*)=")


def readme_block(first_line):
    """The command lines of the README's sh block that starts with `first_line`."""
    with open(os.path.join(SOURCE_DIR, "README.md")) as f:
        blocks = re.findall(r"```sh\n(.*?)```", f.read(), re.S)
    for block in blocks:
        lines = block.splitlines()
        if lines and lines[0] == first_line:
            return [line for line in lines[1:] if line.strip()]
    raise AssertionError("README has no block starting with " + first_line)


class ReadmeSessionTest(unittest.TestCase):
    def setUp(self):
        self.program, port = lay_out_program(self)
        # Started as scripts/run starts it: in the program folder, port as argument 1.
        self.server = start_serving(["-Port=%d" % port], port=port, folder=self.program)
        self.addCleanup(self.server.stop)
        self.environment = dict(os.environ, OES_CALL_URL=self.server.url())

    def run_line(self, line, variables=None):
        """(exit status, standard output, standard error) of one README line,
        run by bash in the program folder with the shell `variables` set."""
        done = subprocess.run(["bash", "-c", line], cwd=self.program,
                              env=dict(self.environment, **(variables or {})),
                              capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout, done.stderr

    def run_session(self):
        """Runs the session block; the replies of the client by method name
        and the shell variables the block set."""
        replies = {}
        variables = {}
        seal_id = None
        for line in readme_block(SESSION_BLOCK):
            if line.startswith("cd "):
                continue  # the lines already run in the program folder
            assignment = SHELL_ASSIGNMENT.match(line)
            if assignment:
                # Each line has a shell of its own: the value is carried over.
                name = assignment.group(1)
                line += '\nprintf %s "$' + name + '"'
            code, out, err = self.run_line(line, variables)
            self.assertEqual(code, 0, "%s\n%s%s" % (line, out, err))
            if assignment:
                variables[name] = out
            elif line.startswith("tools/oes-call"):
                method = [word for word in line.split()[1:] if not word.startswith("-")
                          and word != "out"][0]
                replies[method] = json.loads(out)
                if method == "GetSealList":
                    [seal_id] = replies[method][1]
        return replies, variables, seal_id

    def test_readme_session_signs_and_verifies_and_openssl_agrees(self):
        replies, variables, seal_id = self.run_session()

        self.assertEqual(json.loads(replies["GetOESPlugins"][0]["text"]),
                         {"0": "Default", "1": "SoftSeal"})
        # The number OpenSession answered: one of the provider's random ones.
        self.assertRegex(variables["session"], r"^[1-9][0-9]*$")
        self.assertGreater(int(variables["session"]), 1)
        self.assertIn(("ERROR", "[SoftSeal] OpenSession: " + variables["session"]),
                      self.server.log_lines())
        self.assertRegex(seal_id, r"^SEAL-[0-9A-F]{16}$")
        # The session took the identifier from the list, not from the README.
        with open(os.path.join(self.program, "seal.id")) as f:
            self.assertEqual(f.read(), seal_id)
        self.assertEqual(replies["GetSealList"][0]["StatusCode"], 0)
        for method in ("Login", "Sign", "Verify", "GetSealImage", "CloseSession"):
            self.assertEqual(replies[method]["StatusCode"], 0, (method, replies[method]))
        with open(os.path.join(self.program, "out", "SealPictureData"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        # The demo seal's key sits in the store beside the provider, readable
        # by its owner only. Wine shows a file's access list as a mode, in
        # which the others' bits are what Everyone may do (and the group's
        # follow the owner's).
        key = os.path.join(self.program, "plugins", "sealV4", "SoftSeal", "store", "seals",
                           seal_id, "private_key.pem")
        mode = stat.S_IMODE(os.stat(key).st_mode)
        if WINDOWS:
            self.assertEqual(mode & 0o007, 0, oct(mode))
        else:
            self.assertEqual(mode, 0o600)

        # The check block's lines share shell variables: one script.
        code, out, err = self.run_line("set -e\n" + "\n".join(readme_block(CHECK_BLOCK)))
        self.assertEqual(code, 0, out + err)
        self.assertIn("Verified OK", out)
        # The digest inside the signed part is the README's SM3 digest.
        digest = subprocess.run(["openssl", "dgst", "-sm3", "-r", "README.md"], cwd=self.program,
                                capture_output=True, text=True, check=True).stdout.split()[0]
        self.assertIn("[HEX DUMP]:" + digest.upper(), out)
        self.assertIn(seal_id, out)

    def test_changed_digest_or_signature_fails_verification(self):
        self.run_session()
        with open(os.path.join(self.program, "out", "SignatureValue"), "rb") as f:
            value = f.read()
        changed = bytearray(value)
        changed[-5] ^= 0x01  # inside the SM2 signature, the value's last member
        with open(os.path.join(self.program, "changed.sig"), "wb") as f:
            f.write(changed)
        with open(os.path.join(self.program, "other.bin"), "wb") as f:
            f.write(b"\x00" * 32)

        session = "OESName=SoftSeal Session=%s" % self.reopened_session()
        for name, members in [
            ("other digest", "DigestData=@other.bin SignatureValue=@out/SignatureValue"),
            ("changed value", "DigestData=@digest.bin SignatureValue=@changed.sig"),
        ]:
            with self.subTest(name):
                code, out, err = self.run_line("tools/oes-call Verify %s %s" % (session, members))
                self.assertEqual(code, 1, out + err)
                self.assertNotEqual(json.loads(out)["StatusCode"], 0)

    def reopened_session(self):
        """A new session (the README's was closed)."""
        code, out, err = self.run_line("tools/oes-call OpenSession OESName=SoftSeal")
        self.assertEqual(code, 0, out + err)
        return json.loads(out)["Session"]


if __name__ == "__main__":
    unittest.main()
