#!/usr/bin/env python3
"""Serves the KELU demo site over HTTPS on loopback, for `make run` and for looking at the app.

    demo/serve.py --ca-dir DIR [--host 127.0.0.1] [--port 0] [--ready-file FILE] [--timing]
                  [--synthetic-workspace KB] [--latency MS]

The certificate authority and the server certificate are made in DIR on first use and reused after
(DIR/trust.pem is the bundle that the development build is told to trust). Once listening, the
script prints the site's origin (https://HOST:PORT) on a line of its own and writes it to FILE when
given. It then serves until it is stopped, and prints "loaded <path>" each time a page of the site
reports that it has loaded, so a caller can tell that the application reached the site.

Pages: /workspace (the start page), /settings, /manifest.webmanifest, /icon.png, a file to
download at /files/kelu-release-notes.txt, and the static files of demo/site/.

For benchmarks: --timing also prints "connection <seconds>" for every TLS connection accepted and
"request <path> <seconds>" for every request, on the system's monotonic clock;
--synthetic-workspace KB serves, as /workspace, a page whose script is KB kilobytes of JavaScript
that the page parses and runs before it reports that it has loaded; --latency MS holds every
answer for MS milliseconds, as a server across a real network would take to answer.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "tests" / "harness"))

from https_site import Request, Response, Site, TestCA  # noqa: E402

SITE_DIR = HERE / "site"
APP_ICON = ROOT / "assets" / "icon.png"
# The file the Downloads section offers, sent as an attachment so that it is saved, not shown.
DOWNLOAD_PATH = "/files/kelu-release-notes.txt"
DOWNLOAD_TEXT = ("KELU release notes\n\n"
                 "- Downloads are saved in your Downloads folder and announced when complete.\n"
                 "- Click the banner to show the file in the file manager.\n")

_print_lock = threading.Lock()


def announce(line: str) -> None:
    with _print_lock:
        print(line, flush=True)


def printable_path(value: object) -> str | None:
    """The reported page path when it is a plain path; anything else is not echoed."""
    if not isinstance(value, str) or not value.startswith("/") or len(value) > 512:
        return None
    if any(ord(c) < 0x20 or ord(c) == 0x7F for c in value):
        return None
    return value


class DemoSite(Site):
    """The harness site, plus a line on stdout for every "loaded" report a page sends."""

    timing = False
    latency = 0.0

    def start(self) -> "DemoSite":
        if self.timing:
            accept = self._server.get_request

            def timed_accept():
                accepted = accept()  # the TLS handshake is done when the socket is handed over
                announce(f"connection {time.monotonic():.6f}")
                return accepted

            self._server.get_request = timed_accept
        return super().start()

    def _respond(self, request: Request) -> Response:
        if self.latency:
            time.sleep(self.latency)
        return super()._respond(request)

    def _record(self, request: Request) -> None:
        if self.timing:
            announce(f"request {request.route} {time.monotonic():.6f}")
        super()._record(request)
        if request.route != "/__report" or request.method != "POST":
            return
        try:
            report = json.loads(request.body.decode("utf-8"))
        except ValueError:
            return
        if isinstance(report, dict) and report.get("kind") == "loaded":
            page = printable_path(report.get("page"))
            if page is not None:
                announce(f"loaded {page}")


def file_response(path: Path, content_type: str) -> Response:
    return Response(200, path.read_bytes(), content_type)


def add_routes(site: Site) -> None:
    html = "text/html; charset=utf-8"
    site.route("/", lambda request: Response(302, b"", "text/plain", {"Location": "/workspace"}))
    site.route("/workspace", lambda request: file_response(SITE_DIR / "workspace.html", html))
    site.route("/settings", lambda request: file_response(SITE_DIR / "settings.html", html))
    site.route("/manifest.webmanifest", lambda request: file_response(
        SITE_DIR / "manifest.webmanifest", "application/manifest+json; charset=utf-8"))
    site.route("/icon.png", lambda request: file_response(APP_ICON, "image/png"))
    site.route(DOWNLOAD_PATH, lambda request: Response(
        200, DOWNLOAD_TEXT, "text/plain; charset=utf-8",
        {"Content-Disposition": 'attachment; filename="kelu-release-notes.txt"'}))


def synthetic_script(kilobytes: int) -> bytes:
    """About `kilobytes` KB of plain JavaScript: functions the page defines and calls once, the
    kind of work a large web application's bundle makes the engine do before the page is ready."""
    parts = ["'use strict';", "const modules = [];"]
    size, index = 0, 0
    while size < kilobytes * 1024:
        part = (f"modules.push(function module{index}(input) {{ const table = {{}};"
                f" for (let i = 0; i < 20; i++) {{ table['k' + i] = (input + i) * {index % 97 + 1};"
                f" }} return Object.keys(table).map(k => table[k]).reduce((a, b) => a + b, 0); }});")
        parts.append(part)
        size += len(part)
        index += 1
    parts.append("window.syntheticResult = modules.reduce((sum, m, i) => sum + m(i), 0);")
    return "\n".join(parts).encode()


def add_synthetic_workspace(site: Site, kilobytes: int) -> None:
    script = synthetic_script(kilobytes)
    page = ("<!doctype html><html><head><meta charset='utf-8'><title>Workspace</title>"
            "<script src='/synthetic.js'></script></head><body><p>synthetic workspace</p>"
            "<script>addEventListener('load', () => fetch('/__report', {method: 'POST', body: "
            "JSON.stringify({kind: 'loaded', page: location.pathname})}));</script></body></html>")
    site.route("/workspace", lambda request: Response(200, page, "text/html; charset=utf-8"))
    site.route("/synthetic.js", lambda request: Response(200, script,
                                                         "text/javascript; charset=utf-8"))


def write_ready_file(path: Path, origin: str) -> None:
    # Written whole and then renamed, so a reader never sees half an origin.
    partial = path.with_name(path.name + ".partial")
    partial.write_text(origin + "\n")
    os.replace(partial, path)


def parse_arguments(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description="Serve the KELU demo site over HTTPS on loopback.")
    parser.add_argument("--ca-dir", required=True, type=Path,
                        help="folder of the test certificate authority (made on first use)")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--port", default=0, type=int, help="port to listen on (0: any free port)")
    parser.add_argument("--ready-file", type=Path, help="file to write the origin to once listening")
    parser.add_argument("--timing", action="store_true",
                        help="print the times of connections and requests (for benchmarks)")
    parser.add_argument("--synthetic-workspace", type=int, metavar="KB",
                        help="serve a synthetic start page with KB kilobytes of JavaScript")
    parser.add_argument("--latency", type=int, default=0, metavar="MS",
                        help="hold every answer for MS milliseconds (a distant server)")
    return parser.parse_args(argv)


def main(argv: list[str]) -> int:
    args = parse_arguments(argv)
    ca = TestCA(args.ca_dir)
    site = DemoSite(ca, host=args.host, port=args.port, root=SITE_DIR)
    site.timing = args.timing
    site.latency = max(args.latency, 0) / 1000.0
    add_routes(site)
    if args.synthetic_workspace:
        add_synthetic_workspace(site, args.synthetic_workspace)

    stop = threading.Event()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, lambda *_: stop.set())

    site.start()
    # The file first: whoever reads the origin on standard output finds the file written.
    if args.ready_file:
        write_ready_file(args.ready_file, site.origin)
    announce(site.origin)
    try:
        while not stop.wait(1.0):
            pass
    finally:
        site.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
