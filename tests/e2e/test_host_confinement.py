"""A provider stays inside its host process. The host leads a process group
that the processes its provider starts belong to: they end with the host,
their memory counts against ProviderMemoryLimit, the host collects those that
end, a program they start does not hold the host's channel, and a log frame
beyond its bound ends the host without the server taking the room it
announces. The server itself cannot be opened through /proc by another
process of its user. The misbehaviours are scripted into the faulty copy of
the OESV4 test provider (tests/fixtures/test_provider_engine/, "fault").

Only for ProviderIsolation=process: every server here names it in its conf."""

import os
import shutil
import signal
import subprocess
import sys
import unittest

from server_process import WAIT_SECONDS
from test_provider_faults import (CALL_TIMED_OUT, FAULTY, HOST_FAULT_STATUS, MARGIN, MEMORY_LIMIT,
                                  OK, OPERATION, OVER_MEMORY, SEALS, FaultServer, log_holds,
                                  processes_running_from, signalled, while_running)
from test_reload import wait_until

# ProviderCallTimeout of these servers, in seconds: room for a provider that
# starts its children and pauses before it crashes.
CALL_TIMEOUT = 8
HOST_BROKE = "Provider {name} host failed during {operation}; host stopped"
# How much the server's peak memory may grow while a host misbehaves: far
# less than the 500 MiB a hostile log frame announces.
GROWTH_KIB = 8 * 1024
# The longest text of one log line from a host (kMaxLogText).
LOG_TEXT_BYTES = 64 * 1024

# (the fault of the faulty provider's GetSealList, the log line that tells
# how its host ended, the fewest processes its group holds meanwhile).
ENDED_WITH_THEIR_GROUP = [
    # The program it starts does not hold the channel: the crash is seen at
    # once, not at the time-out.
    ("spawn_sleep:600+sleep:1+null_deref", signalled(int(signal.SIGSEGV)), 2),
    # A forked copy holds the channel: the call ends at its time-out.
    ("fork_sleep:600+sleep:1+null_deref", (CALL_TIMED_OUT, dict(seconds=CALL_TIMEOUT)), 2),
    # A forked child's memory counts.
    ("fork_leak:600+sleep:60", (OVER_MEMORY, dict(limit=MEMORY_LIMIT)), 2),
    ("log_frame:500", (HOST_BROKE, {}), 1),
]


def process_table():
    """(pid, state, parent, group) of every process /proc lists."""
    table = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        table.append((int(pid), fields[0], int(fields[1]), int(fields[2])))
    return table


def running_in_group(group):
    return [pid for pid, state, _, its_group in process_table()
            if its_group == group and state != "Z"]


def zombies_under(parent):
    return [pid for pid, state, its_parent, _ in process_table()
            if its_parent == parent and state == "Z"]


def host_of(faults, name):
    """The process id of the host that has the library of provider `name`
    loaded."""
    library = faults.libraries[name]
    for pid in processes_running_from(faults.server.folder):
        try:
            with open("/proc/%d/maps" % pid) as f:
                if library in f.read():
                    return pid
        except OSError:
            continue
    raise AssertionError("no host holds " + library)


def unprivileged(command):
    """`command` run as the tests' own user without any capability: a root
    test run still has a user's process that holds no privilege over
    others. Unchanged when the tests do not run as root."""
    if os.geteuid() != 0:
        return list(command)
    return ["setpriv", "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all",
            "--"] + list(command)


# Prints, for each path of its arguments, "opened" or the error's name.
OPENING = """
import errno, os, sys
for path in sys.argv[1:]:
    try:
        os.close(os.open(path, os.O_RDONLY))
        print("opened")
    except OSError as error:
        print(errno.errorcode[error.errno])
"""


def open_as_another_process(paths):
    """What an unprivileged process of the same user gets opening each of
    `paths`."""
    result = subprocess.run(unprivileged([sys.executable, "-c", OPENING] + list(paths)),
                            capture_output=True, text=True, timeout=WAIT_SECONDS, check=True)
    return result.stdout.split()


