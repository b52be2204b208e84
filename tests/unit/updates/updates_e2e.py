"""End to end: the real updater (through the updates_client program) against a loopback HTTPS
server whose certificate comes from a test authority, with packages made by tar and gzip and
signed by the real minisign tool.

    updates_e2e.py <path of updates_client>
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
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

    def run_client(self, command, *endpoints, ca=True):
        args = [CLIENT, command]
        for endpoint in endpoints:
            args += ["--endpoint", endpoint if endpoint.startswith("http") else self.site.origin + endpoint]
        args += ["--pubkey", self.key.pubkey_base64, "--current", "0.1.0", "--bundle", str(self.bundle)]
        if ca:
            args += ["--ca", str(self.ca.trust)]
        env = dict(os.environ, TMPDIR=str(self.temporary))
        return subprocess.run(args, capture_output=True, text=True, timeout=120, env=env)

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


if __name__ == "__main__":
    CLIENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
