"""End-to-end harness: drives the real KELU program inside the private desktop session that
tests/harness/with-session provides (Xvfb, openbox, a D-Bus session, temporary HOME and XDG).

The program under test is the development build (bin/kelu-dev), which takes its service origin
and the certificates to trust from the environment. Tests observe it only from outside: what the
site's pages report to the test server, X11 window properties, the D-Bus session, and a recorder
registered as the desktop's default handler for http, https, mailto and tel.
"""

from __future__ import annotations

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
from dataclasses import dataclass
from pathlib import Path
from typing import Callable, Optional

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "harness"))

from https_site import Response, Site, TestCA  # noqa: E402

BUILD_DIR = Path(os.environ.get("KELU_BUILD_DIR", HERE.parents[1] / "build"))
PROGRAM = BUILD_DIR / "bin" / "kelu-dev"
SESSION = Path(os.environ.get("KELU_SESSION_DIR", "/tmp"))
IDENTIFIER = os.environ.get("KELU_IDENTIFIER", "example.kelu.desktop")


def wait_until(probe: Callable[[], object], timeout: float = 20.0, interval: float = 0.1,
               what: str = "condition"):
    """Polls probe until it returns something truthy; raises TimeoutError after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def run(*args: str, check: bool = False) -> str:
    result = subprocess.run(list(args), capture_output=True, text=True)
    if check and result.returncode != 0:
        raise RuntimeError(f"{args} failed: {result.stderr}")
    return result.stdout


def free_port(host: str = "127.0.0.1") -> int:
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


@dataclass
class Window:
    """One X11 top-level window of the program, as the window manager and X server see it."""
    id: str

    @property
    def title(self) -> str:
        return run("xdotool", "getwindowname", self.id).rstrip("\n")

    @property
    def role(self) -> str:
        match = re.search(r'= "(.*)"', run("xprop", "-id", self.id, "WM_WINDOW_ROLE"))
        return match.group(1) if match else ""

    @property
    def mapped(self) -> bool:
        return "IsViewable" in run("xwininfo", "-id", self.id)

    def state(self) -> set[str]:
        out = run("xprop", "-id", self.id, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_(\w+)", out))

    def geometry(self) -> tuple[int, int, int, int]:
        """Inner (client area) position and size: x, y, width, height."""
        out = run("xwininfo", "-id", self.id)
        def field(name: str) -> int:
            return int(re.search(rf"{name}:\s+(-?\d+)", out).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
                field("Width"), field("Height"))

    def click(self, x: Optional[int] = None, y: Optional[int] = None, button: int = 1) -> None:
        """Clicks inside the window (its middle by default)."""
        if x is None or y is None:
            _, _, width, height = self.geometry()
            x, y = width // 2, height // 2
        run("xdotool", "windowactivate", "--sync", self.id)
        run("xdotool", "mousemove", "--window", self.id, str(x), str(y), "click", str(button))

    def key(self, *keys: str) -> None:
        """Types keys into the window, as real input (toolkits ignore synthetic key events)."""
        run("xdotool", "windowactivate", "--sync", self.id)
        run("xdotool", "key", "--clearmodifiers", *keys)

    def close(self) -> None:
        """Asks the window manager to close the window, like its close button."""
        run("wmctrl", "-i", "-c", self.id)

    def screenshot(self, path: os.PathLike | str) -> None:
        run("import", "-window", self.id, str(path), check=True)


class DefaultHandler:
    """A recorder registered as the desktop's default handler for web, mail and phone links."""

    SCHEMES = ("http", "https", "mailto", "tel", "smb", "apt", "help", "x-kelu-test")

    def __init__(self, folder: Path):
        self.log = folder / "opened-uris.txt"
        self.log.write_text("")
        applications = Path(os.environ["XDG_DATA_HOME"]) / "applications"
        applications.mkdir(parents=True, exist_ok=True)
        recorder = folder / "record-uri"
        recorder.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.log}'\n")
        recorder.chmod(0o755)
        mime_types = ";".join(f"x-scheme-handler/{s}" for s in self.SCHEMES)
        (applications / "kelu-test-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\n"
            f"Exec={recorder} %u\nMimeType={mime_types};\nNoDisplay=true\n")
        defaults = "\n".join(f"x-scheme-handler/{s}=kelu-test-recorder.desktop" for s in self.SCHEMES)
        config = Path(os.environ["XDG_CONFIG_HOME"])
        config.mkdir(parents=True, exist_ok=True)
        (config / "mimeapps.list").write_text(f"[Default Applications]\n{defaults}\n")
        run("update-desktop-database", str(applications))

    def opened(self) -> list[str]:
        return [line for line in self.log.read_text().splitlines() if line]

    def wait_opened(self, uri: str, timeout: float = 10.0) -> None:
        wait_until(lambda: uri in self.opened(), timeout, what=f"{uri} opened; got {self.opened()}")


