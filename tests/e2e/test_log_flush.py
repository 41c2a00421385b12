"""The log file is complete at the moments a reader relies on: the lines of a
call are in the file when its reply arrives, SIGTERM leaves every line, and a
crash of the server keeps the lines logged before it, although the server
collects lines in memory and writes them out together. The same holds for
the progress lines on standard output, which the server also collects while
it serves."""

import json
import os
import signal
import unittest

from server_process import start_serving
from test_discovery import V4_PROVIDER, install, write

CALLS = 30


class LogFlushTest(unittest.TestCase):
    def test_each_calls_lines_are_in_the_file_when_its_reply_arrives(self):
        server = start_serving()
        self.addCleanup(server.stop)
        for i in range(CALLS):
            name = "absent-%d" % i
            server.call("OpenSession", {"OESName": name})
            # Read at once: no time for a later write-out to help.
            self.assertIn(("ERROR", "[%s] OpenSession: 1" % name), server.log_lines())

    def test_sigterm_leaves_every_line(self):
        server = start_serving()
        self.addCleanup(server.stop)
        for i in range(CALLS):
            server.call("OpenSession", {"OESName": "absent-%d" % i})
        self.assertEqual(server.terminate(signal.SIGTERM), 0)
        messages = server.log_messages()
        for i in range(CALLS):
            self.assertIn("[absent-%d] OpenSession: 1" % i, messages)
        # The engine's last line, logged during the teardown, is the file's last.
        self.assertEqual(messages[-1], "Shutdown IRPC server port. %d" % server.port)
        lines = server.stdout_lines()
        # (The first may follow the start-up line, which has no line break.)
        self.assertEqual(sum(line.endswith("OES_XmlRpcEngine::OpenSession") for line in lines),
                         CALLS)
        self.assertEqual(lines[-2:], ["Server ShutDown", ""])

    def test_a_crash_of_the_server_keeps_the_lines_logged_before_it(self):
        # A provider inside the server that faults on GetSealList, after the
        # call's first lines were logged, ends the server itself.
        server = start_serving(conf="ProviderIsolation=inprocess\nLogLevel=DEBUG\n")
        self.addCleanup(server.stop)
        folder = os.path.join(server.folder, "plugins", "sealV4", "faulty")
        library = install(V4_PROVIDER, os.path.join(folder, "libfaulty.so"))
        write(os.path.join(folder, "plugin.ini"), "PluinLib1=libfaulty.so\n")
        write(library + ".json", json.dumps({
            "OESV4_GetProviderInfo": {"outputs": ["Faulty", "Faulty Company", "4.0", "x"]},
            "OESV4_OpenSession": {"values": [4321]},
            "OESV4_GetSealList": {"outputs": ["seal\u0000"], "fault": "null_deref",
                                  "fault_after": 1},
        }))
        server.call("GetOESPlugins")
        opened = server.call("OpenSession", {"OESName": "Faulty"})
        lines_before = len(server.log_lines())
        with self.assertRaises(Exception):
            server.call("GetSealList", {"OESName": "Faulty", "Session": opened["Session"]})
        self.assertEqual(server.wait_exit(), -signal.SIGSEGV)
        # The call's lines up to the last one before the provider's faulting
        # call, all logged after the previous reply.
        self.assertEqual(server.log_messages()[lines_before:][-3:],
                         ["OESV4_GetSealList first begin", "OESV4_GetSealList first end",
                          "OESV4_GetSealList second begin"])
        # The call's progress line, written before the provider was called.
        self.assertEqual(server.stdout_lines()[-2:], ["OES_XmlRpcEngine::GetSealList", ""])

if __name__ == "__main__":
    unittest.main()
