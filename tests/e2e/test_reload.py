"""SIGHUP while serving: the log file is opened again (a file moved away is
recreated and written), LogLevel and CheckUTF8 are read again from the conf
file, and the server keeps serving."""

import os
import signal
import time
import unittest

from method_table import NOT_SUPPORTED
from server_process import WAIT_SECONDS, free_port, start_serving

NOT_SUPPORTED_NAME = {"OESName": "Nobody"}


def wait_until(condition):
    """True once condition() holds; polls for at most WAIT_SECONDS."""
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


class ReloadTest(unittest.TestCase):
    def serve(self, conf_lines):
        port = free_port()
        conf = "Port=%d\n%s" % (port, "".join(line + "\n" for line in conf_lines))
        # The scan switched off makes GetOESPlugins log a WARN line; the
        # handler's own lines are INFO.
        server = start_serving(["-Port=%d" % port, "-ScanOES=Disable"], port=port, conf=conf)
        self.addCleanup(server.stop)
        return server

    def rewrite_conf(self, server, conf_lines):
        text = "Port=%d\n%s" % (server.port, "".join(line + "\n" for line in conf_lines))
        with open(os.path.join(server.folder, "TvRUVUrazar.conf"), "w") as f:
            f.write(text)

    def reload_into_new_file(self, server):
        """Moves the log away, sends SIGHUP and waits for the new log file.
        Returns the path the old file was moved to."""
        moved = server.log_path() + ".1"
        os.rename(server.log_path(), moved)
        server.process.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: os.path.exists(server.log_path())),
                        "the log file was not recreated")
        return moved

    def priorities_of_a_call(self, server):
        """The priorities GetOESPlugins writes into the current log file."""
        before = len(server.log_lines())
        server.call("GetOESPlugins")
        return {priority for priority, _ in server.log_lines()[before:]}

    def test_moved_log_is_recreated_and_written_while_serving_goes_on(self):
        server = self.serve([])
        moved = self.reload_into_new_file(server)
        self.assertTrue(wait_until(lambda: any(
            m.startswith("Reloaded TvRUVUrazar.conf") for m in server.log_messages())))
        self.assertEqual(server.call("GetSealList", NOT_SUPPORTED_NAME)[0]["StatusCode"],
                         NOT_SUPPORTED)
        server.call("GetOESPlugins")
        messages = server.log_messages()
        self.assertIn("Reloaded TvRUVUrazar.conf: LogLevel=DEBUG, CheckUTF8=0", messages)
        self.assertIn("Disnable Scan OES Path", messages)
        with open(moved) as f:
            old = f.read()
        self.assertIn("Starting IRPC server port.", old)
        self.assertNotIn("Reloaded", old)
        self.assertEqual(server.terminate(), 0)
        self.assertEqual(server.log_messages()[-1], "Shutdown IRPC server port. %d" % server.port)
        self.assertEqual(server.stderr.text(), "")

    def test_changed_log_level_takes_effect(self):
        everything, warn_only, nothing = {"INFO", "WARN"}, {"WARN"}, set()
        cases = [
            # (LogLevel at start, what a call writes then, LogLevel after
            # SIGHUP, what a call writes after it)
            (None, everything, "WARN", warn_only),
            (None, everything, "400", warn_only),
            (None, everything, "ERROR", nothing),
            ("ERROR", nothing, "INFO", everything),
            ("WARN", warn_only, "debug", everything),
            ("WARN", warn_only, "700", everything),
            ("ERROR", nothing, "", everything),
        ]
        for start, before, new, after in cases:
            with self.subTest(start=start, new=new):
                server = self.serve([] if start is None else ["LogLevel=" + start])
                self.assertEqual(self.priorities_of_a_call(server), before)
                self.rewrite_conf(server, ["LogLevel=" + new])
                self.reload_into_new_file(server)
                self.assertEqual(self.priorities_of_a_call(server), after)
                self.assertEqual(server.terminate(), 0)

    def test_unknown_log_level_warns_and_logs_everything(self):
        server = self.serve(["LogLevel=ERROR"])
        self.rewrite_conf(server, ["LogLevel=NOTICE"])
        self.reload_into_new_file(server)
        self.assertTrue(wait_until(lambda: any(
            m.startswith("Reloaded") for m in server.log_messages())))
        self.assertIn(("WARN", "LogLevel NOTICE is no level (ERROR, WARN, INFO, DEBUG); "
                               "DEBUG applies"), server.log_lines())
        self.assertIn("Reloaded TvRUVUrazar.conf: LogLevel=NOTICE, CheckUTF8=0",
                      server.log_messages())

    def test_check_utf8_is_read_again(self):
        server = self.serve(["CheckUTF8=0"])
        self.assertNotIn("CheckUTF8", server.log_messages())
        self.rewrite_conf(server, ["CheckUTF8=1"])
        self.reload_into_new_file(server)
        self.assertTrue(wait_until(lambda: "Reloaded TvRUVUrazar.conf: LogLevel=DEBUG, CheckUTF8=1"
                                   in server.log_messages()))
        self.assertIn("CheckUTF8", server.log_messages())

    def test_many_signals_in_a_row_leave_the_server_serving(self):
        server = self.serve([])
        for _ in range(50):
            server.process.send_signal(signal.SIGHUP)
        self.assertTrue(wait_until(lambda: any(
            m.startswith("Reloaded") for m in server.log_messages())))
        for _ in range(5):
            self.assertEqual(server.call("GetSealList", NOT_SUPPORTED_NAME)[0]["StatusCode"],
                             NOT_SUPPORTED)
        self.assertIsNone(server.process.poll())
        self.assertEqual(server.terminate(), 0)


if __name__ == "__main__":
    unittest.main()
