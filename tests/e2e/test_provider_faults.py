"""Faulty providers, each in a host process of its own: a provider library
that crashes, exits, writes past a buffer, hangs or leaks memory ends only its
host. The call in flight answers a failure status, the server's log says which
provider ended how during which operation, the other provider answers all the
while, the next call starts a fresh host, and a provider whose host ends three
times within a minute is quarantined. The faults are scripted into copies of
the OESV4 test provider ("fault" and "fault_after" in
tests/fixtures/test_provider_engine/test_provider_engine.h).

Only for ProviderIsolation=process: every server here names it in its conf."""

import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import xmlrpc.client

from server_process import (LIBRARY_SUFFIX, WAIT_SECONDS, ServerProcess, native_path,
                            start_serving)
from test_discovery import V4_PROVIDER, install, write
from test_reload import wait_until

# ---- What the server says and answers ----
# Its log lines when a host ends, and when a provider is quarantined. Checked
# loosely for now (see log_holds): a line holds every word of the text in any
# order; a field given as None is left out.
HOST_SIGNALLED = "Provider {name} host ended by signal {signal} ({signal_name}) during {operation}"
HOST_EXITED = "Provider {name} host exited with status {status} during {operation}"
CALL_TIMED_OUT = "Provider {name} call {operation} ran past {seconds} s; host stopped"
OVER_MEMORY = "Provider {name} host used more than {limit} MiB during {operation}; host stopped"
QUARANTINED = "Provider {name} quarantined: its host ended 3 times within 60 s"
# The member GetOESInfo shows for a quarantined provider only, and the word
# --list-providers gives as its outcome.
QUARANTINE_MEMBER = ("Quarantined", "1")
QUARANTINE_OUTCOME = "quarantined"
# The status of a call whose provider's host ended during it.
HOST_FAULT_STATUS = 0x0EEEEEF0
# Statuses that tell of no failure.
NOT_FAILURES = (0, 1, 512)

# ---- The set-up ----
# ProviderCallTimeout of the servers that meet faults, in seconds: long enough
# for the leaking provider to pass the memory limit first on a loaded machine
# (each of its 64 MiB blocks costs a quarter of a second of page faults on the
# development VM, five blocks pass the limit).
CALL_TIMEOUT = 4
HANG_TIMEOUT = 120  # ProviderCallTimeout of the server whose provider hangs
# ProviderMemoryLimit of every server here, in MiB: far above what a host
# needs (the sanitizer build's too), far below what the leaking one takes.
MEMORY_LIMIT = 256
# Beyond the time-out, the time a faulty call may take to be answered (the
# sanitizer build starts hosts several times slower).
MARGIN = 5
STOP_SECONDS = 5  # the time SIGTERM may take to end a server
# The pause between the good provider's calls while a fault runs: a few
# hundred calls at most, whatever the machine's speed, instead of thousands
# that roll the log over and grow the good host.
PACE = 0.05
# How long the good provider may take to answer while the other one hangs:
# far below the hang, far above a loaded machine's slowest call.
PROMPTLY = 10
ENDS_TO_QUARANTINE = 3
# The calls in flight to the host that is killed, and the provider's
# ParallelCalls, which lets them all into the provider together.
IN_FLIGHT = 8
FAULTY, GOOD = "Faulty", "Good"
OPERATION = "GetSealList"  # the adapter operation the fault strikes
SESSION = "4321"
SEALS = ["seal-1", "seal-2"]
OK = {"StatusCode": 0, "StatusMsg": ""}


def signalled(number):
    return HOST_SIGNALLED, dict(signal=number, signal_name=None)


def exited(status):
    return HOST_EXITED, dict(status=status)


TIMED_OUT = (CALL_TIMED_OUT, dict(seconds=CALL_TIMEOUT))
CRASHED = [signalled(None), exited(None)]