class HostConfinementTest(unittest.TestCase):
    def ends_logged(self, faults, ending):
        template, fields = ending
        return log_holds(faults.server, template, "ERROR", name=FAULTY, operation=OPERATION,
                         **fields)

    def call_watching_group(self, faults, host):
        """(reply, seconds) of the faulty provider's GetSealList, and the
        most processes seen running in the host's group meanwhile."""
        seen = [0]

        def look():
            seen[0] = max(seen[0], len(running_in_group(host)))

        reply, seconds = while_running(lambda: faults.seal_list(FAULTY), look)
        return reply, seconds, seen[0]

    def test_a_faulty_host_ends_with_its_whole_group_and_the_server_keeps_its_size(self):
        for fault, ending, members in ENDED_WITH_THEIR_GROUP:
            with self.subTest(fault), FaultServer(CALL_TIMEOUT, fault) as faults:
                host = host_of(faults, FAULTY)
                peak = faults.server.memory_kib("VmHWM")

                reply, seconds, seen = self.call_watching_group(faults, host)

                self.assertEqual(reply[0]["StatusCode"], HOST_FAULT_STATUS, reply)
                self.assertLess(seconds, CALL_TIMEOUT + MARGIN)
                self.assertGreaterEqual(seen, members)
                self.assertTrue(wait_until(lambda: self.ends_logged(faults, ending) == 1),
                                faults.server.log_messages())
                self.assertTrue(wait_until(lambda: not running_in_group(host)),
                                "left of the host's group: %s" % running_in_group(host))
                self.assertLess(faults.server.memory_kib("VmHWM") - peak, GROWTH_KIB)

    def test_the_host_collects_the_children_that_end_but_leaves_a_provider_its_own_wait(self):
        # (fault, the fewest zombies seen meanwhile): ended children stay
        # uncollected at least 2 s, so the pause after them lets the test see
        # them; the provider that waits for its child gets its status.
        cases = [("zombies:8+sleep:3", 8), ("wait_own_child:0.2", 0)]
        for fault, fewest_zombies in cases:
            with self.subTest(fault), FaultServer(CALL_TIMEOUT, fault) as faults:
                host = host_of(faults, FAULTY)
                zombies_seen = [0]

                def look():
                    zombies_seen[0] = max(zombies_seen[0], len(zombies_under(host)))

                reply, _ = while_running(lambda: faults.seal_list(FAULTY), look)

                self.assertEqual(reply, [OK, SEALS])
                self.assertGreaterEqual(zombies_seen[0], fewest_zombies)
                self.assertTrue(wait_until(lambda: not zombies_under(host)),
                                "uncollected: %s" % zombies_under(host))
                self.assertEqual(running_in_group(host), [host])

    def test_the_processes_a_provider_starts_end_with_the_server(self):
        for fault in ("spawn_sleep:600", "fork_sleep:600"):
            with self.subTest(fault):
                faults = FaultServer(CALL_TIMEOUT, fault)
                try:
                    host = host_of(faults, FAULTY)
                    reply, _ = faults.seal_list(FAULTY)
                    self.assertEqual(reply, [OK, SEALS])
                    self.assertEqual(len(running_in_group(host)), 2)
                finally:
                    faults.server.stop()
                self.assertTrue(wait_until(lambda: not running_in_group(host)),
                                "left of the host's group: %s" % running_in_group(host))

    def test_a_log_line_longer_than_a_log_frame_is_cut_and_the_reply_is_whole(self):
        # GetSealList logs every seal it lists.
        seal = "".join(chr(ord("a") + i % 26) for i in range(LOG_TEXT_BYTES + 4000))
        with FaultServer(CALL_TIMEOUT, None, seals=[seal]) as faults:
            reply, _ = faults.seal_list(FAULTY)

            self.assertEqual(reply, [OK, [seal]])
            messages = faults.server.log_messages()
            self.assertIn(seal[:LOG_TEXT_BYTES], messages)
            self.assertLessEqual(max(map(len, messages)), LOG_TEXT_BYTES)

    @unittest.skipUnless(shutil.which("setpriv") or os.geteuid() != 0,
                         "setpriv is needed to run a process without privileges")
    def test_another_process_of_the_user_cannot_open_the_servers_memory_or_descriptors(self):
        with FaultServer(CALL_TIMEOUT, None, wrapper=unprivileged([])) as faults:
            server = faults.server.process.pid
            log = faults.server.log_path()
            # Always open: the standard descriptors, the log file (the way to
            # forge its lines) and the memory.
            refused = ["/proc/%d/mem" % server] + ["/proc/%d/fd/%d" % (server, n) for n in range(3)]
            others = []
            try:
                for n in set(os.listdir("/proc/%d/fd" % server)) - {"0", "1", "2"}:
                    path = "/proc/%d/fd/%s" % (server, n)
                    try:
                        target = os.readlink(path)
                    except OSError:  # closed meanwhile
                        continue
                    (refused if target == log else others).append(path)
            except PermissionError:  # the same user, not root: not even listed
                pass
            self.assertTrue(os.geteuid() != 0 or len(refused) == 5, refused)
            # A process of the same user that is not protected opens as much.
            control = subprocess.Popen(unprivileged(["sleep", "60"]), stdin=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_until(lambda: open_as_another_process(
                    ["/proc/%d/fd/0" % control.pid]) == ["opened"]))
            finally:
                control.kill()
                control.wait()

            self.assertEqual(open_as_another_process(refused), ["EACCES"] * len(refused))
            # A descriptor the server closed meanwhile is gone (ENOENT).
            self.assertNotIn("opened", open_as_another_process(others))
            # And the server still serves.
            reply, _ = faults.seal_list(FAULTY)
            self.assertEqual(reply, [OK, SEALS])


if __name__ == "__main__":
    unittest.main()
