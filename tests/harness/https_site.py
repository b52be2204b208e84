"""A local HTTPS site for tests and the demo: a certificate authority made on the spot, a server
certificate it signs for the loopback names, and a threaded HTTPS server on loopback.

Only the standard library and the openssl command are used, so any Python 3 runs it.

    ca = TestCA(folder)                      # ca.pem, server.pem, server.key, trust.pem
    site = Site(ca, host="127.0.0.1")        # port chosen by the system
    site.route("/workspace", lambda req: Response(200, "<h1>hi</h1>", "text/html"))
    site.start(); print(site.origin)         # https://127.0.0.1:40123
    report = site.wait_report(lambda r: r.get("kind") == "loaded", timeout=20)
    site.stop()

Pages report what they see with `fetch("/__report", {method: "POST", body: JSON.stringify(x)})`;
every JSON report is kept in order and can be awaited.
"""

from __future__ import annotations

import json
import mimetypes
import os
import ssl
import subprocess
import threading
import time
from dataclasses import dataclass, field
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Callable, Iterable, Optional
from urllib.parse import urlsplit

LOOPBACK_NAMES = ("localhost", "127.0.0.1", "127.0.0.2")


class TestCA:
    """A throwaway certificate authority and one server certificate for the loopback names.

    trust.pem holds the authority followed by the server certificate: the development build of the
    application trusts the certificates in it for the hosts they name, and its updater takes the
    authority in it as one more it trusts. Files are reused when they already exist in the folder.
    """

    def __init__(self, folder: os.PathLike | str, names: tuple[str, ...] = LOOPBACK_NAMES):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.ca_cert = self.folder / "ca.pem"
        self.ca_key = self.folder / "ca.key"
        self.cert = self.folder / "server.pem"
        self.key = self.folder / "server.key"
        self.trust = self.folder / "trust.pem"
        if not (self.ca_cert.exists() and self.cert.exists() and self.key.exists() and self.trust.exists()):
            self._generate(names)

    def _generate(self, names: tuple[str, ...]) -> None:
        def run(*args: str) -> None:
            subprocess.run(["openssl", *args], check=True, cwd=self.folder,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
            "-subj", "/CN=KELU Test CA",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
        alt = ",".join(("IP:" if n[0].isdigit() else "DNS:") + n for n in names)
        (self.folder / "server.ext").write_text(
            f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n")
        run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "825", "-extfile", "server.ext")
        self.trust.write_text(self.ca_cert.read_text() + self.cert.read_text())

    def server_context(self) -> ssl.SSLContext:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.cert, self.key)
        return context

    def client_context(self) -> ssl.SSLContext:
        return ssl.create_default_context(cafile=str(self.ca_cert))


@dataclass
class Request:
    method: str
    path: str          # path and query as sent
    headers: dict
    body: bytes

    @property
    def route(self) -> str:
        return urlsplit(self.path).path

    @property
    def query(self) -> str:
        return urlsplit(self.path).query


@dataclass
class Response:
    status: int = 200
    body: bytes | str = b""
    content_type: str = "text/html; charset=utf-8"
    headers: dict = field(default_factory=dict)
    # A body sent part by part as the iterable yields them (body is then unused), for responses
    # that take a while. The connection closes after the last part: a Content-Length header larger
    # than what was sent makes a body cut short.
    parts: Optional[Iterable[bytes]] = None


Handler = Callable[[Request], Response]


class _QuietServer(ThreadingHTTPServer):
    """Browsers drop connections they no longer need (a page navigated away); that is no error."""

    def handle_error(self, request, client_address) -> None:
        import sys
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            super().handle_error(request, client_address)