# (the fault of the faulty provider's OESV4_GetSealList, the log lines that
# may tell how its host ended, whether the host leaves a crash record).
# The fault strikes the call with a buffer, after the size query.
FAULTS = [
    ("null_deref", [signalled(int(signal.SIGSEGV))], True),
    ("exit:3", [exited(3)], False),
    ("abort", [signalled(int(signal.SIGABRT))], True),
    # The damaged heap ends the host by a signal, or the sanitizer build
    # reports the write and exits.
    ("overrun", CRASHED, False),
    ("sleep:%d" % (CALL_TIMEOUT * 5), [TIMED_OUT], False),
    # Stopped by the memory limit, well before the time-out.
    ("leak", [(OVER_MEMORY, dict(limit=MEMORY_LIMIT))], False),
]


def words_of(text):
    return {word.strip("();:,") for word in text.split()} - {""}


def log_holds(server, template, priority=None, **fields):
    """The number of log lines (of `priority`, when given) that hold every
    word of `template` filled in with `fields` (those that are None left
    out)."""
    words = words_of(template.format(**{k: "" if v is None else v for k, v in fields.items()}))
    return sum(1 for level, message in server.log_lines()
               if priority in (None, level) and words <= words_of(message))


def provider_script(name, record, overlap, fault=None, seals=SEALS):
    script = {
        "OESV4_GetProviderInfo": {"outputs": [name, name + " Company", "4.0", "x"]},
        "OESV4_OpenSession": {"values": [int(SESSION)]},
        "OESV4_GetSealList": {"outputs": ["".join(seal + "\u0000" for seal in seals)]},
        "record_file": native_path(record),
        "overlap_file": native_path(overlap),
    }
    if fault is not None:
        script["OESV4_GetSealList"].update(fault=fault, fault_after=1)
    return script


class _TimedTransport(xmlrpc.client.Transport):
    """Gives up on an answer after `timeout` seconds."""

    def __init__(self, timeout):
        super().__init__()
        self._timeout = timeout

    def make_connection(self, host):
        connection = super().make_connection(host)
        connection.timeout = self._timeout
        return connection


class FaultServer:
    """A server that holds providers in host processes (or, with `isolation`
    "inprocess", inside itself), with two copies of the OESV4 test provider:
    FAULTY, whose GetSealList misbehaves as `fault` says, and GOOD. Both
    list `seals` and allow `parallel_calls` at once (their plugin.ini says
    nothing of it when None); `server_options` go to the ServerProcess."""

    def __init__(self, call_timeout, fault, more_conf="", seals=SEALS, isolation="process",
                 parallel_calls=None, **server_options):
        self.seals = seals
        self.parallel_calls = parallel_calls
        self.server = start_serving(conf="ProviderIsolation=%s\nProviderCallTimeout=%d\n"
                                    "ProviderMemoryLimit=%d\n%s"
                                    % (isolation, call_timeout, MEMORY_LIMIT, more_conf),
                                    **server_options)
        self.libraries = {}
        self.records = {}
        self.overlaps = {}
        for name, its_fault in ((FAULTY, fault), (GOOD, None)):
            self.records[name] = os.path.join(self.server.folder, name + ".record")
            self.overlaps[name] = os.path.join(self.server.folder, name + ".overlap")
            self.libraries[name] = self.install(name, its_fault)
        self.server.call("GetOESPlugins")

    def install(self, name, fault):
        """Lays out the provider `name` in a plugin folder; its library is a
        new file each time (the file a running host maps stays as it was)."""
        folder = os.path.join(self.server.folder, "plugins", "sealV4", name.lower())
        file_name = "lib%s%s" % (name.lower(), LIBRARY_SUFFIX)
        library = os.path.join(folder, file_name)
        ini = "PluinLib1=%s\n" % file_name
        if self.parallel_calls is not None:
            ini += "ParallelCalls=%d\n" % self.parallel_calls
        write(os.path.join(folder, "plugin.ini"), ini)
        install(V4_PROVIDER, library + ".new")
        os.replace(library + ".new", library)
        write(library + ".json", json.dumps(
            provider_script(name, self.records[name], self.overlaps[name], fault, self.seals)))
        return library

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.stop()
        return False

    def call(self, method, *params, timeout=WAIT_SECONDS):
        """(reply, seconds it took) of one call on a connection of its own.
        A call the server does not answer because it has ended fails the
        test, saying so."""
        start = time.monotonic()
        try:
            with xmlrpc.client.ServerProxy(self.server.url(),
                                           transport=_TimedTransport(timeout)) as proxy:
                reply = getattr(proxy, method)(*params)
        except (OSError, http.client.HTTPException) as error:
            try:
                status = self.server.process.wait(1)
            except subprocess.TimeoutExpired:
                raise error from None
            raise AssertionError("the server itself ended, status %d" % status) from None
        return reply, time.monotonic() - start

    def open_session(self, name):
        reply, _ = self.call("OpenSession", {"OESName": name})
        return reply

    def seal_list(self, name, timeout=WAIT_SECONDS):
        """(reply, seconds) of GetSealList with a session just opened; the
        seconds of the slower of the two calls."""
        opened, opening = self.call("OpenSession", {"OESName": name}, timeout=timeout)
        reply, listing = self.call(OPERATION, {"OESName": name,
                                               "Session": opened.get("Session", "")},
                                   timeout=timeout)
        return reply, max(opening, listing)

    def provider_calls(self, name):
        try:
            with open(self.records[name]) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def most_at_once(self, name):
        """The most calls that were in the provider `name` at once, as its
        host process counts them (a new host counts afresh); 0 before any."""
        try:
            with open(self.overlaps[name]) as f:
                return int(f.read() or 0)
        except FileNotFoundError:
            return 0

    def host_of(self, name):
        """The id of the server's child process that hosts the provider
        `name` (the one that maps its library), or None."""
        server = self.server.process.pid
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parent = int(f.read().rpartition(")")[2].split()[1])
                if parent != server:
                    continue
                with open("/proc/%s/maps" % pid) as f:
                    if self.libraries[name] in f.read():
                        return int(pid)
            except (OSError, ValueError):
                continue
        return None

    def infos(self):
        """GetOESInfo's entries by provider name."""
        reply, _ = self.call("GetOESInfo")
        return {entry["OESName"]: entry for entry in map(json.loads, reply[0])}

    def crash_records(self):
        """{file name: time written} of the crash records. A crash in the
        same second as the one before replaces its record."""
        folder = self.server.crash_folder()
        names = os.listdir(folder) if folder is not None else []
        return {name: os.stat(os.path.join(folder, name)).st_mtime_ns for name in names}


