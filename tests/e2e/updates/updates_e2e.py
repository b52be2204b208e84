"""End to end: the real updater (through the updates_client program) against a loopback HTTPS
server whose certificate comes from a test authority, with packages made by tar and gzip and
signed by the real minisign tool.

    updates_e2e.py <path of updates_client>
"""

import json
import os
import re
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))

from https_site import Response, Site, TestCA  # noqa: E402
from update_server import (MinisignKey, file_route, json_route, make_package, manifest,  # noqa: E402
                           platform_key, status_route)

CLIENT = None


def tree(folder: Path) -> dict:
    """Every entry under a folder: files by content and executable bit, links by target."""
    result = {}
    for path in sorted(folder.rglob("*")):
        name = str(path.relative_to(folder))
        if path.is_symlink():
            result[name] = ("link", os.readlink(path))
        elif path.is_dir():
            result[name] = ("dir",)
        else:
            result[name] = ("file", path.read_bytes(), bool(path.stat().st_mode & stat.S_IXUSR))
    return result


# Short limits for servers that stop answering; the product waits 30 s to connect and 60 s for a
# byte, far longer than any of these cases should take.
SHORT_LIMITS = ("--connect-timeout", "2", "--stall-window", "2")
STALL_BOUND = 60  # seconds: a client still running then hangs


