"""Sixteen clients sign at once through the reference provider, over real
sockets to the real server with the program folder scripts/lay-out-program
lays out. Each client, on a connection of its own, opens a session, logs in
with the demo PIN, and once all sixteen are logged in signs digests of its
own and verifies them; every signature value is then taken apart and
checked by the openssl command line alone, with the public key of the
seal's certificate that GetCert answers. Whether the provider's calls run
one after another or at once, every answer must be right."""

import hashlib
import os
import subprocess
import tempfile
import threading
import time
import unittest
import xmlrpc.client

from server_process import (WAIT_SECONDS, lay_out_program, log_in_to_seal, serve_program,
                            settings_of)

PIN = "123456"  # the demo PIN lay-out-program writes into plugin.ini
CLIENTS = 16
SIGNATURES_PER_CLIENT = 3
# The signer ID of SM2 signatures (GB/T 32918's default), as the README's
# openssl check gives it.
SM2_ID = "1234567812345678"
SEQUENCE = 0x30


def der_element(data, offset):
    """(tag, start of content, end of element) of the DER element at `offset`."""
    tag = data[offset]
    length = data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def der_children(data):
    """The whole elements (header and content) inside the DER SEQUENCE `data`."""
    tag, offset, end = der_element(data, 0)
    assert tag == SEQUENCE and end == len(data), "not one DER SEQUENCE"
    children = []
    while offset < end:
        _, _, child_end = der_element(data, offset)
        children.append(data[offset:child_end])
        offset = child_end
    return children


def der_content(element):
    _, start, end = der_element(element, 0)
    return element[start:end]


