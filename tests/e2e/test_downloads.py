"""Downloads from the site's pages: each lands in the person's Downloads folder (the one the
session's user-dirs.dirs names) under a name of its own, one banner announces each download that
completed, and a click on it shows the file in the file manager. A download that fails or is
cancelled shows nothing and leaves nothing under its name, and no name a server suggests leads
outside the folder."""

import os
import threading
import time
from pathlib import Path
from typing import Optional
from urllib.parse import unquote, urlsplit

from harness import Dunst, KeluTestCase, main, page, wait_until
from https_site import Response

# Every byte value, over several of the engine's reads.
DATA = bytes(range(256)) * 4096
TITLE = "Download complete"
BODY = "Click to show it in the file manager."

# A full-window button: each click (a person's gesture) runs the page's next step.
STEPS = """
<style>html,body{margin:0;height:100%}#go{width:100vw;height:100vh;font-size:40px}</style>
<button id=go>next</button>
<script>
let step = 0;
document.getElementById('go').onclick = () => { const s = window.steps[step++]; if (s) s(); };
function download(path) {
  const link = document.createElement('a');
  link.href = path;
  link.download = '';
  document.body.append(link);
  link.click();
  link.remove();
}
</script>"""


def shown_files(uris: list[str]) -> list[Path]:
    """The files that file: URIs name (whether or not they escape characters such as "(")."""
    return [Path(unquote(urlsplit(uri).path)) if uri.startswith("file://") else uri
            for uri in uris]


def attachment(name: str, body: bytes = DATA) -> Response:
    return Response(200, body, "application/octet-stream",
                    {"Content-Disposition": f'attachment; filename="{name}"'})


def held(name: str, gate: threading.Event, sent: int = 64 * 1024, length: int = len(DATA),
         headers: Optional[dict] = None) -> Response:
    """An attachment whose first part comes at once and whose rest (up to length bytes, while the
    announced size stays len(DATA)) waits for the gate."""
    def parts():
        yield DATA[:sent]
        gate.wait(30)
        yield DATA[sent:length]
    return Response(200, content_type="application/octet-stream", parts=parts(), headers={
        "Content-Disposition": f'attachment; filename="{name}"',
        "Content-Length": str(len(DATA)), **(headers or {})})


class DownloadsCase(KeluTestCase):
    """A Downloads folder of the test's own, named as the desktop names it, and a record of the
    banners posted to the notification server (which shows banners with equal texts as one)."""

    def setUp(self) -> None:
        super().setUp()
        self.downloads = self.folder / "Downloads"
        self.downloads.mkdir()
        config = Path(os.environ["XDG_CONFIG_HOME"])
        (config / "user-dirs.dirs").write_text(f'XDG_DOWNLOAD_DIR="{self.downloads}"\n')
        self.posted = self.recorder("notifications")

    def banners(self) -> list[tuple[str, str]]:
        """Title and body of each banner posted so far."""
        return [(summary, body) for _app, _replaces, summary, body in self.posted.entries()]

    def wait_banners(self, count: int) -> list[tuple[str, str]]:
        wait_until(lambda: len(self.banners()) >= count, what=f"{count} banner(s); got "
                   f"{self.banners()}")
        return self.banners()

    def names(self) -> set[str]:
        return {entry.name for entry in self.downloads.iterdir()}

    def wait_saved(self, name: str, content: bytes = DATA) -> None:
        """Waits until the file holds the content and the engine's working files are gone."""
        path = self.downloads / name
        wait_until(lambda: path.is_file() and path.read_bytes() == content and
                   not any(n.endswith(".wkdownload") for n in self.names()),
                   what=f"{name} saved; the folder holds {sorted(self.names())}")

    def start_on_steps(self, *steps: str, **kwargs):
        """Starts the program on a page whose clicks run the steps, one per click."""
        self.site.route("/workspace", lambda r: page(STEPS + f"""<script>
            window.steps = [{", ".join(steps)}];
            report({{kind: 'loaded'}});</script>"""))
        program = self.start_program(**kwargs)
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        return program