class SlowServer:
    """A loopback server with the test certificate that answers slowly or not at all: every
    accepted connection goes to behaviour(connection, server) on a thread of its own. Leaving the
    with block releases every waiting behaviour and closes every connection."""

    def __init__(self, ca: TestCA, behaviour):
        self.context = ca.server_context()
        self.behaviour = behaviour
        self.stopping = threading.Event()
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(0.2)
        self.origin = f"https://127.0.0.1:{self.listener.getsockname()[1]}"
        self.threads = []

    def __enter__(self):
        self.threads.append(threading.Thread(target=self._accept, daemon=True))
        self.threads[0].start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=10)
        self.listener.close()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except TimeoutError:
                continue
            thread = threading.Thread(target=self._serve, args=(connection,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _serve(self, connection):
        with connection:
            try:
                self.behaviour(connection, self)
            except (OSError, ValueError):
                pass  # the client gave up, as it should

    def https(self, connection):
        """The TLS side of an accepted connection (it takes the connection over), once the request
        head has been read."""
        connection.settimeout(10)
        secure = self.context.wrap_socket(connection, server_side=True)
        head = b""
        while b"\r\n\r\n" not in head:
            piece = secure.recv(4096)
            if not piece:
                raise ConnectionError("request cut short")
            head += piece
        return secure


def redirect_route(location: str, status: int = 302):
    return lambda request: Response(status, b"", "text/plain", headers={"Location": location})


def response_head(length: int) -> bytes:
    return f"HTTP/1.1 200 OK\r\nContent-Length: {length}\r\n\r\n".encode()


def silent(connection, server):
    """Accepts the connection and never answers, not even the TLS handshake."""
    server.stopping.wait()


def no_answer(connection, server):
    """Reads the request and sends nothing back."""
    with server.https(connection):
        server.stopping.wait()


def stall_after(body: bytes, sent: int):
    """Sends the head announcing the whole body and its first `sent` bytes, then nothing."""
    def behaviour(connection, server):
        with server.https(connection) as secure:
            secure.sendall(response_head(len(body)) + body[:sent])
            server.stopping.wait()
    return behaviour


def trickle(body: bytes, pieces: int, interval: float = 0.5):
    """Sends the body in `pieces` pieces, one every `interval` seconds."""
    def behaviour(connection, server):
        with server.https(connection) as secure:
            secure.sendall(response_head(len(body)))
            size = -(-len(body) // pieces)
            for start in range(0, len(body), size):
                if server.stopping.wait(interval):
                    return
                secure.sendall(body[start:start + size])
    return behaviour


class UpdaterEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="kelu-updates-e2e-"))
        cls.ca = TestCA(cls.root / "ca")
        cls.key = MinisignKey(cls.root / "keys")
        cls.site = Site(cls.ca).start()

        # The new version's bundle: a program, a library with binary content, data and a link.
        cls.source = cls.root / "source"
        (cls.source / "bin").mkdir(parents=True)
        (cls.source / "lib/kelu-desktop/web-extensions").mkdir(parents=True)
        (cls.source / "share/kelu-desktop").mkdir(parents=True)
        program = cls.source / "bin/kelu"
        program.write_bytes(b"#!/bin/sh\necho 0.2.0\n")
        program.chmod(0o755)
        (cls.source / "lib/kelu-desktop/web-extensions/libkelu-webext.so").write_bytes(
            bytes(range(256)) * 4096 + os.urandom(300_000))
        (cls.source / "share/kelu-desktop/notes.txt").write_text("zweite Fassung\n", "utf-8")
        os.symlink("kelu-desktop/web-extensions/libkelu-webext.so", cls.source / "lib/libkelu-webext.so")

        cls.package = make_package(cls.source, cls.root / "kelu-0.2.0.tar.gz", top="kelu-0.2.0")
        cls.signature = cls.key.sign(cls.package, version="0.2.0")
        tampered = bytearray(cls.package.read_bytes())
        tampered[len(tampered) // 2] ^= 0x20

        origin = cls.site.origin
        cls.site.route("/package.tar.gz", file_route(cls.package))
        cls.site.route("/tampered.tar.gz", file_route(cls.package, bytes(tampered)))
        cls.site.route("/latest.json", json_route(manifest("0.2.0", origin + "/package.tar.gz", cls.signature)))
        cls.document = json.dumps(manifest("0.2.0", origin + "/package.tar.gz", cls.signature)).encode()
        cls.site.route("/tampered.json", json_route(manifest("0.2.0", origin + "/tampered.tar.gz", cls.signature)))
        cls.site.route("/same.json", json_route(manifest("v0.1.0", origin + "/package.tar.gz", cls.signature)))
        cls.site.route("/plain-http.json", json_route(
            manifest("0.2.0", origin.replace("https:", "http:") + "/package.tar.gz", cls.signature)))
        cls.site.route("/other-platform.json", json_route(
            manifest("0.2.0", origin + "/package.tar.gz", cls.signature, key="darwin-x86_64-app")))
        cls.site.route("/no-content.json", status_route(204))
        huge = b'{"version": "0.2.0", "notes": "' + b"x" * (17 << 20) + b'"}'
        cls.site.route("/huge.json", lambda request: Response(200, huge, "application/json"))
        cls.site.route("/broken.json", status_route(500))
        cls.site.route("/nul-then-garbage.json",
                       lambda request: Response(200, cls.document + b"\0garbage", "application/json"))
        # Redirects: within https (relative and absolute), to plain http, and without end.
        cls.site.route("/moved.json", redirect_route("/latest.json"))
        cls.site.route("/moved-absolute.json", redirect_route(origin + "/moved.json", status=301))
        cls.site.route("/moved-to-http.json",
                       redirect_route(origin.replace("https:", "http:") + "/latest.json"))
        cls.site.route("/moved-for-ever.json", redirect_route("/moved-for-ever.json", status=307))
        # Bodies that end before their announced length, then the connection closes.
        package_bytes = cls.package.read_bytes()
        cls.site.route("/cut-package.tar.gz", lambda request: Response(
            200, content_type="application/octet-stream",
            headers={"Content-Length": str(len(package_bytes))},
            parts=[package_bytes[:len(package_bytes) // 2]]))
        cls.site.route("/cut.json", lambda request: Response(
            200, content_type="application/json",
            headers={"Content-Length": str(len(cls.document))}, parts=[cls.document[:20]]))
        cls.site.route("/cut-package.json", json_route(
            manifest("0.2.0", origin + "/cut-package.tar.gz", cls.signature)))

        # A small bundle whose package can be trickled in a few seconds.
        cls.small_source = cls.root / "small-source"
        (cls.small_source / "bin").mkdir(parents=True)
        (cls.small_source / "bin/kelu").write_bytes(b"#!/bin/sh\necho 0.2.0\n")
        (cls.small_source / "bin/kelu").chmod(0o755)
        cls.small_package = make_package(cls.small_source, cls.root / "small-0.2.0.tar.gz")
        cls.small_signature = cls.key.sign(cls.small_package, version="0.2.0")

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        # The installed (old) bundle, and a temporary folder of its own so that leftovers show.
        self.case = Path(tempfile.mkdtemp(prefix="case-", dir=self.root))
        self.bundle = self.case / "opt" / "kelu"
        (self.bundle / "bin").mkdir(parents=True)
        (self.bundle / "bin/kelu").write_bytes(b"#!/bin/sh\necho 0.1.0\n")
        (self.bundle / "share").mkdir()
        (self.bundle / "share/only-in-0.1.0").write_text("old")
        self.installed = tree(self.bundle)
        self.temporary = self.case / "tmp"
        self.temporary.mkdir()

    def run_client(self, command, *endpoints, ca=True, options=(), timeout=120):
        args = [CLIENT, command]
        for endpoint in endpoints:
            args += ["--endpoint", endpoint if endpoint.startswith("http") else self.site.origin + endpoint]
        args += ["--pubkey", self.key.pubkey_base64, "--current", "0.1.0", "--bundle", str(self.bundle)]
        if ca:
            args += ["--ca", str(self.ca.trust)]
        args += options
        env = dict(os.environ, TMPDIR=str(self.temporary))
        return subprocess.run(args, capture_output=True, text=True, timeout=timeout, env=env)

    def run_against(self, server, request, signature=None):
        """Runs the client with short limits where `request` ("manifest" or "package") goes to the
        slow server; the package request follows a manifest from the ordinary site."""
        if request == "manifest":
            return self.run_client("check", server.origin + "/latest.json", options=SHORT_LIMITS,
                                   timeout=STALL_BOUND)
        route = f"/via-{server.origin.rsplit(':', 1)[1]}.json"
        self.site.route(route, json_route(manifest("0.2.0", server.origin + "/package.tar.gz",
                                                   signature or self.signature)))
        return self.run_client("install", route, options=SHORT_LIMITS, timeout=STALL_BOUND)

    def assert_untouched(self):
        self.assertEqual(tree(self.bundle), self.installed)
        self.assertEqual(list(self.temporary.iterdir()), [])
        self.assertEqual([p.name for p in self.bundle.parent.iterdir()], ["kelu"])

    def test_no_content_means_no_update(self):
        result = self.run_client("install", "/no-content.json")
        self.assertEqual((result.returncode, result.stdout), (0, "none\n"), result.stderr)
        self.assert_untouched()

    def test_not_found_fails(self):
        result = self.run_client("check", "/missing.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn("status 404", result.stderr)

    def test_same_version_offers_nothing(self):
        result = self.run_client("install", "/same.json")
        self.assertEqual((result.returncode, result.stdout), (0, "none\n"), result.stderr)
        self.assert_untouched()

    def test_endpoints_are_tried_in_order(self):
        result = self.run_client("check", "/broken.json", "/latest.json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"update 0.2.0 {self.site.origin}/package.tar.gz\n")

    def test_signed_package_is_installed_byte_for_byte(self):
        before = len(self.site.requests_for("/package.tar.gz"))
        result = self.run_client("install", "/latest.json")
        self.assertEqual(result.returncode, 0, result.stderr)
        size = self.package.stat().st_size
        self.assertRegex(result.stdout, rf"^installed 0\.2\.0 chunks=\d+ received={size} total={size} finished=1\n$")
        self.assertEqual(tree(self.bundle), tree(self.source))
        self.assertEqual(list(self.temporary.iterdir()), [])
        self.assertEqual([p.name for p in self.bundle.parent.iterdir()], ["kelu"])

        manifest_request = self.site.requests_for("/latest.json")[-1]
        package_request = self.site.requests_for("/package.tar.gz")[before]
        self.assertEqual(manifest_request.headers.get("Accept"), "application/json")
        self.assertEqual(package_request.headers.get("Accept"), "application/octet-stream")
        for request in (manifest_request, package_request):
            self.assertRegex(request.headers.get("User-Agent", ""), r"^kelu-desktop-updater/\d+\.\d+\.\d+")
            self.assertNotIn("Cookie", request.headers)

    def test_tampered_package_is_refused(self):
        result = self.run_client("install", "/tampered.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not verify", result.stderr)
        self.assert_untouched()

    def test_test_authority_is_not_trusted_without_the_extra_file(self):
        result = self.run_client("check", "/latest.json", ca=False)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr, "(?i)certificate|SSL")

    def test_plain_http_package_url_is_refused(self):
        result = self.run_client("install", "/plain-http.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn("not an https URL", result.stderr)
        self.assert_untouched()

    def test_plain_http_endpoint_is_refused(self):
        result = self.run_client("check", self.site.origin.replace("https:", "http:") + "/latest.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn("not an https URL", result.stderr)

    def test_absurdly_large_manifest_fails(self):
        result = self.run_client("check", "/huge.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn("larger than", result.stderr)

    def test_manifest_without_this_platform_fails(self):
        result = self.run_client("install", "/other-platform.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn(platform_key(), result.stderr)
        self.assert_untouched()

    def test_manifest_with_nul_and_garbage_after_it_fails(self):
        result = self.run_client("check", "/nul-then-garbage.json")
        self.assertEqual(result.returncode, 1)
        self.assertIn("manifest is not JSON", result.stderr)

    def test_a_server_that_stops_answering_fails_the_request(self):
        package, document = self.package.read_bytes(), self.document
        cases = (
            ("silent after accepting", "manifest", silent),
            ("silent after accepting", "package", silent),
            ("no answer to the request", "manifest", no_answer),
            ("head, then nothing", "manifest", stall_after(document, 0)),
            ("head, then nothing", "package", stall_after(package, 0)),
            ("half the body, then nothing", "package", stall_after(package, len(package) // 2)),
        )
        for name, request, behaviour in cases:
            with self.subTest(name, request=request), SlowServer(self.ca, behaviour) as server:
                try:
                    result = self.run_against(server, request)
                except subprocess.TimeoutExpired:
                    self.fail(f"the {request} request still hangs after {STALL_BOUND} s")
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"request to {server.origin}/", result.stderr)
                self.assertIn("timed out", result.stderr)
                self.assert_untouched()

    def test_redirects_are_followed_within_https_only(self):
        expected = f"update 0.2.0 {self.site.origin}/package.tar.gz\n"
        for route in ("/moved.json", "/moved-absolute.json"):
            with self.subTest(route):
                result = self.run_client("check", route)
                self.assertEqual((result.returncode, result.stdout), (0, expected), result.stderr)
        refused = (("/moved-to-http.json", "not an https URL"),
                   ("/moved-for-ever.json", "more than 10 redirects"))
        for route, reason in refused:
            with self.subTest(route):
                before = len(self.site.requests_for("/latest.json"))
                result = self.run_client("install", route)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(reason, result.stderr)
                self.assertEqual(len(self.site.requests_for("/latest.json")), before)
                self.assert_untouched()

    def test_a_body_cut_short_fails(self):
        for route in ("/cut.json", "/cut-package.json"):
            with self.subTest(route):
                result = self.run_client("install", route)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"request to {self.site.origin}/cut", result.stderr)
                self.assert_untouched()

    def test_slow_but_steady_manifest_is_read_whole(self):
        with SlowServer(self.ca, trickle(self.document, pieces=10)) as server:
            result = self.run_against(server, "manifest")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, f"update 0.2.0 {self.site.origin}/package.tar.gz\n")

    def test_slow_but_steady_package_is_installed_whole(self):
        package = self.small_package.read_bytes()
        with SlowServer(self.ca, trickle(package, pieces=10)) as server:
            result = self.run_against(server, "package", signature=self.small_signature)
        self.assertEqual(result.returncode, 0, result.stderr)
        size = len(package)
        match = re.fullmatch(rf"installed 0\.2\.0 chunks=(\d+) received={size} total={size} finished=1\n",
                             result.stdout)
        self.assertIsNotNone(match, result.stdout)
        self.assertGreaterEqual(int(match[1]), 10)
        self.assertEqual(tree(self.bundle), tree(self.small_source))
        self.assertEqual(list(self.temporary.iterdir()), [])


if __name__ == "__main__":
    CLIENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
