#!/usr/bin/python3
"""Behaviour of the launch page (assets/index.html) in a real WebKitGTK view.

The page is served the way the application serves it: from its own secure scheme
(kelu-app://app/index.html), with window.__KELU_START__ set by a script that runs before the page's
own. The "service" is a loopback HTTPS site with a test certificate authority, or a closed port when
the service must look unreachable. Run inside tests/harness/with-session (it needs a display).
"""

from __future__ import annotations

import json
import socket
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
ASSETS = ROOT / "assets"
sys.path.insert(0, str(ROOT / "tests" / "harness"))
from https_site import Response, Site, TestCA  # noqa: E402
from main_loop import run_until  # noqa: E402

SCHEME = "kelu-app"
LAUNCH_URL = f"{SCHEME}://app/index.html"
CONTENT_TYPES = {".html": "text/html", ".png": "image/png"}




def closed_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class LaunchPage:
    """One web view showing the launch page with a given start URL and browser language."""

    def __init__(self, ca: TestCA, start: str, language: str = "en-US", url: str = LAUNCH_URL):
        self.url = url
        self.context = WebKit2.WebContext.new_ephemeral()
        self.context.set_preferred_languages([language])
        self.context.register_uri_scheme(SCHEME, self._serve_asset)
        self.context.get_security_manager().register_uri_scheme_as_secure(SCHEME)
        server = Gio.TlsCertificate.new_from_file(str(ca.cert))
        self.context.allow_tls_certificate_for_host(server, "127.0.0.1")

        content = WebKit2.UserContentManager()
        # Like the application, set the start URL before the page's script; also count the
        # page's fetch calls, that is its probes.
        content.add_script(WebKit2.UserScript.new(
            f"window.__KELU_START__ = {json.dumps(start)};"
            "window.__probes = 0;"
            "const pageFetch = window.fetch;"
            "window.fetch = function () { window.__probes += 1; return pageFetch.apply(this, arguments); };",
            WebKit2.UserContentInjectedFrames.TOP_FRAME,
            WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView(web_context=self.context, user_content_manager=content)
        self.window = Gtk.Window()
        self.window.set_default_size(800, 600)
        self.window.add(self.view)
        self.window.show_all()
        self.view.load_uri(url)

    def _serve_asset(self, request: WebKit2.URISchemeRequest) -> None:
        path = (ASSETS / request.get_path().lstrip("/")).resolve()
        if path.parent != ASSETS.resolve() or not path.is_file():
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found",
                                                        Gio.IOErrorEnum.NOT_FOUND))
            return
        data = path.read_bytes()
        stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data))
        request.finish(stream, len(data), CONTENT_TYPES.get(path.suffix, "application/octet-stream"))

    def close(self) -> None:
        self.window.destroy()

    def uri(self) -> str:
        return self.view.get_uri() or ""

    def evaluate(self, script: str):
        """The JSON value of a script's result, evaluated in the page."""
        box = {}

        def done(view, result):
            try:
                box["value"] = json.loads(view.evaluate_javascript_finish(result).to_json(0) or "null")
            except GLib.Error as error:
                box["error"] = error

        self.view.evaluate_javascript(script, -1, None, None, None, done)
        if not run_until(lambda: box, 10):
            raise TimeoutError(f"no answer to {script!r}")
        if "error" in box:
            raise AssertionError(f"{script!r} failed: {box['error'].message}")
        return box["value"]

    def probes(self) -> int:
        return self.evaluate("window.__probes")

    def on_launch_page(self) -> bool:
        return self.uri() == self.url

    def offline_view(self) -> dict | None:
        """What the offline view shows, or None while it is hidden."""
        if not self.on_launch_page():
            return None
        return self.evaluate("""(() => {
          const message = document.getElementById('message');
          if (!message || getComputedStyle(message).display === 'none') return null;
          const icon = getComputedStyle(document.querySelector('.icon'));
          return {
            heading: document.getElementById('heading').textContent,
            text: document.getElementById('text').textContent,
            button: document.getElementById('retry').textContent,
            animation: icon.animationName,
            opacity: icon.opacity
          };
        })()""")

    def wait_offline(self, timeout: float) -> dict | None:
        shown = {}

        def check():
            shown["view"] = self.offline_view()
            return shown["view"] is not None
        run_until(check, timeout)
        return shown.get("view")


class LaunchPageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.ca = TestCA(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def open(self, start: str, language: str = "en-US", url: str = LAUNCH_URL) -> LaunchPage:
        page = LaunchPage(self.ca, start, language, url)
        self.addCleanup(page.close)
        return page

    def serve(self, manifest_status: int = 200, delay: float = 0.0, port: int = 0) -> Site:
        def manifest(request):
            time.sleep(delay)
            return Response(manifest_status, "{}", "application/manifest+json")

        site = Site(self.ca, port=port)
        site.route("/manifest.webmanifest", manifest)
        site.route("/workspace", lambda request: Response(200, "<title>Workspace</title>ok"))
        site.start()
        self.addCleanup(site.stop)
        return site

    def test_reachable_service_replaces_the_launch_page(self):
        # Any answer means the service is there, an HTTP error included.
        for status in (200, 404, 500):
            with self.subTest(status=status):
                site = self.serve(manifest_status=status)
                start = site.origin + "/workspace?from=launch"
                page = self.open(start)
                self.assertTrue(run_until(lambda: page.uri() == start, 15), page.uri())
                self.assertEqual(len(site.requests_for("/manifest.webmanifest")), 1)
                # Replaced, not navigated: the launch page is not in the history.
                self.assertFalse(page.view.can_go_back())

    def test_unreachable_service_shows_the_offline_view_at_once(self):
        page = self.open(f"https://127.0.0.1:{closed_port()}/workspace")
        started = time.monotonic()
        view = page.wait_offline(6)
        self.assertIsNotNone(view, "the offline view did not appear")
        self.assertLess(time.monotonic() - started, 6)
        # A plain apostrophe (U+0027), not a typographic one.
        self.assertEqual(view["heading"], "You're offline")
        self.assertEqual(view["text"], "KELU opens as soon as the connection is back.")
        self.assertEqual(view["button"], "Try again")
        self.assertEqual(view["animation"], "none")
        self.assertAlmostEqual(float(view["opacity"]), 0.55, places=2)
        self.assertTrue(page.on_launch_page())

    def test_opened_at_offline_it_shows_the_offline_view_at_once_and_still_probes(self):
        # The application's own probe has already waited in vain: no second wait before the view.
        site = self.serve(delay=3.0)
        start = site.origin + "/workspace"
        page = self.open(start, url=LAUNCH_URL + "#offline")
        view = page.wait_offline(2)
        self.assertIsNotNone(view, "the offline view did not appear at once")
        self.assertEqual(view["button"], "Try again")
        self.assertEqual(page.probes(), 1)
        self.assertTrue(run_until(lambda: page.uri() == start, 10), page.uri())
        self.assertEqual(len(site.requests_for("/manifest.webmanifest")), 1)

    def test_texts_follow_the_browser_language(self):
        italian = ("Sei offline", "KELU si apre appena torna la connessione.", "Riprova")
        english = ("You're offline", "KELU opens as soon as the connection is back.", "Try again")
        for language, expected in (("it-IT", italian), ("it", italian), ("IT-ch", italian),
                                   ("fr-FR", english), ("en-GB", english)):
            with self.subTest(language=language):
                page = self.open(f"https://127.0.0.1:{closed_port()}/workspace", language)
                view = page.wait_offline(6)
                self.assertIsNotNone(view)
                self.assertEqual((view["heading"], view["text"], view["button"]), expected)

    def test_silent_service_times_out_and_a_late_answer_still_opens_the_site(self):
        site = self.serve(delay=10.5)
        start = site.origin + "/workspace"
        page = self.open(start)
        self.assertTrue(run_until(lambda: site.requests_for("/manifest.webmanifest"), 5))
        started = time.monotonic()
        # Clicks while the probe is under way start nothing more.
        for _ in range(3):
            page.evaluate("document.getElementById('retry').click(); true")
        self.assertIsNone(page.offline_view())
        view = page.wait_offline(10)
        self.assertIsNotNone(view, "the offline view did not appear after the probe's timeout")
        self.assertGreater(time.monotonic() - started, 6.5)
        self.assertEqual(page.probes(), 1)
        self.assertTrue(run_until(lambda: page.uri() == start, 8), page.uri())
        self.assertEqual(len(site.requests_for("/manifest.webmanifest")), 1)

    def test_late_failure_of_a_timed_out_probe_leaves_the_newer_probe_under_way(self):
        # A service that accepts connections and drops each one after 10.5 s without answering.
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        connections = []

        def accept():
            while True:
                try:
                    connection, _ = listener.accept()
                except OSError:
                    return
                connections.append(connection)
                threading.Timer(10.5, connection.close).start()
        threading.Thread(target=accept, daemon=True).start()
        self.addCleanup(lambda: [connection.close() for connection in connections])

        page = self.open(f"https://127.0.0.1:{listener.getsockname()[1]}/workspace")
        self.assertIsNotNone(page.wait_offline(10), "the first probe did not time out")
        page.evaluate("document.getElementById('retry').click(); true")
        self.assertEqual(page.probes(), 2)
        # The first probe fails now, while the second is still under way: a click must wait.
        run_until(lambda: False, 3)
        page.evaluate("document.getElementById('retry').click(); true")
        self.assertEqual(page.probes(), 2)

    def test_offline_page_retries_when_the_service_comes_back(self):
        triggers = {
            "button": "document.getElementById('retry').click(); true",
            "online event": "window.dispatchEvent(new Event('online')); true",
            "every 15 seconds": None,
        }
        for name, script in triggers.items():
            with self.subTest(trigger=name):
                port = closed_port()
                start = f"https://127.0.0.1:{port}/workspace"
                page = self.open(start)
                self.assertIsNotNone(page.wait_offline(6))
                self.serve(port=port)
                if script:
                    page.evaluate(script)
                    self.assertTrue(run_until(lambda: page.uri() == start, 5), page.uri())
                else:
                    self.assertTrue(run_until(lambda: page.uri() == start, 20), page.uri())


if __name__ == "__main__":
    Gtk.init(None)
    unittest.main(verbosity=2)