def while_running(action, meanwhile):
    """action() on a thread of its own, calling meanwhile() until it has
    finished (at least once), with a pause of PACE seconds between the calls.
    Returns what action returned, or raises what it raised."""
    outcome = {}

    def run():
        try:
            outcome["result"] = action()
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    meanwhile()
    while thread.is_alive():
        thread.join(PACE)
        if thread.is_alive():
            meanwhile()
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["result"]


def processes_running_from(folder):
    """Ids of the processes whose program file lies in `folder`."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            program = os.readlink("/proc/%s/exe" % pid)
        except OSError:
            continue
        if program.startswith(folder + os.sep):
            pids.append(int(pid))
    return pids


class ProviderFaultTest(unittest.TestCase):
    def assert_good_answers(self, faults, within=WAIT_SECONDS):
        """The good provider answers, each call within `within` seconds."""
        try:
            reply, seconds = faults.seal_list(GOOD, timeout=within)
        except socket.timeout:
            self.fail("the good provider gave no answer within %s s" % within)
        self.assertEqual(reply, [OK, SEALS])
        self.assertLess(seconds, within)

    def assert_host_fault(self, reply, seconds):
        status = reply[0]["StatusCode"]
        self.assertEqual(status, HOST_FAULT_STATUS, reply)
        self.assertLess(seconds, CALL_TIMEOUT + MARGIN)

    def ends_logged(self, faults, endings):
        return sum(log_holds(faults.server, template, "ERROR", name=FAULTY, operation=OPERATION,
                             **fields) for template, fields in endings)

    def test_a_fault_ends_only_its_host_and_three_within_a_minute_quarantine_it(self):
        for fault, endings, crash_record in FAULTS:
            with self.subTest(fault), FaultServer(CALL_TIMEOUT, fault) as faults:
                for ended in range(1, ENDS_TO_QUARANTINE + 1):
                    records_before = faults.crash_records()
                    # The first call and each after a fault, in a fresh host.
                    self.assertEqual(faults.open_session(FAULTY), dict(OK, Session=SESSION))

                    reply, seconds = while_running(lambda: faults.seal_list(FAULTY),
                                                   lambda: self.assert_good_answers(faults))

                    self.assert_host_fault(reply, seconds)
                    self.assertTrue(wait_until(lambda: self.ends_logged(faults, endings) == ended),
                                    faults.server.log_messages())
                    if crash_record:
                        self.assertTrue(wait_until(
                            lambda: faults.crash_records() != records_before),
                            "no crash record of the host")
                    self.assert_good_answers(faults)
                self.assert_quarantined(faults)

    def assert_quarantined(self, faults):
        self.assertTrue(wait_until(lambda: log_holds(faults.server, QUARANTINED, name=FAULTY)),
                        faults.server.log_messages())
        infos = faults.infos()
        self.assertEqual(infos[FAULTY].get(QUARANTINE_MEMBER[0]), QUARANTINE_MEMBER[1], infos)
        self.assertNotIn(QUARANTINE_MEMBER[0], infos[GOOD])
        reply, _ = faults.seal_list(FAULTY)
        self.assertNotIn(reply[0]["StatusCode"], NOT_FAILURES, reply)
        self.assert_good_answers(faults)

    def quarantine(self, faults):
        """Ends the faulty provider's host as often as quarantines it."""
        for _ in range(ENDS_TO_QUARANTINE):
            self.assert_host_fault(*faults.seal_list(FAULTY))

    def test_the_provider_listing_shows_a_quarantined_provider(self):
        # The record lies in the temporary folder the listing shares with
        # the server, or in the folder the conf names; a service's listing
        # run by an administrator has a temporary folder of its own.
        record_folder = tempfile.mkdtemp(prefix="tvr_e2e_record_")
        self.addCleanup(shutil.rmtree, record_folder, True)
        other_temp = tempfile.mkdtemp(prefix="tvr_e2e_temp_")
        self.addCleanup(shutil.rmtree, other_temp, True)
        cases = [("shared_temporary_folder", "", None),
                 ("folder_in_the_conf", "QuarantineRecordFolder=%s\n" % record_folder,
                  {"TMPDIR": other_temp})]
        for name, more_conf, environment in cases:
            with self.subTest(name), FaultServer(CALL_TIMEOUT, "exit:3", more_conf) as faults:
                self.quarantine(faults)

                with ServerProcess(["--list-providers"], folder=faults.server.folder,
                                   environment=environment) as listing:
                    listing.wait_exit()
                    rows = {line.split("\t")[0]: line.split("\t")[1:]
                            for line in listing.stdout_lines() if "\t" in line}

                self.assertIn(QUARANTINE_OUTCOME, rows[faults.libraries[FAULTY]][-1], rows)
                self.assertEqual(rows[faults.libraries[GOOD]][-1], "loaded", rows)

    def test_a_quarantined_provider_returns_at_the_refresh_after_its_library_changes(self):
        with FaultServer(CALL_TIMEOUT, "exit:3") as faults:
            self.quarantine(faults)
            faults.server.call("GetOESPlugins")
            self.assertEqual(faults.infos()[FAULTY].get(QUARANTINE_MEMBER[0]),
                             QUARANTINE_MEMBER[1])

            faults.install(FAULTY, None)
            faults.server.call("GetOESPlugins")

            self.assertNotIn(QUARANTINE_MEMBER[0], faults.infos()[FAULTY])
            reply, _ = faults.seal_list(FAULTY)
            self.assertEqual(reply, [OK, SEALS])

    def test_a_host_killed_with_calls_in_flight_fails_each_and_counts_once(self):
        # Every call of GetSealList but the first in each host hangs; the
        # time-out is far away.
        with FaultServer(HANG_TIMEOUT, "sleep:%d" % (HANG_TIMEOUT * 2),
                         parallel_calls=IN_FLIGHT) as faults:
            for ended in range(1, ENDS_TO_QUARANTINE + 1):
                # The first call and each after a kill, in a fresh host.
                self.assertEqual(faults.open_session(FAULTY), dict(OK, Session=SESSION))
                in_flight = self.calls_in_flight(faults)
                self.assertTrue(wait_until(lambda: faults.most_at_once(FAULTY) == IN_FLIGHT),
                                "%d calls in the provider at most, not %d"
                                % (faults.most_at_once(FAULTY), IN_FLIGHT))
                host = faults.host_of(FAULTY)
                self.assertIsNotNone(host, "no host process maps the provider")

                os.kill(host, signal.SIGKILL)

                for thread, outcome in in_flight:
                    thread.join(WAIT_SECONDS)
                    self.assertIn("reply", outcome, outcome)
                    self.assertEqual(outcome["reply"][0]["StatusCode"], HOST_FAULT_STATUS,
                                     outcome["reply"])
                # Each call in flight says how the host ended; the ending
                # counts once towards quarantine.
                killed = log_holds(faults.server, HOST_SIGNALLED, "ERROR", name=FAULTY,
                                   operation=OPERATION, signal=int(signal.SIGKILL),
                                   signal_name=None)
                self.assertEqual(killed, IN_FLIGHT * ended, faults.server.log_messages())
                self.assert_good_answers(faults)
                if ended < ENDS_TO_QUARANTINE:
                    self.assertEqual(log_holds(faults.server, QUARANTINED, name=FAULTY), 0,
                                     faults.server.log_messages())
                    self.assertNotIn(QUARANTINE_MEMBER[0], faults.infos()[FAULTY])
            self.assert_quarantined(faults)
            self.assertEqual(log_holds(faults.server, QUARANTINED, name=FAULTY), 1,
                             faults.server.log_messages())

    @staticmethod
    def calls_in_flight(faults):
        """IN_FLIGHT calls of GetSealList to FAULTY on threads of their own,
        each on a connection of its own: (thread, outcome) pairs, the
        outcome's "reply" or "error" set when the call ends."""
        in_flight = []
        for _ in range(IN_FLIGHT):
            outcome = {}

            def call(outcome=outcome):
                try:
                    outcome["reply"], _ = faults.call(
                        OPERATION, {"OESName": FAULTY, "Session": SESSION})
                except (OSError, AssertionError, xmlrpc.client.Error) as error:
                    outcome["error"] = error

            thread = threading.Thread(target=call, daemon=True)
            thread.start()
            in_flight.append((thread, outcome))
        return in_flight

    def test_a_hanging_provider_delays_neither_other_clients_nor_the_stop(self):
        with FaultServer(HANG_TIMEOUT, "sleep:60") as faults:
            hanging = threading.Thread(
                target=lambda: self.ignore_end_of(lambda: faults.seal_list(FAULTY)), daemon=True)
            hanging.start()
            self.assertTrue(wait_until(lambda: any(
                line.startswith("OESV4_GetSealList(%s, out(buf," % SESSION)
                for line in faults.provider_calls(FAULTY))), "the provider never hung")

            # Ten answers over three seconds or more, each well before the
            # hang ends, and the provider lists that a client looks at first.
            for _ in range(10):
                self.assert_good_answers(faults, within=PROMPTLY)
                for method in ("GetOESPlugins", "GetOESInfo"):
                    _, seconds = faults.call(method, timeout=PROMPTLY)
                    self.assertLess(seconds, PROMPTLY, method)
                time.sleep(0.3)
            self.assertTrue(hanging.is_alive(), "the hanging call has ended")

            start = time.monotonic()
            faults.server.process.send_signal(signal.SIGTERM)
            self.assertEqual(faults.server.wait_exit(timeout=STOP_SECONDS), 0,
                             "still running %.1f s after SIGTERM" % (time.monotonic() - start))
            self.assertTrue(wait_until(lambda: not processes_running_from(faults.server.folder)),
                            "a host outlived its server")

    @staticmethod
    def ignore_end_of(call):
        """Runs call(); its connection may end with the server."""
        try:
            call()
        except (OSError, AssertionError, xmlrpc.client.Error):
            pass


if __name__ == "__main__":
    unittest.main()