class ParallelSigningTest(unittest.TestCase):
    def setUp(self):
        self.program, port = lay_out_program(self)
        self.server = serve_program(self, self.program, port)
        self.scratch = tempfile.mkdtemp(prefix="tvr_parallel_")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.scratch])

    def client(self, number, logged_in, results):
        """One client's session: its signatures as (seal id, digest, document
        property, signature value) in `results[number]`."""
        with self.server.proxy() as proxy:
            opened = proxy.OpenSession({"OESName": "SoftSeal"})
            self.assertEqual(opened["StatusCode"], 0, opened)
            session = {"OESName": "SoftSeal", "Session": opened["Session"]}
            seal_id = log_in_to_seal(self, proxy, opened["Session"], PIN)
            logged_in.wait()
            signed = []
            for index in range(SIGNATURES_PER_CLIENT):
                digest = hashlib.sha256(b"client %d, document %d" % (number, index)).digest()
                doc_property = b"client %d" % number
                reply = proxy.Sign(dict(session, SealID=xmlrpc.client.Binary(seal_id),
                                        DigestData=xmlrpc.client.Binary(digest),
                                        DocProperty=xmlrpc.client.Binary(doc_property)))
                self.assertEqual(reply["StatusCode"], 0, reply)
                value = reply["SignatureValue"]
                verified = proxy.Verify(dict(session, DigestData=xmlrpc.client.Binary(digest),
                                             SignatureValue=value))
                self.assertEqual(verified["StatusCode"], 0, verified)
                signed.append((seal_id, digest, doc_property, value.data))
            closed = proxy.CloseSession(session)
            self.assertEqual(closed["StatusCode"], 0, closed)
            results[number] = signed

    def run_clients(self):
        """The signatures of all clients, run at once on threads of their own."""
        results = [None] * CLIENTS
        failures = []
        logged_in = threading.Barrier(CLIENTS, timeout=WAIT_SECONDS * 4)

        def run(number):
            try:
                self.client(number, logged_in, results)
            except BaseException as error:  # reported by the test's own thread
                failures.append("client %d: %r" % (number, error))
                logged_in.abort()

        threads = [threading.Thread(target=run, args=(n,)) for n in range(CLIENTS)]
        for thread in threads:
            thread.start()
        deadline = time.monotonic() + WAIT_SECONDS * 8
        for thread in threads:
            thread.join(max(0, deadline - time.monotonic()))
        self.assertFalse([t for t in threads if t.is_alive()], "clients still running")
        self.assertEqual(failures[:3], [])
        return [signature for signed in results for signature in signed]

    def seal_public_key(self, seal_id):
        """The path of the public key of the seal's certificate, as GetCert answers it."""
        opened = self.server.call("OpenSession", {"OESName": "SoftSeal"})
        self.assertEqual(opened["StatusCode"], 0, opened)
        session = {"OESName": "SoftSeal", "Session": opened["Session"]}
        reply = self.server.call("GetCert", dict(session, CertID=seal_id.decode()))
        self.assertEqual(reply["StatusCode"], 0, reply)
        self.server.call("CloseSession", session)
        certificate = os.path.join(self.scratch, "seal.der")
        with open(certificate, "wb") as f:
            f.write(reply["SignCert"].data)
        public_key = os.path.join(self.scratch, "seal.pub")
        subprocess.run(["openssl", "x509", "-inform", "DER", "-in", certificate, "-pubkey",
                        "-noout", "-out", public_key], check=True, timeout=WAIT_SECONDS)
        return public_key, reply["SignCert"].data

    def openssl_verifies(self, public_key, signed_part, signature, name):
        """Whether `openssl dgst` verifies the SM2 `signature` of `signed_part`."""
        signed_path = os.path.join(self.scratch, name + ".tbs")
        signature_path = os.path.join(self.scratch, name + ".sig")
        with open(signed_path, "wb") as f:
            f.write(signed_part)
        with open(signature_path, "wb") as f:
            f.write(signature)
        done = subprocess.run(["openssl", "dgst", "-sm3", "-verify", public_key, "-sigopt",
                               "distid:" + SM2_ID, "-signature", signature_path, signed_path],
                              capture_output=True, text=True, timeout=WAIT_SECONDS)
        return done.returncode == 0 and "Verified OK" in done.stdout

    def test_laid_out_provider_allows_as_many_calls_as_there_are_cores_up_to_16(self):
        with open(os.path.join(self.program, "plugins", "sealV4", "SoftSeal", "plugin.ini")) as f:
            self.assertEqual(settings_of(f.read())["ParallelCalls"],
                             str(min(len(os.sched_getaffinity(0)), 16)))

    def test_sixteen_clients_signing_at_once_each_get_signatures_openssl_verifies(self):
        signatures = self.run_clients()
        self.assertEqual(len(signatures), CLIENTS * SIGNATURES_PER_CLIENT)
        self.assertEqual(len({digest for _, digest, _, _ in signatures}), len(signatures))
        [seal_id] = {seal for seal, _, _, _ in signatures}
        public_key, certificate = self.seal_public_key(seal_id)

        for number, (seal, digest, doc_property, value) in enumerate(signatures):
            with self.subTest(signature=number):
                signed_part, signer, _, signature_bits = der_children(value)
                self.assertEqual(signer, certificate)
                fields = der_children(signed_part)
                self.assertEqual(der_content(fields[1]), seal)
                self.assertEqual(der_content(fields[4]), digest)
                self.assertEqual(der_content(fields[5]), doc_property)
                # The BIT STRING's first byte counts its unused bits: none.
                bits = der_content(signature_bits)
                self.assertEqual(bits[0], 0)
                self.assertTrue(self.openssl_verifies(public_key, signed_part, bits[1:],
                                                      "signature%d" % number))

        # The check can fail: a signed part with one digest byte changed.
        seal, digest, _, value = signatures[0]
        signed_part, _, _, signature_bits = der_children(value)
        changed = signed_part.replace(digest, bytes([digest[0] ^ 1]) + digest[1:])
        self.assertNotEqual(changed, signed_part)
        self.assertFalse(self.openssl_verifies(public_key, changed,
                                               der_content(signature_bits)[1:], "changed"))


if __name__ == "__main__":
    unittest.main()
