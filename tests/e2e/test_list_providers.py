"""TvRUVUrazar --list-providers on a program folder laid out by the test:
one listing line per library the scan finds (path, generation, provider
name, version, outcome; TAB separated), "# " hints first, nothing served,
no log, and the exit status telling whether any provider loaded."""

import json
import os
import shutil
import tempfile
import unittest

from server_process import BINARY, HOST_PROGRAM, ISOLATION, ServerProcess

FIXTURES = os.environ.get("TVR_FIXTURE_DIR", "")
V4_PROVIDER = os.path.join(FIXTURES, "oesv4_provider", "liboesv4_provider.so")
NO_INFO_PROVIDER = os.path.join(FIXTURES, "oesapi_provider", "liboesapi_provider_no_info.so")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def install(source, path, name=None):
    """Copies a fixture library to `path`; a copy of the OESV4 test provider
    with a `name` reports that name and version 4.0."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copyfile(source, path)
    if name is not None:
        write(path + ".json", json.dumps(
            {"OESV4_GetProviderInfo": {"outputs": [name, "Company", "4.0", "x"]}}))
    return path


def provider(folder, library, source=V4_PROVIDER, name=None, key="PluinLib1"):
    """A provider folder: a plugin.ini naming `library` with `key`, and the
    library copied from `source` (none when `source` is None)."""
    write(os.path.join(folder, "plugin.ini"), "%s=%s\n" % (key, library))
    path = os.path.join(folder, library)
    if source is not None:
        install(source, path, name)
    return path


class ListProvidersTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tvr_e2e_list_")
        self.addCleanup(shutil.rmtree, self.folder, True)
        shutil.copy2(BINARY, os.path.join(self.folder, "TvRUVUrazar"))
        shutil.copy2(os.path.join(os.path.dirname(BINARY), HOST_PROGRAM),
                     os.path.join(self.folder, HOST_PROGRAM))
        self.seal = os.path.join(self.folder, "plugins", "seal")
        self.seal_v4 = os.path.join(self.folder, "plugins", "sealV4")

    def list_providers(self, environment=None):
        """(exit status, standard output, standard error) of the listing."""
        with ServerProcess(["--list-providers"], folder=self.folder,
                           environment=environment) as process:
            status = process.wait_exit()
            self.assertFalse(os.path.exists(process.log_path()), "this mode writes no log")
            return status, process.stdout.text(), process.stderr.text()

    def rows(self, output):
        """The hint lines, and the listing lines as {path: [4 fields]}."""
        lines = output.split("\n")
        self.assertEqual(lines[-1], "", "the output ends with a line break")
        hints = [line for line in lines[:-1] if line.startswith("# ")]
        fields = [line.split("\t") for line in lines[len(hints):-1]]
        for row in fields:
            self.assertEqual(len(row), 5, row)
        return hints, {row[0]: row[1:] for row in fields}

    def test_one_line_per_library_found_and_a_hint_for_a_misspelt_key(self):
        home = tempfile.mkdtemp(prefix="tvr_e2e_list_home_")
        self.addCleanup(shutil.rmtree, home, True)
        # The program folder's own scanned folder comes first: "Good" there
        # holds its name before the copy in OES_HOME is examined.
        good = provider(os.path.join(self.seal, "good"), "libgood.so", name="Good")
        duplicate = install(V4_PROVIDER, os.path.join(home, "dup", "oes.dll"), "Good")
        text = provider(os.path.join(self.seal_v4, "text"), "libtext.so", source=None)
        write(text, "no library\n")
        no_info = provider(os.path.join(self.seal_v4, "noinfo"), "libnoinfo.so",
                           source=NO_INFO_PROVIDER)
        provider(os.path.join(self.seal_v4, "typo"), "libtypo.so", name="Typo", key="PluginLib1")
        gone = provider(os.path.join(self.seal_v4, "gone"), "libgone.so", source=None)
        untrusted = install(V4_PROVIDER, os.path.join(self.seal_v4, "open", "oes.dll"), "Open")
        os.chmod(untrusted, 0o666)

        status, output, errors = self.list_providers({"OES_HOME": home})

        self.assertEqual(status, 0, output + errors)
        self.assertEqual(errors, "")
        hints, rows = self.rows(output)
        self.assertEqual(hints, ["# " + os.path.join(self.seal_v4, "typo", "plugin.ini") +
                                 ": PluginLib1= is not read; the key is PluinLib1"])
        not_a_library = rows.pop(text, None)
        self.assertEqual(not_a_library[:3], ["-", "-", "-"])
        self.assertTrue(not_a_library[3].startswith("not-a-library: "), not_a_library)
        self.assertIn(text, not_a_library[3])
        self.assertEqual(rows, {
            good: ["OESV4", "Good", "4.0", "loaded"],
            duplicate: ["OESV4", "Good", "4.0", "duplicate-name: " + good],
            no_info: ["OESV3", "-", "-", "no-information-export: OES_GetProviderInfo"],
            gone: ["-", "-", "-", "missing: named by " + os.path.join(os.path.dirname(gone),
                                                                       "plugin.ini")],
            untrusted: ["-", "-", "-", "untrusted: file is writable by others"],
        })

    @unittest.skipIf(ISOLATION == "inprocess", "the provider's crash ends the listing itself")
    def test_a_provider_that_crashes_while_it_loads_ends_only_its_host(self):
        crashing = provider(os.path.join(self.seal_v4, "crash"), "libcrash.so")
        write(crashing + ".json", json.dumps(
            {"OESV4_GetProviderInfo": {"outputs": ["Crash", "Company", "4.0", "x"],
                                       "fault": "null_deref"}}))
        good = provider(os.path.join(self.seal_v4, "good"), "libgood.so", name="Good")

        status, output, errors = self.list_providers()

        self.assertEqual(status, 0, output + errors)
        _, rows = self.rows(output)
        self.assertEqual(rows[good], ["OESV4", "Good", "4.0", "loaded"])
        self.assertEqual(rows[crashing][:3], ["-", "-", "-"], rows)
        self.assertRegex(rows[crashing][3], r"^load-failed: .*\(signal 11 \(", rows)

    def test_without_a_loadable_provider_the_status_is_one(self):
        cases = [("nothing_found", False), ("only_a_file_that_is_no_library", True)]
        for name, with_text in cases:
            with self.subTest(name):
                if with_text:
                    text = provider(os.path.join(self.seal, "text"), "libtext.so", source=None)
                    write(text, "no library\n")
                status, output, errors = self.list_providers()
                self.assertEqual(status, 1, output)
                self.assertEqual(errors, "TvRUVUrazar: no provider loaded\n")
                _, rows = self.rows(output)
                self.assertEqual(list(rows), [text] if with_text else [])

    def test_the_quarantine_record_is_read_only_when_it_is_a_regular_file(self):
        # A record that names the provider makes it "quarantined"; in its
        # place a link to such a record is not followed and a FIFO is not
        # waited for: the provider is listed as loaded, at once.
        good = provider(os.path.join(self.seal_v4, "good"), "libgood.so", name="Good")
        record_folder = tempfile.mkdtemp(prefix="tvr_e2e_list_record_")
        self.addCleanup(shutil.rmtree, record_folder, True)
        write(os.path.join(self.folder, "TvRUVUrazar.conf"),
              "QuarantineRecordFolder=%s\n" % record_folder)
        record = os.path.join(record_folder, "quarantined-providers")
        elsewhere = os.path.join(self.folder, "record-elsewhere")
        write(elsewhere, quarantine_line(good))
        cases = [("a record", lambda: shutil.copyfile(elsewhere, record), "quarantined"),
                 ("a link to a record", lambda: os.symlink(elsewhere, record), "loaded"),
                 ("a FIFO", lambda: os.mkfifo(record), "loaded")]
        for title, plant, outcome in cases:
            with self.subTest(title):
                if os.path.lexists(record):
                    os.remove(record)
                plant()
                status, output, errors = self.list_providers()
                # A quarantined provider does not count as loaded.
                self.assertEqual(status, 0 if outcome == "loaded" else 1, output + errors)
                _, rows = self.rows(output)
                self.assertEqual(rows[good], ["OESV4", "Good", "4.0", outcome])


def quarantine_line(library):
    """The line a server writes into its quarantine record for `library`:
    its path, a tab and its file's identity (device, file number, size,
    modification time)."""
    info = os.stat(library)
    return "%s\t%d:%d:%d:%d.%d\n" % (library, info.st_dev, info.st_ino, info.st_size,
                                     info.st_mtime_ns // 10**9, info.st_mtime_ns % 10**9)


if __name__ == "__main__":
    unittest.main()
