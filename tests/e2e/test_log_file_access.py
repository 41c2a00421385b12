"""The log holds session numbers, so only the server's user may read it: a
running server's log and the file it rolled over to are mode 0600, whatever
the umask, a log an earlier run left more open is narrowed when the server
opens it, on SIGHUP and at the roll-over, and another OS user cannot read
either file (checked as `nobody` when the test runs as root)."""

import os
import shutil
import signal
import stat
import subprocess
import tempfile
import unittest

from server_process import BINARY, HOST_PROGRAM, LOG_NAME, start_serving
from test_reload import wait_until

# An OESName of this size makes each OpenSession log a line of about 1 MiB
# (the unknown provider's name is logged whole); the log rolls over at 10 MiB.
NAME_BYTES = 1 << 20
ROLL_OVER_BYTES = 10485760
RELOADED = "Reloaded TvRUVUrazar.conf: LogLevel=DEBUG, CheckUTF8=0"
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]


def permissions(path):
    """The access rights of `path` as chmod writes them, e.g. "0o600"."""
    return oct(stat.S_IMODE(os.stat(path).st_mode))


def program_folder():
    """A program folder with the server and its host program, which every
    user may enter (the test's own temporary folders are private)."""
    folder = tempfile.mkdtemp(prefix="tvr_e2e_log_access_")
    os.chmod(folder, 0o755)
    shutil.copy2(BINARY, os.path.join(folder, "TvRUVUrazar"))
    shutil.copy2(os.path.join(os.path.dirname(BINARY), HOST_PROGRAM),
                 os.path.join(folder, HOST_PROGRAM))
    return folder


def start_without_umask(folder):
    """A server in `folder`, started with umask 0: the modes of the files it
    creates are then the modes it asks for."""
    saved = os.umask(0)
    try:
        return start_serving(folder=folder)
    finally:
        os.umask(saved)


def read_as_nobody(path):
    """The completed `cat path` run as user nobody."""
    return subprocess.run(AS_NOBODY + ["cat", path], capture_output=True, timeout=60)


class LogFileAccessTest(unittest.TestCase):
    def setUp(self):
        self.folder = program_folder()
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.log = os.path.join(self.folder, LOG_NAME)

    def serve(self):
        server = start_without_umask(self.folder)
        self.addCleanup(server.stop)
        return server

    def roll_over(self, server):
        """Logs enough for the log to roll over; returns the rolled file."""
        for i in range(ROLL_OVER_BYTES // NAME_BYTES + 1):
            server.call("OpenSession", {"OESName": "%d" % i + "x" * NAME_BYTES})
        rolled = self.log + ".1"
        self.assertTrue(os.path.exists(rolled), "the log did not roll over")
        return rolled

    def test_the_log_and_its_rolled_file_are_the_servers_users_alone(self):
        # A log of an earlier run that every user could read.
        with open(self.log, "w") as f:
            f.write("INFO\t2020-01-02 03:04:05,006 from an earlier run\n")
        os.chmod(self.log, 0o644)
        server = self.serve()
        self.assertEqual(permissions(self.log), "0o600", "narrowed when the server opened it")
        rolled = self.roll_over(server)
        self.assertEqual(permissions(rolled), "0o600")
        self.assertEqual(permissions(self.log), "0o600", "the new file after the roll-over")
        self.assertIn("from an earlier run", server.log_messages())

    def test_a_sighup_reopens_the_log_as_private_as_before(self):
        server = self.serve()
        moved = self.log + ".moved"
        # Widened while the server runs, then moved away: each time the
        # file the server opens on SIGHUP is its user's alone.
        for title, change in [("widened", lambda: os.chmod(self.log, 0o666)),
                              ("moved away", lambda: os.rename(self.log, moved))]:
            with self.subTest(title):
                change()
                # Counted in the file the server will go on writing.
                reloads = server.log_messages().count(RELOADED)
                server.process.send_signal(signal.SIGHUP)
                self.assertTrue(wait_until(lambda: server.log_messages().count(RELOADED) > reloads),
                                server.log_messages())
                self.assertEqual(permissions(self.log), "0o600")

    def test_another_user_cannot_read_the_log_or_its_rolled_file(self):
        if os.geteuid() != 0:
            self.skipTest("reading as another user needs root (setpriv to nobody)")
        if shutil.which("setpriv") is None:
            self.skipTest("setpriv is not installed")
        server = self.serve()
        rolled = self.roll_over(server)
        # A file every user may read, beside the log: nobody reaches the
        # folder, so a refusal below is the log's own mode.
        readable = os.path.join(self.folder, "readable")
        with open(readable, "w") as f:
            f.write("anyone\n")
        os.chmod(readable, 0o644)
        done = read_as_nobody(readable)
        self.assertEqual((done.returncode, done.stdout), (0, b"anyone\n"), done.stderr)
        for path in (self.log, rolled):
            with self.subTest(os.path.basename(path)):
                done = read_as_nobody(path)
                self.assertNotEqual(done.returncode, 0, "nobody read the log")
                self.assertEqual(done.stdout, b"")
                self.assertIn(b"Permission denied", done.stderr)


if __name__ == "__main__":
    unittest.main()
