"""How many calls reach one provider at once: as many as the ParallelCalls
of its plugin.ini allows, never more. A copy of the OESV4 test provider
counts the calls in progress inside it ("overlap_file" in
tests/fixtures/test_provider_engine/test_provider_engine.h) while many
clients call it together, each of its calls held open a moment by a sleep.
Runs with providers in host processes and inside the server."""

import json
import os
import threading
import unittest
import xmlrpc.client

from server_process import LIBRARY_SUFFIX, WAIT_SECONDS, native_path, start_serving
from test_discovery import V4_PROVIDER, install, write

NAME = "Counted"
SESSION = "4321"
SEALS = ["seal-1", "seal-2"]
OK = {"StatusCode": 0, "StatusMsg": ""}
CLIENTS = 16
CALLS_EACH = 3  # GetSealList calls of each client, after its OpenSession
# How long each provider call of GetSealList stays in progress: wide enough
# for calls let through together to meet inside the provider on a loaded
# machine, short enough that 96 of them one after the other take seconds.
HOLD = "sleep:0.05"


def provider_script(overlap_file):
    return {
        "OESV4_GetProviderInfo": {"outputs": [NAME, NAME + " Company", "4.0", "x"]},
        "OESV4_OpenSession": {"values": [int(SESSION)]},
        "OESV4_GetSealList": {"outputs": ["".join(seal + "\u0000" for seal in SEALS)],
                              "fault": HOLD},
        "overlap_file": native_path(overlap_file),
    }


class CountedServer:
    """A server with the counting provider, whose plugin.ini gives
    `parallel_calls`."""

    def __init__(self, parallel_calls):
        self.server = start_serving()
        self.overlap_file = os.path.join(self.server.folder, "overlap")
        folder = os.path.join(self.server.folder, "plugins", "sealV4", NAME.lower())
        file_name = "lib%s%s" % (NAME.lower(), LIBRARY_SUFFIX)
        library = install(V4_PROVIDER, os.path.join(folder, file_name))
        write(os.path.join(folder, "plugin.ini"),
              "PluinLib1=%s\nParallelCalls=%d\n" % (file_name, parallel_calls))
        write(library + ".json", json.dumps(provider_script(self.overlap_file)))
        self.server.call("GetOESPlugins")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.server.stop()
        return False

    def most_at_once(self):
        """The most calls that were in the provider at once (0: none came)."""
        try:
            with open(self.overlap_file) as f:
                return int(f.read())
        except FileNotFoundError:
            return 0

    def clients_at_once(self):
        """Runs CLIENTS clients together, each on a connection of its own:
        OpenSession, then CALLS_EACH GetSealList calls; the replies of each
        client, or the error that ended it."""
        ready = threading.Barrier(CLIENTS)
        outcomes = [None] * CLIENTS

        def client(index):
            try:
                with self.server.proxy() as proxy:
                    opened = proxy.OpenSession({"OESName": NAME})
                    ready.wait(WAIT_SECONDS)
                    outcomes[index] = [opened] + [
                        proxy.GetSealList({"OESName": NAME, "Session": SESSION})
                        for _ in range(CALLS_EACH)]
            except (OSError, xmlrpc.client.Error, threading.BrokenBarrierError) as error:
                outcomes[index] = error

        threads = [threading.Thread(target=client, args=(i,), daemon=True)
                   for i in range(CLIENTS)]
        for thread in threads:
            thread.start()
        # Every call may wait for all the others, one at a time.
        for thread in threads:
            thread.join(WAIT_SECONDS * 2)
        return outcomes


class ParallelCallsTest(unittest.TestCase):
    def run_clients(self, parallel_calls):
        """The most calls in the provider at once under CLIENTS clients."""
        with CountedServer(parallel_calls) as counted:
            outcomes = counted.clients_at_once()
            expected = [dict(OK, Session=SESSION)] + [[OK, SEALS]] * CALLS_EACH
            for index, outcome in enumerate(outcomes):
                self.assertEqual(outcome, expected, "client %d" % index)
            return counted.most_at_once()

    def test_one_parallel_call_lets_no_two_calls_meet_in_the_provider(self):
        self.assertEqual(self.run_clients(1), 1)

    def test_four_parallel_calls_meet_in_the_provider_but_no_more_than_four(self):
        # The contrast that shows the count sees calls meet.
        most = self.run_clients(4)
        self.assertGreater(most, 1)
        self.assertLessEqual(most, 4)


if __name__ == "__main__":
    unittest.main()
