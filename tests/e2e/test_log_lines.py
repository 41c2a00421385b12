"""Log lines a client cannot forge: request texts that hold line breaks and a
made-up log line reach the real server's log file only escaped, so every line
of the file is one the server started (priority, tab, date and time)."""

import re
import unittest

from server_process import start_serving

# A line as the server writes it: priority, tab, date, time with milliseconds.
LINE_START = re.compile(rb"^[A-Z]+\t\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} ")
FORGED = "ERROR\t2024-01-02 03:04:05,006 forged by the client"


class LogLineTest(unittest.TestCase):
    def setUp(self):
        self.server = start_serving()
        self.addCleanup(self.server.stop)

    def raw_log_lines(self):
        """The log file split at line feeds only, as any log reader splits it."""
        with open(self.server.log_path(), "rb") as f:
            return f.read().split(b"\n")[:-1]

    def test_line_breaks_in_request_texts_are_written_escaped(self):
        # (A carriage return cannot get this far: the XML parser reads it,
        # even as "&#13;", as a line feed.)
        cases = [
            ("one line feed", "x\n" + FORGED, r"x\n" + FORGED),
            ("two forged lines", "\n" + FORGED + "\n" + FORGED + "\n",
             r"\n" + FORGED + r"\n" + FORGED + r"\n"),
        ]
        for name, oes_name, escaped in cases:
            with self.subTest(name):
                request = {"OESName": oes_name, "Session": "7\n" + FORGED}
                for method in ("OpenSession", "GetSealList", "CloseSession"):
                    self.server.call(method, request)
                lines = self.raw_log_lines()
                for line in lines:
                    self.assertRegex(line, LINE_START)
                    self.assertFalse(line.startswith(FORGED.encode()), line)
                # The client's text is there, escaped, inside the server's line.
                self.assertIn(("ERROR", "[%s] OpenSession: 1" % escaped), self.server.log_lines())


if __name__ == "__main__":
    unittest.main()
