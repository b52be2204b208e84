"""The notice about blocked notifications, in a session where the bus starts no notification server
(so notifications count as turned off unless a case starts one): shown once per version, about 4
seconds after start, with the marker written first, over the main window. Its remedy fits the desktop: without a notification
server it says that none runs and offers nothing to open; with a server that the desktop's settings
deny, "Open Settings" is there only when a settings program is installed.

The test reads the notice as a screen reader would, through the accessibility bus it starts."""

import os
import re
import subprocess
import time
from pathlib import Path

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from harness import KeluTestCase, Window, main, page, run, wait_until  # noqa: E402

VERSION = b"0.1.0"
TITLE = "KELU notifications are turned off"
OFF_MESSAGE = ("Without notifications you won't see messages and calls while KELU is in the "
               "background. You can turn them back on in Settings.")
NO_SERVER_MESSAGE = ("Without notifications you won't see messages and calls while KELU is in the "
                     "background. This desktop has no notification service, so KELU cannot show "
                     "notifications here.")
AT_SPI_BUS = "/usr/libexec/at-spi-bus-launcher"
NOTIFICATION_SERVER = "org.freedesktop.Notifications"


def name_has_owner(name: str) -> bool:
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "NameHasOwner", GLib.Variant("(s)", (name,)), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
    return reply.unpack()[0]


def transient_for(window: Window) -> int | None:
    match = re.search(r"window id # (0x[0-9a-f]+)", run("xprop", "-id", window.id,
                                                         "WM_TRANSIENT_FOR"))
    return int(match.group(1), 16) if match else None


