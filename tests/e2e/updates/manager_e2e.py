"""End to end: the real update manager (through the updates_manager_client program, which records
notifications and the "Restart to Update" item instead of showing them) against a loopback HTTPS
update server with a test certificate authority and packages signed by the real minisign tool.

    manager_e2e.py <path of updates_manager_client>
"""

import os
import selectors
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

from https_site import Response, Site, TestCA  # noqa: E402
from update_server import MinisignKey, file_route, json_route, make_package, manifest, status_route  # noqa: E402
from updates_e2e import tree  # noqa: E402

CLIENT = None
BOUND = 120  # seconds: a client still running then hangs

UP_TO_DATE = {
    "en": ("kelu-update-check", "KELU", "You're on the latest version of KELU."),
    "it": ("kelu-update-check", "KELU", "Hai già l'ultima versione di KELU."),
}
FAILED = {
    "en": ("kelu-update-check", "KELU", "Couldn't check for updates."),
    "it": ("kelu-update-check", "KELU", "Non è stato possibile controllare gli aggiornamenti."),
}
READY = {
    "en": ("kelu-update-ready", "Update ready", "Click to restart KELU on the new version."),
    "it": ("kelu-update-ready", "Aggiornamento pronto", "Clicca per riavviare KELU con la nuova versione."),
}
ENABLED = "restart-item enabled"


def events(stdout: str) -> list:
    """The client's lines: notifications as (id, title, body), everything else as text."""
    result = []
    for line in stdout.splitlines():
        if line.startswith("notify\t"):
            result.append(tuple(line.split("\t")[1:]))
        else:
            result.append(line)
    return result


class Gate:
    """A route that answers 204 after the test opens the gate, plus `delay` seconds; it records
    when each request arrived."""

    def __init__(self, delay: float = 0.0):
        self.delay = delay
        self.opened = threading.Event()
        self.arrivals = []
        self.lock = threading.Lock()

    def __call__(self, request):
        with self.lock:
            self.arrivals.append(time.monotonic())
        self.opened.wait(BOUND)
        time.sleep(self.delay)
        return Response(204, b"", "text/plain")

    def wait_arrivals(self, count: int, bound: float = BOUND) -> list:
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.arrivals) >= count:
                    return list(self.arrivals)
            time.sleep(0.05)
        raise AssertionError(f"fewer than {count} requests after {bound} s: {self.arrivals}")


class Client:
    """The client as a running process whose output lines can be awaited one by one; ended by its
    own PID when the test is over."""

    def __init__(self, args, env):
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.process.stdout, selectors.EVENT_READ)

    def next_line(self, bound: float = BOUND) -> str:
        deadline = time.monotonic() + bound
        while time.monotonic() < deadline:
            if self.selector.select(timeout=deadline - time.monotonic()):
                line = self.process.stdout.readline()
                if not line:
                    raise AssertionError("the client ended: " + self.process.stderr.read())
                return line.rstrip("\n")
        raise AssertionError(f"no line from the client after {bound} s")

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)
        if not self.process.stdout.closed:
            self.selector.close()
            self.process.stdout.close()
            self.process.stderr.close()


class UpdateManagerEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="kelu-manager-e2e-"))
        cls.ca = TestCA(cls.root / "ca")
        cls.key = MinisignKey(cls.root / "keys")
        cls.site = Site(cls.ca).start()

        cls.source = cls.root / "source"
        (cls.source / "bin").mkdir(parents=True)
        (cls.source / "bin/kelu").write_bytes(b"#!/bin/sh\necho 0.2.0\n")
        (cls.source / "bin/kelu").chmod(0o755)
        (cls.source / "share").mkdir()
        (cls.source / "share/notes.txt").write_text("0.2.0\n")
        package = make_package(cls.source, cls.root / "kelu-0.2.0.tar.gz")
        signature = cls.key.sign(package, version="0.2.0")
        tampered = bytearray(package.read_bytes())
        tampered[len(tampered) // 2] ^= 0x20

        origin = cls.site.origin
        cls.site.route("/package.tar.gz", file_route(package))
        cls.site.route("/tampered.tar.gz", file_route(package, bytes(tampered)))
        cls.site.route("/latest.json", json_route(manifest("0.2.0", origin + "/package.tar.gz", signature)))
        cls.site.route("/tampered.json", json_route(manifest("0.2.0", origin + "/tampered.tar.gz", signature)))
        cls.site.route("/no-content.json", status_route(204))
        cls.site.route("/broken.json", status_route(500))

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.case = Path(tempfile.mkdtemp(prefix="case-", dir=self.root))
        self.bundle = self.case / "opt" / "kelu"
        (self.bundle / "bin").mkdir(parents=True)
        (self.bundle / "bin/kelu").write_bytes(b"#!/bin/sh\necho 0.1.0\n")
        self.installed = tree(self.bundle)
        self.temporary = self.case / "tmp"
        self.temporary.mkdir()

    def args(self, command, endpoint, *options):
        args = [CLIENT, command, *options]
        if endpoint is not None:
            args += ["--endpoint", self.site.origin + endpoint]
        return args + ["--pubkey", self.key.pubkey_base64, "--current", "0.1.0",
                       "--ca", str(self.ca.trust), "--bundle", str(self.bundle)]

    def env(self, language="en"):
        return dict(os.environ, TMPDIR=str(self.temporary), LANGUAGE=language)

    def run_client(self, command, endpoint, *options, language="en"):
        result = subprocess.run(self.args(command, endpoint, *options), capture_output=True,
                                text=True, timeout=BOUND, env=self.env(language))
        self.assertEqual(result.returncode, 0, result.stderr)
        return events(result.stdout)

    def start_client(self, command, endpoint, *options):
        client = Client(self.args(command, endpoint, *options), self.env())
        self.addCleanup(client.end)
        return client

    def gate(self, route, delay=0.0):
        gate = Gate(delay)
        self.site.route(route, gate)
        self.addCleanup(gate.opened.set)
        return gate

    def assert_installed(self):
        self.assertEqual(tree(self.bundle), tree(self.source))
        self.assertEqual(list(self.temporary.iterdir()), [])
        self.assertEqual([p.name for p in self.bundle.parent.iterdir()], ["kelu"])

    def assert_untouched(self):
        self.assertEqual(tree(self.bundle), self.installed)
        self.assertEqual(list(self.temporary.iterdir()), [])
        self.assertEqual([p.name for p in self.bundle.parent.iterdir()], ["kelu"])

    def test_a_check_tells_what_its_flag_allows(self):
        # (name, endpoint, interactive, language, events before "done", installs)
        cases = (
            ("up to date", "/no-content.json", True, "en", [UP_TO_DATE["en"]], False),
            ("up to date, background", "/no-content.json", False, "en", [], False),
            ("server error", "/broken.json", True, "en", [FAILED["en"]], False),
            ("server error, background", "/broken.json", False, "en", [], False),
            ("no endpoint", None, True, "en", [FAILED["en"]], False),
            ("no endpoint, background", None, False, "en", [], False),
            ("tampered package", "/tampered.json", True, "en", [FAILED["en"]], False),
            ("tampered package, background", "/tampered.json", False, "en", [], False),
            ("update", "/latest.json", True, "en", [ENABLED, READY["en"]], True),
            ("update, background", "/latest.json", False, "en", [ENABLED, READY["en"]], True),
            ("up to date, Italian", "/no-content.json", True, "it", [UP_TO_DATE["it"]], False),
            ("server error, Italian", "/broken.json", True, "it", [FAILED["it"]], False),
            ("update, Italian", "/latest.json", False, "it", [ENABLED, READY["it"]], True),
        )
        for name, endpoint, interactive, language, expected, installs in cases:
            with self.subTest(name):
                self.setUp()
                flag = ("--interactive",) if interactive else ()
                self.assertEqual(self.run_client("check", endpoint, *flag, language=language),
                                 expected + ["done"])
                self.assert_installed() if installs else self.assert_untouched()

    def test_an_installed_update_is_installed_again_by_the_next_check(self):
        # Nothing is remembered: the running version is still the old one.
        for _ in range(2):
            self.assertEqual(self.run_client("check", "/latest.json", "--interactive"),
                             [ENABLED, READY["en"], "done"])
            self.assert_installed()

    def test_a_menu_check_returns_before_it_has_ended(self):
        gate = self.gate("/gated.json")
        client = self.start_client("menu", "/gated.json", "--interactive", "--interval", "3600")
        # The update thread's silent check and the menu's check both wait at the gate.
        self.assertEqual(client.next_line(), "returned")
        gate.wait_arrivals(2)
        gate.opened.set()
        self.assertEqual(events(client.next_line()), [UP_TO_DATE["en"]])
        self.assertEqual(client.next_line(), "done")

    def test_concurrent_checks_each_install_and_leave_one_bundle(self):
        # The update thread's check and two menu checks all find the update; the bundle's lock
        # lets one installation at a time replace it.
        result = self.run_client("menu", "/latest.json", "--interactive", "--checks", "2",
                                 "--wait", "3", "--interval", "3600")
        self.assertEqual(result[0], "returned")
        self.assertEqual(result[-1], "done")
        self.assertEqual(sorted(map(str, result[1:-1])),
                         sorted(map(str, [ENABLED, READY["en"]] * 3)))
        self.assert_installed()

    def test_the_update_thread_checks_at_once_then_after_each_interval(self):
        interval, delay = 5, 1.0
        gate = self.gate("/scheduled.json", delay)
        launched = time.monotonic()
        client = self.start_client("start", "/scheduled.json", "--interval", str(interval))
        # start returns while its first check still waits for the server.
        self.assertEqual(client.next_line(), "started")
        first = gate.wait_arrivals(1)[0]
        self.assertLess(first - launched, interval, "the first check waited for an interval")
        gate.opened.set()
        arrivals = gate.wait_arrivals(3, bound=BOUND + 2 * (interval + delay))
        # From the end of one check (its answer took `delay`) to the start of the next.
        for earlier, later in zip(arrivals, arrivals[1:3]):
            self.assertGreaterEqual(later - earlier, delay + interval)


if __name__ == "__main__":
    CLIENT = sys.argv.pop(1)
    unittest.main(verbosity=2)