class Site:
    """A threaded HTTPS (or, with tls=False, plain HTTP) server on loopback with routes, optional
    static files and page reports."""

    def __init__(self, ca: TestCA, host: str = "127.0.0.1", port: int = 0,
                 root: Optional[os.PathLike | str] = None, hostname: Optional[str] = None,
                 tls: bool = True):
        self.ca = ca
        self.root = Path(root) if root else None
        self.routes: dict[str, Handler] = {}
        self.requests: list[Request] = []
        self.reports: list = []
        self._cond = threading.Condition()
        self._server = _QuietServer((host, port), self._handler_class())
        self._server.daemon_threads = True
        if tls:
            self._server.socket = ca.server_context().wrap_socket(self._server.socket,
                                                                  server_side=True)
        self.port = self._server.server_address[1]
        self.origin = f"{'https' if tls else 'http'}://{hostname or host}:{self.port}"
        self._thread: Optional[threading.Thread] = None

    def route(self, path: str, handler: Handler) -> None:
        self.routes[path] = handler

    def start(self) -> "Site":
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()
        return self

    def stop(self) -> None:
        self._server.shutdown()
        self._server.server_close()

    def __enter__(self) -> "Site":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def requests_for(self, route: str) -> list[Request]:
        with self._cond:
            return [r for r in self.requests if r.route == route]

    def wait_request(self, route: str, timeout: float = 20.0, count: int = 1) -> list[Request]:
        return self._wait(lambda: len(self.requests_for_locked(route)) >= count and
                          self.requests_for_locked(route), timeout, f"{count} request(s) for {route}")

    def requests_for_locked(self, route: str) -> list[Request]:
        return [r for r in self.requests if r.route == route]

    def wait_report(self, predicate: Callable[[object], bool] = lambda r: True,
                    timeout: float = 20.0):
        """The first report (in arrival order) that satisfies predicate, waiting up to timeout."""
        def find():
            for report in self.reports:
                try:
                    if predicate(report):
                        return report
                except (KeyError, TypeError, AttributeError):
                    pass
            return None
        return self._wait(find, timeout, "a matching page report")

    def _wait(self, probe, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                found = probe()
                if found:
                    return found
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    raise TimeoutError(f"timed out after {timeout}s waiting for {what}; "
                                       f"reports so far: {self.reports!r}")
                self._cond.wait(remaining)

    def _record(self, request: Request) -> None:
        with self._cond:
            self.requests.append(request)
            if request.route == "/__report" and request.method == "POST":
                try:
                    self.reports.append(json.loads(request.body.decode("utf-8")))
                except ValueError:
                    self.reports.append({"unparsed": request.body.decode("utf-8", "replace")})
            self._cond.notify_all()

    def _respond(self, request: Request) -> Response:
        if request.route == "/__report":
            return Response(204, b"", "text/plain",
                            {"Access-Control-Allow-Origin": "*"})
        handler = self.routes.get(request.route)
        if handler:
            return handler(request)
        if self.root:
            relative = request.route.lstrip("/") or "index.html"
            candidate = (self.root / relative).resolve()
            if candidate.is_relative_to(self.root.resolve()) and candidate.is_file():
                kind = mimetypes.guess_type(candidate.name)[0] or "application/octet-stream"
                if kind.startswith("text/") or kind in ("application/javascript", "application/json"):
                    kind += "; charset=utf-8"
                return Response(200, candidate.read_bytes(), kind)
        return Response(404, b"not found", "text/plain")

    def _handler_class(self):
        site = self

        class RequestHandler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            # A response leaves as headers and then body, two writes: with Nagle's algorithm the
            # body waited for the client's delayed acknowledgement of the headers, 40 ms at random,
            # which servers of the web do not make their clients wait.
            disable_nagle_algorithm = True

            def _serve(self) -> None:
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                request = Request(self.command, self.path, dict(self.headers.items()), body)
                site._record(request)
                response = site._respond(request)
                if response.parts is not None:
                    self._stream(response)
                    return
                payload = response.body.encode("utf-8") if isinstance(response.body, str) else response.body
                self.send_response(response.status)
                if response.status != 204:
                    self.send_header("Content-Type", response.content_type)
                    self.send_header("Content-Length", str(len(payload)))
                self.send_header("Cache-Control", "no-store")
                for name, value in response.headers.items():
                    self.send_header(name, value)
                self.end_headers()
                if self.command != "HEAD" and response.status != 204:
                    self.wfile.write(payload)

            def _stream(self, response: Response) -> None:
                self.close_connection = True
                self.send_response(response.status)
                self.send_header("Content-Type", response.content_type)
                self.send_header("Cache-Control", "no-store")
                for name, value in response.headers.items():
                    self.send_header(name, value)
                self.end_headers()
                for part in response.parts:
                    self.wfile.write(part)
                    self.wfile.flush()

            do_GET = do_POST = do_HEAD = do_PUT = _serve

            def log_message(self, *args) -> None:
                pass

        return RequestHandler
