#!/usr/bin/python3
"""The desktop entry as data/desktop_entry.cmake writes it for a program path: the entry is valid,
and launching it runs exactly that program, whatever characters its path holds.

    desktop_entry_test.py <configured template> <desktop-file-validate>
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
SCRIPT = ROOT / "data" / "desktop_entry.cmake"
TEMPLATE = Path(sys.argv[1]) if len(sys.argv) > 1 else None
VALIDATE = sys.argv[2] if len(sys.argv) > 2 else "desktop-file-validate"
CMAKE = shutil.which("cmake") or "cmake"

# Folders (inside a temporary one) that the program is put in; the last ones need quoting and
# escaping in Exec=. (GLib finds no program whose path holds a %, however it is written.)
FOLDERS = {
    "plain": "usr/local/bin",
    "blank": "KELU apps/bin",
    "reserved characters": "it's \"quoted\" $HOME `x` back\\slash/bin",
}


class DesktopEntry(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = Path(folder.name)

    def write_entry(self, program: Path) -> Path:
        entry = self.folder / "kelu.desktop"
        subprocess.run([CMAKE, f"-DKELU_DESKTOP_TEMPLATE={TEMPLATE}",
                        f"-DKELU_DESKTOP_PROGRAM={program}", f"-DKELU_DESKTOP_OUTPUT={entry}",
                        "-P", str(SCRIPT)], check=True)
        return entry

    def test_launching_the_entry_runs_the_named_program(self):
        for name, relative in FOLDERS.items():
            with self.subTest(folder=name):
                program = self.folder / relative / "kelu"
                program.parent.mkdir(parents=True)
                record = self.folder / f"{len(os.listdir(self.folder))}.started"
                # Writes the path it was started as, and its arguments.
                program.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '{record}'\n")
                program.chmod(0o755)

                entry = self.write_entry(program)
                validation = subprocess.run([VALIDATE, str(entry)], capture_output=True, text=True)
                self.assertEqual(validation.returncode, 0, validation.stdout + validation.stderr)

                info = Gio.DesktopAppInfo.new_from_filename(str(entry))
                self.assertIsNotNone(info, entry.read_text())
                self.assertTrue(info.launch_uris(["kelu://open/1"], None))
                deadline = time.monotonic() + 10
                while not record.exists() and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual(record.read_text().splitlines(), [str(program), "kelu://open/1"])


if __name__ == "__main__":
    if TEMPLATE is None or not TEMPLATE.is_file():
        sys.exit("usage: desktop_entry_test.py <configured template> <desktop-file-validate>")
    unittest.main(argv=sys.argv[:1], verbosity=2)
