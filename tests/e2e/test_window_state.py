"""The main window's geometry and state survive a restart."""

import os
import time
from pathlib import Path

from harness import KeluTestCase, main, page, run, wait_until
from test_windows import frame_position


class WindowState(KeluTestCase):
    def setUp(self):
        super().setUp()
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        state = Path(os.environ["XDG_CONFIG_HOME"]) / self.identifier / "window-state.json"
        if state.exists():
            state.unlink()

    def run_once(self, change):
        """Starts KELU, lets change() act on its main window, quits, and starts it again."""
        program = self.start_program()
        window = program.window("main")
        wait_until(lambda: window.mapped, what="main window shown")
        change(window)
        time.sleep(0.5)
        self.assertEqual(program.quit(), 0)
        again = self.start_program()
        restored = again.window("main")
        wait_until(lambda: restored.mapped, what="main window shown after restart")
        time.sleep(0.5)
        return restored

    def test_first_start_opens_at_the_default_size(self):
        window = self.start_program().window("main")
        wait_until(lambda: window.mapped, what="main window shown")
        self.assertEqual(window.geometry()[2:], (1280, 840))

    def test_size_and_position_survive(self):
        def change(window):
            run("xdotool", "windowsize", "--sync", window.id, "1000", "700")
            run("xdotool", "windowmove", "--sync", window.id, "200", "150")
            time.sleep(0.3)
            self.before = (frame_position(window), window.geometry()[2:])
        restored = self.run_once(change)
        self.assertEqual((frame_position(restored), restored.geometry()[2:]), self.before)

    def test_maximized_survives_with_its_normal_size(self):
        def change(window):
            run("xdotool", "windowsize", "--sync", window.id, "1000", "700")
            time.sleep(0.5)  # as a person would: the toolkit merges back-to-back resizes
            run("wmctrl", "-i", "-r", window.id, "-b", "add,maximized_vert,maximized_horz")
            wait_until(lambda: "MAXIMIZED_HORZ" in window.state(), what="maximized")
        restored = self.run_once(change)
        wait_until(lambda: {"MAXIMIZED_HORZ", "MAXIMIZED_VERT"} <= restored.state(),
                   what="maximized again")
        run("wmctrl", "-i", "-r", restored.id, "-b", "remove,maximized_vert,maximized_horz")
        wait_until(lambda: restored.geometry()[2:] == (1000, 700), what="the normal size back")

    def test_full_screen_survives(self):
        def change(window):
            run("wmctrl", "-i", "-r", window.id, "-b", "add,fullscreen")
            wait_until(lambda: "FULLSCREEN" in window.state(), what="full screen")
        restored = self.run_once(change)
        wait_until(lambda: "FULLSCREEN" in restored.state(), what="full screen again")

    def test_a_window_hidden_at_quit_comes_back_shown(self):
        def change(window):
            window.close()
            wait_until(lambda: not window.mapped, what="hidden")
        restored = self.run_once(change)
        self.assertTrue(restored.mapped)


if __name__ == "__main__":
    main()