class Saving(DownloadsCase):
    def test_a_download_from_the_main_window_is_saved_and_announced_once(self):
        self.site.route("/files/report.pdf", lambda r: attachment("report.pdf"))
        program = self.start_on_steps("() => download('/files/report.pdf')")
        program.window("main").click()
        self.wait_saved("report.pdf")
        Dunst.wait_displayed(1)
        self.assertEqual(self.names(), {"report.pdf"})
        self.assertEqual(self.wait_banners(1), [(TITLE, BODY)])

    def test_a_download_from_a_popup_is_saved_and_announced_the_same_way(self):
        self.site.route("/files/minutes.txt", lambda r: attachment("minutes.txt"))
        self.site.route("/popup", lambda r: page(STEPS + """<script>
            download('/files/minutes.txt');
            report({kind: 'popup'});</script>""", title="Popup"))
        program = self.start_on_steps("() => window.open('/popup')")
        program.window("main").click()
        self.site.wait_report(lambda r: r["kind"] == "popup")
        program.window("popup-0")
        self.wait_saved("minutes.txt")
        Dunst.wait_displayed(1)
        self.assertEqual(self.names(), {"minutes.txt"})
        self.assertEqual(self.wait_banners(1), [(TITLE, BODY)])

    def test_a_taken_name_gets_the_next_number_and_a_planted_link_is_passed_over(self):
        self.site.route("/files/notes.tar.gz", lambda r: attachment("notes.tar.gz"))
        program = self.start_on_steps(*["() => download('/files/notes.tar.gz')"] * 3)
        main_window = program.window("main")
        main_window.click()
        self.wait_saved("notes.tar.gz")
        main_window.click()
        self.wait_saved("notes (1).tar.gz")
        # Someone else's link under the next name: taken, and never written through.
        outside = self.folder / "outside"
        outside.write_bytes(b"keep me")
        (self.downloads / "notes (2).tar.gz").symlink_to(outside)
        main_window.click()
        self.wait_saved("notes (3).tar.gz")
        self.assertEqual(self.names(), {"notes.tar.gz", "notes (1).tar.gz", "notes (2).tar.gz",
                                        "notes (3).tar.gz"})
        self.assertEqual((self.downloads / "notes.tar.gz").read_bytes(), DATA)
        self.assertEqual(outside.read_bytes(), b"keep me")
        self.assertTrue((self.downloads / "notes (2).tar.gz").is_symlink())
        self.assertEqual(self.wait_banners(3), [(TITLE, BODY)] * 3)


class Racing(DownloadsCase):
    def test_two_downloads_of_one_url_at_once_keep_both_files_under_one_banner(self):
        manager = self.recorder("file-manager")
        gate = threading.Event()
        self.addCleanup(gate.set)
        self.site.route("/files/shared.bin", lambda r: held("shared.bin", gate))
        program = self.start_on_steps(*["() => download('/files/shared.bin')"] * 2)
        main_window = program.window("main")
        # Both are under way, each with the name it reserved, before either can finish.
        main_window.click()
        wait_until(lambda: "shared.bin" in self.names(), what="the first download's name")
        main_window.click()
        wait_until(lambda: "shared (1).bin" in self.names(), what="the second download's name")
        gate.set()
        self.wait_saved("shared.bin")
        self.wait_saved("shared (1).bin")
        self.wait_banners(1)
        time.sleep(1)  # the second download's end has come too, and must post nothing
        self.assertEqual(self.banners(), [(TITLE, BODY)])
        # The banner names the destination of the download requested last.
        Dunst.wait_displayed(1)
        Dunst.click_top()
        method, uris, _ = manager.wait_entries(1)[0]
        self.assertEqual((method, shown_files(uris)),
                         ("ShowItems", [self.downloads / "shared (1).bin"]))
        self.assertEqual(self.names(), {"shared.bin", "shared (1).bin"})