def notice_contents(pid: int) -> dict | None:
    """The texts and buttons of the program's notice, as its accessible objects give them."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_process_id() != pid:
            continue
        for j in range(app.get_child_count()):
            dialog = app.get_child_at_index(j)
            if dialog is not None and dialog.get_role() == Atspi.Role.ALERT:
                contents = {"texts": [], "buttons": []}
                collect(dialog, contents)
                return contents
    return None


def collect(node, contents: dict) -> None:
    role = node.get_role()
    if role == Atspi.Role.LABEL:
        contents["texts"].append(node.get_name())
    elif role == Atspi.Role.PUSH_BUTTON:
        contents["buttons"].append(node.get_name())
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            collect(child, contents)


class Notice(KeluTestCase):
    def setUp(self):
        super().setUp()
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        self.marker = (Path(os.environ["XDG_CONFIG_HOME"]) / self.identifier /
                       "notifications-blocked-noticed")
        if self.marker.exists():
            self.marker.unlink()
        # A stand-in for the desktop's notification settings that writes down how it was opened.
        self.settings_log = self.folder / "settings-opened.txt"
        self.fake_bin = self.folder / "bin"
        self.fake_bin.mkdir(exist_ok=True)
        settings = self.fake_bin / "gnome-control-center"
        settings.write_text(f"#!/bin/sh\necho \"$@\" >> '{self.settings_log}'\n")
        settings.chmod(0o755)
        self.env = {"PATH": f"{self.fake_bin}:{os.environ['PATH']}", "NO_AT_BRIDGE": "0"}

    @classmethod
    def setUpClass(cls):
        # The session's bus starts nothing by itself here, so the accessibility bus is started by
        # hand, once: the test's own accessibility client keeps its first connection to it.
        cls.accessibility = subprocess.Popen([AT_SPI_BUS, "--launch-immediately"],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: name_has_owner("org.a11y.Bus"), what="the accessibility bus")
        except TimeoutError:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.accessibility.terminate()
        cls.accessibility.wait(10)

    def start_notification_server(self):
        server = subprocess.Popen(["dunst"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            server.terminate()
            server.wait(10)
        self.addCleanup(stop)
        wait_until(lambda: name_has_owner(NOTIFICATION_SERVER), what="the notification server")

    def deny_in_desktop_settings(self):
        """GNOME's per-application switch turned off for KELU, in the session's settings file."""
        keyfile = Path(os.environ["XDG_CONFIG_HOME"]) / "glib-2.0" / "settings" / "keyfile"
        keyfile.parent.mkdir(parents=True, exist_ok=True)
        group = self.identifier.replace(".", "-").lower()
        keyfile.write_text(
            f"[org/gnome/desktop/notifications/application/{group}]\nenable=false\n")
        self.addCleanup(keyfile.unlink)

    def notice(self, program, timeout=15.0):
        return program.window("notifications-notice", timeout=timeout)

    def contents(self, program) -> dict:
        def read():
            try:
                found = notice_contents(program.process.pid)
            except GLib.Error:  # an object that went away while it was read
                return None
            return found if found and found["buttons"] else None
        return wait_until(read, what="the notice's accessible texts")

    def test_without_a_server_says_so_over_the_main_window_once_per_version(self):
        self.assertFalse(name_has_owner(NOTIFICATION_SERVER))
        started = time.monotonic()
        # A settings program is installed, but no setting can help without a server.
        program = self.start_program(extra_env=self.env)
        main_window = program.window("main")
        main_window.close()
        wait_until(lambda: not main_window.mapped, what="main window hidden")
        dialog = self.notice(program)
        self.assertGreaterEqual(time.monotonic() - started, 3.5, "the notice waits about 4 s")
        self.assertTrue(dialog.mapped)
        self.assertEqual(self.marker.read_bytes(), VERSION)
        wait_until(lambda: main_window.mapped, what="main window brought forward")
        self.assertEqual(transient_for(dialog), int(main_window.id))
        self.assertEqual(self.contents(program),
                         {"texts": [TITLE, NO_SERVER_MESSAGE], "buttons": ["Not Now"]})
        dialog.key("Return")  # the default, and only, button: Not Now
        wait_until(lambda: all(w.role != "notifications-notice" for w in program.windows()),
                   what="notice closed")
        time.sleep(0.5)
        self.assertFalse(self.settings_log.exists())
        self.assertEqual(program.quit(), 0)

        again = self.start_program(extra_env=self.env)
        again.window("main")
        time.sleep(7)
        self.assertFalse(any(w.role == "notifications-notice" for w in again.windows()),
                         "shown once per version")

    def test_denied_without_a_settings_program_offers_no_settings(self):
        self.start_notification_server()
        self.deny_in_desktop_settings()
        # Only this folder on the PATH, so that no settings program of the machine is found.
        bare_bin = self.folder / "bare-bin"
        bare_bin.mkdir(exist_ok=True)
        program = self.start_program(extra_env={**self.env, "PATH": str(bare_bin)})
        dialog = self.notice(program)
        self.assertEqual(self.contents(program),
                         {"texts": [TITLE, OFF_MESSAGE], "buttons": ["Not Now"]})
        dialog.key("Escape")  # dismissed: nothing more happens
        wait_until(lambda: all(w.role != "notifications-notice" for w in program.windows()),
                   what="notice closed")

    def test_denied_with_a_settings_program_opens_it(self):
        self.start_notification_server()
        self.deny_in_desktop_settings()
        program = self.start_program(extra_env=self.env)
        dialog = self.notice(program)
        self.assertEqual(self.contents(program),
                         {"texts": [TITLE, OFF_MESSAGE], "buttons": ["Not Now", "Open Settings"]})
        self.assertEqual(transient_for(dialog), int(program.window("main").id))
        dialog.key("Return")  # the default button: Open Settings
        wait_until(lambda: self.settings_log.exists(), what="notification settings opened")
        self.assertEqual(self.settings_log.read_text().split(), ["notifications"])

    def test_a_stale_marker_does_not_count(self):
        for content in (b"0.1.0\n", b"0.0.9", b""):
            with self.subTest(marker=content):
                self.marker.parent.mkdir(parents=True, exist_ok=True)
                self.marker.write_bytes(content)
                program = self.start_program(extra_env=self.env)
                self.notice(program)
                self.assertEqual(self.marker.read_bytes(), VERSION)
                program.quit()


if __name__ == "__main__":
    main()
