"""The program's bundle as the desktop sees it: the window icon comes from the bundle's own icon
files, also when the desktop's data path does not have them (the build tree, or an installation
anywhere), and an installation into any prefix has a desktop entry that starts its own program."""

import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from harness import BUILD_DIR, IDENTIFIER, KeluTestCase, Window, main, run, wait_until  # noqa: E402


def window_icons(window: Window) -> dict[int, list[int]]:
    """The window's _NET_WM_ICON images by size: ARGB pixels, row by row."""
    out = run("xprop", "-len", "16777216", "-id", window.id, "-f", "_NET_WM_ICON", "32c", "=$0+",
              "_NET_WM_ICON")
    if "=" not in out:
        return {}
    values = [int(v) for v in out.split("=", 1)[1].split(",")]
    icons, at = {}, 0
    while at + 2 <= len(values):
        width, height = values[at], values[at + 1]
        icons[width] = values[at + 2:at + 2 + width * height]
        at += 2 + width * height
    return icons


def file_pixels(png: Path) -> list[int]:
    """A PNG's pixels as _NET_WM_ICON carries them: ARGB, not premultiplied."""
    image = GdkPixbuf.Pixbuf.new_from_file(str(png))
    data, stride, channels = image.get_pixels(), image.get_rowstride(), image.get_n_channels()
    pixels = []
    for y in range(image.get_height()):
        for x in range(image.get_width()):
            at = y * stride + x * channels
            alpha = data[at + 3] if channels == 4 else 255
            pixels.append(alpha << 24 | data[at] << 16 | data[at + 1] << 8 | data[at + 2])
    return pixels


class Bundle(KeluTestCase):
    def setUp(self):
        super().setUp()
        # A data path with what the toolkit and the web engine need, but no icons at all.
        self.data_without_icons = self.folder / "data-without-icons"
        self.data_without_icons.mkdir(exist_ok=True)
        for needed in ("glib-2.0", "mime"):
            link = self.data_without_icons / needed
            if not link.exists():
                link.symlink_to(Path("/usr/share") / needed)
        self.env = {"XDG_DATA_DIRS": str(self.data_without_icons)}

    def assert_icons_from(self, window: Window, prefix: Path):
        hicolor = prefix / "share" / "icons" / "hicolor"
        icons = wait_until(lambda: window_icons(window), what="a window icon")
        self.assertIn(32, list(icons), "the default window icon is 32 px")
        for size, pixels in icons.items():
            with self.subTest(size=size):
                png = hicolor / f"{size}x{size}" / "apps" / f"{IDENTIFIER}.png"
                self.assertTrue(png.is_file(), f"an icon of {size} px that the bundle lacks")
                self.assertTrue(pixels == file_pixels(png), f"the {size} px icon is not {png}")

    def test_window_icon_comes_from_the_build_trees_files(self):
        window = self.start_program(extra_env=self.env).window("main")
        self.assert_icons_from(window, BUILD_DIR)

    def test_installed_desktop_entry_starts_the_installed_program(self):
        prefix = self.folder / "KELU bundle"
        shutil.rmtree(prefix, ignore_errors=True)
        subprocess.run([shutil.which("cmake") or "cmake", "--install", str(BUILD_DIR),
                        "--prefix", str(prefix)], check=True, capture_output=True)
        program = prefix / "bin" / "kelu"
        entry = prefix / "share" / "applications" / f"{IDENTIFIER}.desktop"
        validation = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                                    text=True)
        self.assertEqual(validation.returncode, 0, validation.stdout)

        subprocess.run(["gio", "launch", str(entry)], env={**os.environ, **self.env}, check=True,
                       timeout=30)

        def installed_main_window():
            for found in run("xdotool", "search", "--classname", IDENTIFIER).split():
                window = Window(found)
                match = re.search(r"= (\d+)", run("xprop", "-id", found, "_NET_WM_PID"))
                if window.role == "main" and match:
                    return window, int(match.group(1))
            return None
        window, pid = wait_until(installed_main_window, what="the installed program's window")
        self.addCleanup(self.end, pid)
        self.assertEqual(Path(f"/proc/{pid}/exe").resolve(), program.resolve())
        self.assert_icons_from(window, prefix)

    @staticmethod
    def end(pid: int):
        """Ends a program this test started through the desktop (not its child) and waits."""
        def ended():
            try:
                stat = Path(f"/proc/{pid}/stat").read_text()
            except FileNotFoundError:
                return True
            return stat[stat.rindex(")") + 2] == "Z"  # ended, not yet reaped by its new parent
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            wait_until(ended, timeout=15, what=f"process {pid} ended")
        except TimeoutError:
            os.kill(pid, signal.SIGKILL)


if __name__ == "__main__":
    main()