class Recorder:
    """A D-Bus test double from recorders.py, running for the rest of the test."""

    def __init__(self, kind: str, folder: Path):
        self.log = folder / f"{kind}.jsonl"
        self.log.write_text("")
        self.process = subprocess.Popen(["/usr/bin/python3", str(HERE / "recorders.py"), kind,
                                         str(self.log)], stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError(f"the {kind} recorder did not start")

    def entries(self) -> list:
        import json
        return [json.loads(line) for line in self.log.read_text().splitlines() if line]

    def wait_entries(self, count: int, timeout: float = 10.0) -> list:
        return wait_until(lambda: len(self.entries()) >= count and self.entries(), timeout,
                          what=f"{count} recorded call(s); got {self.entries()}")

    def stop(self) -> None:
        self.process.kill()
        self.process.wait()


class Dunst:
    """The session's notification server, driven through its own control program."""

    @staticmethod
    def displayed() -> int:
        out = run("dunstctl", "count", "displayed").strip()
        return int(out) if out.isdigit() else 0

    @staticmethod
    def wait_displayed(count: int, timeout: float = 10.0) -> None:
        wait_until(lambda: Dunst.displayed() == count, timeout,
                   what=f"{count} banner(s) displayed; got {Dunst.displayed()}")

    @staticmethod
    def click_top() -> None:
        run("dunstctl", "action", "0", check=True)

    @staticmethod
    def close_all() -> None:
        run("dunstctl", "close-all")


class Program:
    """One run of the program under test."""

    def __init__(self, origin: str, trust: Path, extra_env: Optional[dict] = None,
                 args: tuple[str, ...] = (), program: Optional[Path] = None):
        self.log_path = SESSION / f"kelu-{time.monotonic_ns()}.log"
        env = dict(os.environ)
        env.update({
            "KELU_DEV_SERVICE_ORIGIN": origin,
            "KELU_DEV_TRUST": str(trust),
            "KELU_DEV_MOCK_CAPTURE": "1",
        })
        env.update(extra_env or {})
        self.env = env
        self._log = open(self.log_path, "w")
        self.program = program or PROGRAM
        self.process = subprocess.Popen([str(self.program), *args], env=env, stdout=self._log,
                                        stderr=subprocess.STDOUT)

    @property
    def output(self) -> str:
        if not self._log.closed:
            self._log.flush()
        return self.log_path.read_text(errors="replace")

    def windows(self) -> list[Window]:
        ids = run("xdotool", "search", "--classname", IDENTIFIER).split()
        return [Window(i) for i in ids if Window(i).role]

    def window(self, role: str = "main", timeout: float = 20.0) -> Window:
        return wait_until(lambda: next((w for w in self.windows() if w.role == role), None),
                          timeout, what=f"window {role}")

    def descendants(self, name: Optional[str] = None) -> list[int]:
        """PIDs of the program's own descendant processes, optionally only those whose command
        name (as the kernel keeps it, at most 15 characters) is name."""
        parents: dict[int, int] = {}
        names: dict[int, str] = {}
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                stat = (entry / "stat").read_text()
            except OSError:
                continue
            # The command name is in parentheses and may itself contain blanks or parentheses.
            pid = int(entry.name)
            names[pid] = stat[stat.index("(") + 1:stat.rindex(")")]
            parents[pid] = int(stat[stat.rindex(")") + 2:].split()[1])
        found, frontier = [], [self.process.pid]
        while frontier:
            parent = frontier.pop()
            children = [pid for pid, ppid in parents.items() if ppid == parent]
            frontier.extend(children)
            found.extend(pid for pid in children if name is None or names[pid] == name)
        return found

    def web_processes(self) -> list[int]:
        return self.descendants("WebKitWebProces")

    def launch_again(self, *args: str, timeout: float = 15.0) -> int:
        """Launches the program a second time, as a person would; returns its exit status."""
        return subprocess.run([str(self.program), *args], env=self.env, timeout=timeout,
                              capture_output=True).returncode

    def quit(self, timeout: float = 15.0) -> int:
        """Asks the program to end (SIGTERM, as a session logout does) and waits for it."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        finally:
            self._log.close()

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._log.close()


REPORT_SCRIPT = """<script>
function report(data) {
  return fetch('/__report', {method: 'POST', body: JSON.stringify(data)});
}
</script>"""


def page(body: str, title: str = "KELU test", head: str = "") -> Response:
    """An HTML page with the report() helper: report(obj) posts obj to the test server."""
    return Response(200, f"<!doctype html><html><head><meta charset='utf-8'><title>{title}</title>"
                         f"{REPORT_SCRIPT}{head}</head><body>{body}</body></html>")


class KeluTestCase(unittest.TestCase):
    """A site on https://127.0.0.1:<port> with /manifest.webmanifest, and helpers to start KELU."""

    def setUp(self) -> None:
        self.folder = Path(os.environ.get("KELU_SESSION_DIR", "/tmp")) / self.id().rsplit(".", 1)[-1]
        self.folder.mkdir(parents=True, exist_ok=True)
        self.ca = TestCA(SESSION / "ca")
        self.site = self.make_site("127.0.0.1")
        self.handler = DefaultHandler(self.folder)
        self.programs: list[Program] = []
        self.identifier = IDENTIFIER
        Dunst.close_all()

    def make_site(self, host: str, port: int = 0, hostname: Optional[str] = None,
                  start: bool = True, tls: bool = True) -> Site:
        site = Site(self.ca, host=host, port=port, hostname=hostname, tls=tls)
        site.route("/manifest.webmanifest",
                   lambda r: Response(200, '{"name":"KELU"}', "application/manifest+json"))
        if start:
            site.start()
            self.addCleanup(site.stop)
        return site

    def recorder(self, kind: str) -> Recorder:
        recorder = Recorder(kind, self.folder)
        self.addCleanup(recorder.stop)
        return recorder

    def start_program(self, origin: Optional[str] = None, **kwargs) -> Program:
        program = Program(origin or self.site.origin, self.ca.trust, **kwargs)
        self.programs.append(program)
        self.addCleanup(program.kill)
        return program

    def tearDown(self) -> None:
        if not self._outcome.success or os.environ.get("KELU_E2E_VERBOSE"):
            for program in self.programs:
                sys.stderr.write(f"--- program output ({program.log_path})\n{program.output}\n")


def main() -> None:
    if not PROGRAM.exists():
        sys.exit(f"{PROGRAM} is missing: build with -DKELU_DEVELOPMENT=ON")
    if shutil.which("xdotool") is None:
        sys.exit("xdotool is missing: run scripts/install-deps")
    unittest.main(verbosity=2)
