"""Files the server keeps in folders that other users may share.

The quarantine record (QuarantineRecordFolder): whatever another user puts
in its place in a shared sticky folder, a symbolic link (to a file the test
owns, or planted by user nobody) or a FIFO, the server still starts, binds
its port and answers, says once at WARN why the record is not used, and
neither empties nor writes what the place points to, even when a provider
is quarantined later.

The folder for crash records ("TvRUVUrazar" in TMPDIR, else
"TvRUVUrazar-<uid>"): when neither is a folder of the server's user, the
server says so once at start, on standard error and in the log, and a crash
of a provider's host or of the server itself writes no record anywhere.

Every server here names its ProviderIsolation itself, so the module runs in
one way only."""

import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from server_process import start_serving
from test_discovery import V4_PROVIDER, install, write
from test_provider_faults import (CALL_TIMEOUT, ENDS_TO_QUARANTINE, FAULTY, HOST_FAULT_STATUS,
                                  QUARANTINED, FaultServer, log_holds)
from test_reload import wait_until

RECORD_NAME = "quarantined-providers"
NOT_USED = "Quarantine record {path} is not used: {reason}"
NO_CRASH_FOLDER = ("No safe folder for crash records: {first} and {second} are not folders of "
                   "this user; crashes leave no record")
AS_NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
VICTIM_TEXT = "precious: neither emptied nor written\n"


def can_act_as_nobody():
    """"" when the test can run commands as user nobody, else why not."""
    if os.geteuid() != 0:
        return "acting as another user needs root (setpriv to nobody)"
    if shutil.which("setpriv") is None:
        return "setpriv is not installed"
    return ""


def as_nobody(*command):
    subprocess.run(AS_NOBODY + list(command), check=True, capture_output=True, timeout=60)


def shared_folder():
    """A folder every user may write to, sticky like /tmp."""
    folder = tempfile.mkdtemp(prefix="tvr_e2e_shared_")
    os.chmod(folder, 0o1777)
    return folder


def read(path):
    with open(path) as f:
        return f.read()


class QuarantineRecordPlaceTest(unittest.TestCase):
    def setUp(self):
        self.shared = shared_folder()
        self.addCleanup(shutil.rmtree, self.shared, True)
        self.record = os.path.join(self.shared, RECORD_NAME)
        # A file the server's user may write, outside the shared folder.
        private = tempfile.mkdtemp(prefix="tvr_e2e_victim_")
        self.addCleanup(shutil.rmtree, private, True)
        os.chmod(private, 0o755)
        self.victim = os.path.join(private, "victim")
        write(self.victim, VICTIM_TEXT)
        os.chmod(self.victim, 0o666)

    def places(self):
        """(title, how to plant it, the reason the server gives (None: any,
        as the kernel may refuse first), a reason to skip the case or "")."""
        nobody = can_act_as_nobody()
        return [
            ("a link to a file the test owns", lambda: os.symlink(self.victim, self.record),
             "it is a symbolic link", ""),
            # Where the kernel protects links in sticky folders, it refuses
            # the open itself ("Permission denied").
            ("a link planted by another user",
             lambda: as_nobody("ln", "-s", self.victim, self.record), None, nobody),
            ("a FIFO", lambda: os.mkfifo(self.record, 0o666), "it is not a regular file", ""),
        ]

    def test_a_planted_record_is_neither_emptied_nor_written_nor_waited_for(self):
        for title, plant, reason, skip in self.places():
            with self.subTest(title):
                if skip:
                    self.skipTest(skip)
                if os.path.lexists(self.record):
                    os.remove(self.record)
                plant()
                # Started (port bound, a first call answered) by FaultServer.
                with FaultServer(CALL_TIMEOUT, "exit:3",
                                 "QuarantineRecordFolder=%s\n" % self.shared) as faults:
                    warnings = [message for priority, message in faults.server.log_lines()
                                if priority == "WARN" and message.startswith(
                                    NOT_USED.format(path=self.record, reason=reason or ""))]
                    self.assertEqual(len(warnings), 1, faults.server.log_messages())
                    [warning] = warnings
                    if reason is not None:
                        self.assertEqual(warning, NOT_USED.format(path=self.record,
                                                                  reason=reason))
                    for _ in range(ENDS_TO_QUARANTINE):
                        reply, _ = faults.seal_list(FAULTY)
                        self.assertEqual(reply[0]["StatusCode"], HOST_FAULT_STATUS, reply)
                    self.assertTrue(wait_until(lambda: log_holds(faults.server, QUARANTINED,
                                                                 name=FAULTY)),
                                    faults.server.log_messages())
                    self.assertEqual(faults.server.log_messages().count(warning), 1,
                                     "said once")
                self.assertEqual(read(self.victim), VICTIM_TEXT)
                self.assertTrue(os.path.lexists(self.record), "the planted file was removed")

    def test_a_record_of_its_own_is_emptied_and_written(self):
        write(self.record, "left by an earlier run\n")
        with FaultServer(CALL_TIMEOUT, "exit:3",
                         "QuarantineRecordFolder=%s\n" % self.shared) as faults:
            self.assertEqual(read(self.record), "")
            for _ in range(ENDS_TO_QUARANTINE):
                faults.seal_list(FAULTY)
            self.assertTrue(wait_until(lambda: faults.libraries[FAULTY] in read(self.record)),
                            read(self.record))
            self.assertFalse(any("Quarantine record" in message
                                 for message in faults.server.log_messages()))


