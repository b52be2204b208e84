#!/usr/bin/env python3
"""demo/serve.py as `make run` uses it: the origin it announces, the pages it serves, the
"loaded" lines that tell the run script the app reached the start page, and a clean stop."""

from __future__ import annotations

import json
import re
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[3]
SERVE = ROOT / "demo" / "serve.py"
SECTIONS = ROOT / "demo" / "site" / "sections"


class DemoServer:
    def __init__(self, ca_dir: Path, ready_file: Path):
        self.process = subprocess.Popen(
            [sys.executable, str(SERVE), "--ca-dir", str(ca_dir), "--ready-file", str(ready_file)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines: list[str] = []
        self._changed = threading.Condition()
        self.origin = self._read_line(20)
        threading.Thread(target=self._read_rest, daemon=True).start()
        self.tls = ssl.create_default_context(cafile=str(ca_dir / "ca.pem"))

    def _read_line(self, timeout: float) -> str:
        timer = threading.Timer(timeout, self.process.kill)
        timer.start()
        try:
            line = self.process.stdout.readline()
        finally:
            timer.cancel()
        if not line:
            raise RuntimeError("serve.py printed no origin: " + self.process.stderr.read())
        return line.rstrip("\n")

    def _read_rest(self) -> None:
        for line in self.process.stdout:
            with self._changed:
                self.lines.append(line.rstrip("\n"))
                self._changed.notify_all()

    def wait_line(self, line: str, timeout: float = 10) -> bool:
        with self._changed:
            return self._changed.wait_for(lambda: line in self.lines, timeout)

    def get(self, path: str):
        with urllib.request.urlopen(self.origin + path, context=self.tls, timeout=10) as answer:
            return answer.status, answer.headers.get_content_type(), answer.read()

    def report(self, body: bytes) -> int:
        request = urllib.request.Request(self.origin + "/__report", data=body, method="POST")
        with urllib.request.urlopen(request, context=self.tls, timeout=10) as answer:
            return answer.status

    def stop(self) -> int:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(10)
        finally:
            self.process.kill()
            self.process.stdout.close()
            self.process.stderr.close()


class DemoSiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.ca_dir = Path(cls.folder.name) / "ca"
        cls.server = DemoServer(cls.ca_dir, Path(cls.folder.name) / "origin")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def test_announces_its_loopback_origin_on_stdout_and_in_the_ready_file(self):
        self.assertRegex(self.server.origin, r"^https://127\.0\.0\.1:\d+$")
        ready = (Path(self.folder.name) / "origin").read_text()
        self.assertEqual(ready, self.server.origin + "\n")
        self.assertTrue((self.ca_dir / "trust.pem").is_file())

    def test_serves_the_site_pages(self):
        cases = {
            "/workspace": ("text/html", b"<title>Workspace"),
            "/settings": ("text/html", b"<title>Settings"),
            "/icon.png": ("image/png", b"\x89PNG"),
            "/app.js": ("javascript", b"kind: 'loaded'"),
            "/sections/about.js": ("javascript", b"demo.sections.add"),
        }
        for path, (content_type, needle) in cases.items():
            with self.subTest(path=path):
                status, kind, body = self.server.get(path)
                self.assertEqual(status, 200)
                # Python versions differ on text/ or application/javascript.
                self.assertTrue(kind == content_type or kind.endswith("/" + content_type), kind)
                self.assertIn(needle, body)

    def test_workspace_loads_every_showcase_section(self):
        # A section file missing from the page, or a script tag naming no file, leaves a blank
        # entry in the sidebar; both show here instead.
        _, _, body = self.server.get("/workspace")
        scripts = re.findall(r'<script src="([^"]+)"', body.decode("utf-8"))
        sections = sorted("/sections/" + path.name for path in SECTIONS.glob("*.js"))
        self.assertTrue(sections)
        self.assertEqual(sorted(s for s in scripts if s.startswith("/sections/")), sections)
        for script in scripts:
            with self.subTest(script=script):
                status, _, source = self.server.get(script)
                self.assertEqual(status, 200)
                self.assertTrue(source.strip())

    def test_manifest_names_the_start_page(self):
        status, kind, body = self.server.get("/manifest.webmanifest")
        self.assertEqual((status, kind), (200, "application/manifest+json"))
        manifest = json.loads(body)
        self.assertEqual(manifest["start_url"], "/workspace")
        self.assertEqual(manifest["name"], "KELU")

    def test_unknown_paths_and_escapes_from_the_site_folder_are_not_found(self):
        for path in ("/nothing-here", "/%2e%2e/serve.py", "/..%2fserve.py"):
            with self.subTest(path=path):
                with self.assertRaises(urllib.error.HTTPError) as raised:
                    self.server.get(path)
                self.assertEqual(raised.exception.code, 404)

    def test_loaded_reports_are_announced_one_line_each(self):
        self.assertEqual(self.server.report(b'{"kind":"loaded","page":"/workspace"}'), 204)
        self.assertTrue(self.server.wait_line("loaded /workspace"))
        # Reports that are not plain paths are never echoed, so a page cannot fake a line.
        self.server.report(b'{"kind":"loaded","page":"/x\\nloaded /forged"}')
        self.server.report(b'{"kind":"clicked","page":"/other"}')
        self.server.report(b"not json")
        self.server.report(b'{"kind":"loaded","page":"/settings"}')
        self.assertTrue(self.server.wait_line("loaded /settings"))
        self.assertNotIn("loaded /forged", self.server.lines)
        self.assertFalse([line for line in self.server.lines if "/other" in line or "/x" in line])

    def test_stops_cleanly_and_reuses_its_authority(self):
        authority = (self.ca_dir / "ca.pem").read_bytes()
        second = DemoServer(self.ca_dir, Path(self.folder.name) / "second-origin")
        self.assertEqual(second.get("/workspace")[0], 200)
        self.assertEqual(second.stop(), 0)
        self.assertEqual((self.ca_dir / "ca.pem").read_bytes(), authority)


if __name__ == "__main__":
    unittest.main(verbosity=2)
