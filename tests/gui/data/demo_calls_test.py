#!/usr/bin/python3
"""The demo's Calls section in a real WebKitGTK view, served by demo/serve.py as `make run` serves
it: it says whether calls can connect in this browser. With this system's engine it says what the
engine itself says (Debian builds it without WebRTC); with a stand-in RTCPeerConnection put in
before the page's scripts, it says calls can connect. Run inside tests/harness/with-session."""

from __future__ import annotations

import json
import sys
import tempfile
import unittest
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "harness"))
sys.path.insert(0, str(ROOT / "tests" / "unit" / "data"))
from demo_site_test import DemoServer  # noqa: E402
from main_loop import run_until  # noqa: E402

STAND_IN = "window.RTCPeerConnection = function RTCPeerConnection() {};"


class CallsSection:
    """The demo workspace open on its Calls section, in a view of its own."""

    def __init__(self, server: DemoServer, ca_dir: Path, scripts: list[str]):
        context = WebKit2.WebContext.new_ephemeral()
        for certificate in Gio.TlsCertificate.list_new_from_file(str(ca_dir / "trust.pem")):
            context.allow_tls_certificate_for_host(certificate, "127.0.0.1")
        content = WebKit2.UserContentManager()
        for source in scripts:
            content.add_script(WebKit2.UserScript.new(
                source, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView(web_context=context, user_content_manager=content)
        self.window = Gtk.Window()
        self.window.add(self.view)
        self.window.show_all()
        self.view.load_uri(server.origin + "/workspace?section=calls")

    def evaluate(self, script: str):
        box = {}

        def done(view, result):
            try:
                box["value"] = json.loads(view.evaluate_javascript_finish(result).to_json(0))
            except GLib.Error as error:
                box["error"] = error.message

        self.view.evaluate_javascript(f"JSON.stringify({script})", -1, None, None, None, done)
        if not run_until(lambda: box, 10):
            raise TimeoutError(script)
        if "error" in box:
            raise AssertionError(f"{script}: {box['error']}")
        return json.loads(box["value"]) if isinstance(box["value"], str) else box["value"]

    def card(self):
        """The section's card about calls, once the page shows it: (supported, text)."""
        found = {}

        def look():
            found["card"] = self.evaluate(
                "(c => c && [c.dataset.supported, c.textContent])"
                "(document.getElementById('call-support'))")
            return found["card"]
        if not run_until(look, 20):
            raise TimeoutError("the Calls section shows no card about calls")
        return found["card"]

    def close(self):
        self.window.destroy()


class CallsSectionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.ca_dir = Path(cls.folder.name) / "ca"
        cls.server = DemoServer(cls.ca_dir, Path(cls.folder.name) / "origin")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.folder.cleanup()

    def open(self, scripts: list[str]) -> CallsSection:
        section = CallsSection(self.server, self.ca_dir, scripts)
        self.addCleanup(section.close)
        return section

    def test_says_what_this_engine_can_do(self):
        section = self.open([])
        supported, text = section.card()
        engine_has_webrtc = section.evaluate("typeof RTCPeerConnection === 'function'")
        self.assertEqual(supported, json.dumps(engine_has_webrtc))
        if engine_has_webrtc:
            self.assertIn("Calls can connect", text)
        else:
            self.assertIn("Calls cannot connect here", text)
            self.assertIn("built without WebRTC", text)
            self.assertIn("camera and microphone still work", text)

    def test_says_calls_can_connect_where_the_engine_has_webrtc(self):
        supported, text = self.open([STAND_IN]).card()
        self.assertEqual(supported, "true")
        self.assertIn("Calls can connect: this browser has WebRTC.", text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
