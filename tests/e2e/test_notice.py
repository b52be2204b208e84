"""The notice about blocked notifications, in a session where no notification server can start
(so notifications count as turned off): shown once per version, about 4 seconds after start, with
the marker written first."""

import os
import time
from pathlib import Path

from harness import KeluTestCase, main, page, wait_until

VERSION = b"0.1.0"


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
        fake_bin = self.folder / "bin"
        fake_bin.mkdir(exist_ok=True)
        settings = fake_bin / "gnome-control-center"
        settings.write_text(f"#!/bin/sh\necho \"$@\" >> '{self.settings_log}'\n")
        settings.chmod(0o755)
        self.env = {"PATH": f"{fake_bin}:{os.environ['PATH']}"}

    def notice(self, program, timeout=15.0):
        return program.window("notifications-notice", timeout=timeout)

    def test_shown_after_start_with_the_marker_written_and_main_window_brought_forward(self):
        started = time.monotonic()
        program = self.start_program(extra_env=self.env)
        main_window = program.window("main")
        main_window.close()
        wait_until(lambda: not main_window.mapped, what="main window hidden")
        dialog = self.notice(program)
        self.assertGreaterEqual(time.monotonic() - started, 3.5, "the notice waits about 4 s")
        self.assertTrue(dialog.mapped)
        self.assertEqual(self.marker.read_bytes(), VERSION)
        wait_until(lambda: main_window.mapped, what="main window brought forward")
        dialog.key("Escape")  # dismissed: nothing more happens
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

    def test_open_settings_opens_the_desktops_notification_settings(self):
        program = self.start_program(extra_env=self.env)
        dialog = self.notice(program)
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