class CrashRecordFolderTest(unittest.TestCase):
    def setUp(self):
        self.temp = shared_folder()
        self.addCleanup(shutil.rmtree, self.temp, True)
        self.first = os.path.join(self.temp, "TvRUVUrazar")
        self.second = os.path.join(self.temp, "TvRUVUrazar-%d" % os.geteuid())
        # Where a link in the first's place leads.
        self.elsewhere = tempfile.mkdtemp(prefix="tvr_e2e_elsewhere_")
        self.addCleanup(shutil.rmtree, self.elsewhere, True)

    def plant_folders_of_nobody(self):
        for folder in (self.first, self.second):
            as_nobody("mkdir", "-m", "0777", folder)

    def plant_a_link_and_a_file(self):
        os.symlink(self.elsewhere, self.first)
        write(self.second, "")

    def crash_records(self):
        """Every crash record below the temporary folder and the link's
        target."""
        found = []
        for top in (self.temp, self.elsewhere):
            for folder, _, names in os.walk(top):
                found += [os.path.join(folder, name) for name in names
                          if name.startswith(("Dump_", "HostDump_"))]
        return found

    def serve_a_crashing_provider(self, isolation):
        """A server with TMPDIR at the test's folder and a provider whose
        GetSealList writes through a null pointer."""
        server = start_serving(conf="ProviderIsolation=%s\n" % isolation,
                               environment={"TMPDIR": self.temp})
        self.addCleanup(server.stop)
        folder = os.path.join(server.folder, "plugins", "sealV4", "crashing")
        library = install(V4_PROVIDER, os.path.join(folder, "libcrashing.so"))
        write(os.path.join(folder, "plugin.ini"), "PluinLib1=libcrashing.so\n")
        write(library + ".json", '{"OESV4_GetProviderInfo": {"outputs": ["Crashing", "C", "4.0",'
              ' "x"]}, "OESV4_OpenSession": {"values": [4321]}, "OESV4_GetSealList": '
              '{"outputs": ["seal\\u0000"], "fault": "null_deref", "fault_after": 1}}')
        server.call("GetOESPlugins")
        return server

    def crash(self, server, isolation):
        """Makes the provider crash: its host, or the server it runs in."""
        provider = {"OESName": "Crashing"}
        session = server.call("OpenSession", provider)["Session"]
        if isolation == "process":
            reply = server.call("GetSealList", dict(provider, Session=session))
            self.assertEqual(reply[0]["StatusCode"], HOST_FAULT_STATUS, reply)
        else:
            with self.assertRaises(Exception):
                server.call("GetSealList", dict(provider, Session=session))
            self.assertEqual(server.wait_exit(), -signal.SIGSEGV)

    def test_without_a_safe_folder_the_server_says_so_and_crashes_leave_no_record(self):
        message = NO_CRASH_FOLDER.format(first=self.first, second=self.second)
        nobody = can_act_as_nobody()
        cases = [("folders another user made first", self.plant_folders_of_nobody, nobody),
                 ("a link and a file", self.plant_a_link_and_a_file, "")]
        for title, plant, skip in cases:
            for isolation in ("process", "inprocess"):
                with self.subTest(title, isolation=isolation):
                    if skip:
                        self.skipTest(skip)
                    for path in (self.first, self.second):
                        if os.path.isdir(path) and not os.path.islink(path):
                            shutil.rmtree(path)
                        elif os.path.lexists(path):
                            os.remove(path)
                    plant()
                    server = self.serve_a_crashing_provider(isolation)
                    self.assertEqual(server.stderr.text().count(message), 1,
                                     server.stderr.text())
                    self.assertEqual(server.log_lines().count(("WARN", message)), 1,
                                     server.log_messages())
                    self.crash(server, isolation)
                    self.assertEqual(self.crash_records(), [])
                    self.assertEqual(server.stderr.text().count(message), 1)

    def test_with_a_folder_of_its_own_nothing_is_said_and_crashes_leave_records(self):
        for isolation, prefix in (("process", "HostDump_"), ("inprocess", "Dump_")):
            with self.subTest(isolation=isolation):
                server = self.serve_a_crashing_provider(isolation)
                self.crash(server, isolation)
                self.assertNotIn("No safe folder", server.stderr.text())
                self.assertFalse(any("No safe folder" in message
                                     for message in server.log_messages()))
                self.assertTrue(wait_until(lambda: any(
                    os.path.basename(path).startswith(prefix) and os.path.dirname(path) == self.first
                    for path in self.crash_records())), self.crash_records())


if __name__ == "__main__":
    unittest.main()