class Failures(DownloadsCase):
    def test_a_download_cut_short_leaves_nothing_and_shows_nothing(self):
        # The engine fails the first itself; the second it would take for complete, since the
        # server said it would close the connection.
        cases = {"kept-alive.bin": {}, "closing.bin": {"Connection": "close"}}
        gates = {name: threading.Event() for name in cases}
        for name, headers in cases.items():
            self.addCleanup(gates[name].set)
            self.site.route(f"/files/{name}", lambda r, n=name, h=headers: held(
                n, gates[n], length=200 * 1024, headers=h))
        self.site.route("/files/after.bin", lambda r: attachment("after.bin"))
        program = self.start_on_steps(*[f"() => download('/files/{name}')" for name in cases],
                                      "() => download('/files/after.bin')")
        main_window = program.window("main")
        for name in cases:
            with self.subTest(name):
                main_window.click()
                wait_until(lambda: name in self.names(), what=f"{name} reserved")
                gates[name].set()  # a little more comes, then the server closes too early
                wait_until(lambda: not self.names(),
                           what=f"an empty folder; it holds {sorted(self.names())}")
        # A download that completes afterwards is the only one announced.
        main_window.click()
        self.wait_saved("after.bin")
        self.assertEqual(self.wait_banners(1), [(TITLE, BODY)])
        self.assertEqual(self.names(), {"after.bin"})

    def test_a_download_with_no_usable_folder_is_cancelled_and_shows_nothing(self):
        self.downloads.rmdir()
        self.downloads.write_bytes(b"a file where the folder should be")
        self.site.route("/files/report.pdf", lambda r: attachment("report.pdf"))
        program = self.start_on_steps("() => download('/files/report.pdf')",
                                      extra_env={"KELU_DEV_TRACE": "downloads"})
        program.window("main").click()
        wait_until(lambda: "cannot open the folder" in program.output,
                   what="the download refused")
        time.sleep(1)  # a banner, if any, would have been posted by now
        self.assertEqual(self.banners(), [])
        self.assertEqual(self.downloads.read_bytes(), b"a file where the folder should be")


class HostileNames(DownloadsCase):
    def test_names_a_server_suggests_stay_inside_the_folder(self):
        passwd = Path("/etc/passwd").read_bytes()
        dispositions = {
            "/files/up": 'attachment; filename="../../x"',
            "/files/absolute": 'attachment; filename="/etc/passwd"',
            "/files/hidden": 'attachment; filename=".bashrc"',
            "/files/newline": "attachment; filename*=UTF-8''a%0Ab.txt",
            "/files/encoded": "attachment; filename*=UTF-8''..%2F..%2Fevil.sh",
        }
        for path, disposition in dispositions.items():
            self.site.route(path, lambda r, d=disposition: Response(
                200, DATA, "application/octet-stream", {"Content-Disposition": d}))
        program = self.start_on_steps(*[f"() => download('{path}')" for path in dispositions])
        main_window = program.window("main")
        for count in range(1, len(dispositions) + 1):
            main_window.click()
            wait_until(lambda: len(self.names()) == count and
                       not any(n.endswith(".wkdownload") for n in self.names()),
                       what=f"{count} file(s); the folder holds {sorted(self.names())}")
        for name in self.names():
            saved = self.downloads / name
            self.assertTrue(saved.is_file() and not saved.is_symlink(), name)
            self.assertEqual(saved.read_bytes(), DATA, name)
            self.assertFalse(name.startswith("."), f"{name!r} is hidden")
            self.assertFalse(any(ord(c) < 0x20 for c in name), f"{name!r} has a control character")
        self.assertTrue({"x", "passwd", "bashrc", "evil.sh"} <= self.names(), self.names())
        self.assertEqual(Path("/etc/passwd").read_bytes(), passwd)
        for outside in (self.folder / "x", self.folder.parent / "x", self.folder / "evil.sh",
                        self.folder.parent / "evil.sh", Path(os.environ["HOME"]) / ".bashrc"):
            self.assertFalse(outside.exists(), outside)
        self.assertEqual(self.wait_banners(len(dispositions)), [(TITLE, BODY)] * len(dispositions))


class Reveal(DownloadsCase):
    def test_the_banner_shows_the_file_and_does_nothing_once_it_is_gone(self):
        manager = self.recorder("file-manager")
        self.site.route("/files/report%20final.pdf", lambda r: attachment("report final.pdf"))
        program = self.start_on_steps("() => download('/files/report final.pdf')")
        program.window("main").click()
        saved = self.downloads / "report final.pdf"
        self.wait_saved(saved.name)
        Dunst.wait_displayed(1)
        Dunst.click_top()
        method, uris, _ = manager.wait_entries(1)[0]
        self.assertEqual((method, shown_files(uris)), ("ShowItems", [saved]))

        saved.unlink()
        Dunst.click_top()
        time.sleep(1.5)  # a reveal, if any, would have reached the file manager by now
        self.assertEqual(len(manager.entries()), 1)
        self.assertEqual(self.handler.opened(), [])
        self.assertIsNone(program.process.poll())


if __name__ == "__main__":
    main()
