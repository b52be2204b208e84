"""What a messaging window offers around its page, through the real program: find in page with its
keys, printing, the context menu (spelling guesses in the person's language, no items that lead
away, its download items going through KELU's downloads), audio and video messages, and the
development trace of what calls can do with this web engine.

Pages report what they see to the test server; the find bar and the context menu are read as a
screen reader reads them, through the accessibility bus the test starts."""

import os
import socket
import subprocess
import time
from pathlib import Path

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from harness import (IDENTIFIER, Dunst, KeluTestCase, Window, main, page, run,  # noqa: E402
                     wait_until)
from https_site import Response  # noqa: E402
from test_downloads import BODY, DATA, TITLE, DownloadsCase, attachment  # noqa: E402
from test_notice import AT_SPI_BUS, name_has_owner, transient_for  # noqa: E402
from test_windows import STEPPER  # noqa: E402

MEDIA = Path(__file__).resolve().parents[1] / "data" / "media"
# Three paragraphs with the word in three cases; the page says which paragraph holds the selection
# (where the engine puts the match it shows) and how tall its viewport is (looked at often: the
# engine may leave out the last resize event of the bar's sliding).
FIND_PAGE = """<p id=a>Kelu one</p><p id=b>two kelu</p><p id=c>three KELU</p><p id=d>four</p>
<script>
document.addEventListener('selectionchange', () => {
  const node = getSelection().anchorNode;
  report({kind: 'selected', id: node && node.parentElement ? node.parentElement.id : ''});
});
let height = innerHeight;
setInterval(() => {
  if (innerHeight != height) report({kind: 'height', height: height = innerHeight});
}, 100);
report({kind: 'loaded', height: innerHeight});
</script>"""


def over_window(parent):
    """A visible window of the program's that stands over `parent` (a dialog), if any."""
    ids = run("xdotool", "search", "--onlyvisible", "--classname", IDENTIFIER).split()
    return next((Window(i) for i in ids if transient_for(Window(i)) == int(parent.id, 0)), None)


class Accessible:
    """The program's widgets as the accessibility bus shows them (web content left out)."""

    def __init__(self, pid: int):
        self.pid = pid

    def application(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_process_id() == self.pid:
                return app
        return None

    @staticmethod
    def showing(node) -> bool:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)

    def nodes(self, node=None):
        """Every accessible object under node (the application by default), depth first."""
        node = node if node is not None else self.application()
        if node is None:
            return
        try:
            role = node.get_role()
            count = node.get_child_count()
        except GLib.Error:
            return  # gone meanwhile (the launch screen's view, removed as the page shows)
        yield node
        if role == Atspi.Role.DOCUMENT_WEB:
            return
        for i in range(count):
            try:
                child = node.get_child_at_index(i)
            except GLib.Error:
                continue
            if child is not None:
                yield from self.nodes(child)

    def web_documents(self) -> int:
        return sum(1 for node in self.nodes() if self.role(node) == Atspi.Role.DOCUMENT_WEB)

    @staticmethod
    def role(node):
        try:
            return node.get_role()
        except GLib.Error:
            return None

    def popup_menu(self):
        """The items of the popup menu on screen, as (name, node); "-" for a separator."""
        app = self.application()
        for i in range(app.get_child_count() if app else 0):
            window = app.get_child_at_index(i)
            if window is None or window.get_role() != Atspi.Role.WINDOW or not self.showing(window):
                continue
            for j in range(window.get_child_count()):
                menu = window.get_child_at_index(j)
                if menu is not None and menu.get_role() == Atspi.Role.MENU:
                    items = [menu.get_child_at_index(k) for k in range(menu.get_child_count())]
                    return [("-" if item.get_role() == Atspi.Role.SEPARATOR else item.get_name(),
                             item) for item in items if item is not None]
        return None

    def find_bar(self):
        """The find bar's entry text and count, or None while no find bar shows."""
        entry = next((n for n in self.nodes() if n.get_role() == Atspi.Role.TEXT and
                      n.get_name() == "Find in page" and self.showing(n)), None)
        if entry is None:
            return None
        text = entry.get_text(0, -1) if hasattr(entry, "get_text") else ""
        labels = [n.get_name() for n in self.nodes() if n.get_role() == Atspi.Role.LABEL and
                  self.showing(n) and " of " in n.get_name()]
        return text, labels[0] if labels else ""


ACCESSIBILITY_BUS = []


def setUpModule():
    # The session's bus starts nothing by itself here, so the accessibility bus is started by
    # hand, once for the file: the test's own accessibility client keeps its first connection.
    bus = subprocess.Popen([AT_SPI_BUS, "--launch-immediately"], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    ACCESSIBILITY_BUS.append(bus)
    wait_until(lambda: name_has_owner("org.a11y.Bus"), what="the accessibility bus")


def tearDownModule():
    for bus in ACCESSIBILITY_BUS:
        bus.terminate()
        bus.wait(10)


class AccessibleCase(KeluTestCase):
    """Programs started by start_program talk to the accessibility bus."""

    def start_program(self, origin=None, **kwargs):
        kwargs["extra_env"] = {"NO_AT_BRIDGE": "0", **kwargs.get("extra_env", {})}
        return super().start_program(origin, **kwargs)

    def start_on(self, body: str, **kwargs):
        """Starts the program on a page and waits until the page is what the main window shows:
        the launch screen, a page of its own, may stand over it for a moment after it loaded."""
        self.site.route("/workspace", lambda r: page(body))
        program = self.start_program(**kwargs)
        report = self.site.wait_report(lambda r: r["kind"] == "loaded")
        accessible = Accessible(program.process.pid)
        wait_until(lambda: accessible.web_documents() == 1, what="the page alone in the window")
        return program, report

    def context_menu(self, program, window, x: int, y: int, until=lambda items: True):
        """Right-clicks at a point of the window and returns the menu's items once `until` holds
        for them (the menu is opened again until then: the spell checker starts with the first
        click in a page and answers a moment later). The menu stays open."""
        accessible = Accessible(program.process.pid)

        def opened():
            run("xdotool", "mousemove", "--window", window.id, str(x), str(y), "click", "3")
            try:
                items = wait_until(accessible.popup_menu, timeout=5, what="the context menu")
            except TimeoutError:
                return None
            if until([name for name, _ in items]):
                return items
            run("xdotool", "key", "Escape")
            time.sleep(0.5)
            return None

        return wait_until(opened, timeout=40, interval=0.5, what="the context menu wanted")


class FindInPage(AccessibleCase):
    def selected(self, paragraph: str):
        self.site.wait_report(lambda r: r["kind"] == "selected" and r["id"] == paragraph,
                              timeout=10)
        self.site.reports.clear()

    def test_ctrl_f_opens_the_bar_and_the_keys_walk_the_matches_both_ways(self):
        program, loaded = self.start_on(FIND_PAGE)
        window = program.window("main")
        accessible = Accessible(program.process.pid)
        window.key("ctrl+f")
        wait_until(accessible.find_bar, what="the find bar")
        shrunk = self.site.wait_report(lambda r: r["kind"] == "height")["height"]
        self.assertLess(shrunk, loaded["height"], "the bar sits above the page")
        self.site.reports.clear()
        run("xdotool", "type", "--delay", "50", "KELU")
        self.selected("a")
        wait_until(lambda: accessible.find_bar() == ("KELU", "1 of 3"),
                   what=f"the count; the bar shows {accessible.find_bar()}")
        for keys, paragraph, count in (("Return", "b", "2 of 3"), ("F3", "c", "3 of 3"),
                                       ("ctrl+g", "a", "1 of 3"), ("shift+F3", "c", "3 of 3"),
                                       ("ctrl+shift+g", "b", "2 of 3"),
                                       ("shift+Return", "a", "1 of 3")):
            with self.subTest(keys=keys):
                window.key(keys)
                self.selected(paragraph)
                wait_until(lambda: accessible.find_bar() == ("KELU", count),
                           what=f"{count}; the bar shows {accessible.find_bar()}")
        window.key("Escape")
        wait_until(lambda: accessible.find_bar() is None, what="the bar closed")
        self.site.wait_report(lambda r: r["kind"] == "height" and r["height"] == loaded["height"])

    def test_the_keys_act_on_the_focused_window(self):
        popup_page = FIND_PAGE.replace("kind: 'height'", "kind: 'popup-height'")
        self.site.route("/popup", lambda r: page(popup_page, title="Popup"))
        program, _ = self.start_on(STEPPER + "<p>kelu</p><script>"
                                   "window.steps = [() => window.open('/popup')];"
                                   "let h = innerHeight; setInterval(() => { if (innerHeight != h) "
                                   "report({kind: 'height', height: h = innerHeight}); }, 100);"
                                   "report({kind: 'loaded'});</script>")
        main_window = program.window("main")
        main_window.click()
        popup = program.window("popup-0")
        wait_until(lambda: popup.title == "Popup", what="the popup's page")
        self.site.reports.clear()
        popup.key("ctrl+f")
        self.site.wait_report(lambda r: r["kind"] == "popup-height")
        time.sleep(1)
        self.assertFalse([r for r in self.site.reports if r["kind"] == "height"],
                         "the main window has no find bar")

    def test_find_and_print_do_nothing_on_the_launch_screen(self):
        with socket.socket() as probe:  # a port where nothing answers: the launch screen stays
            probe.bind(("127.0.0.1", 0))
            closed = probe.getsockname()[1]
        program = self.start_program(f"https://127.0.0.1:{closed}")
        window = program.window("main")
        wait_until(lambda: window.mapped, what="the launch screen")
        accessible = Accessible(program.process.pid)
        wait_until(accessible.application, what="the program on the accessibility bus")
        time.sleep(2)
        window.key("ctrl+f")
        window.key("ctrl+p")
        time.sleep(2)
        self.assertIsNone(accessible.find_bar())
        self.assertIsNone(over_window(window), "no print dialog")
        self.assertIsNone(program.process.poll())


class Printing(AccessibleCase):
    def print_dialog(self, parent):
        """The program's print dialog over the window, once it shows."""
        return wait_until(lambda: over_window(parent), timeout=30, what="the print dialog")

    def test_ctrl_p_shows_the_print_dialog_over_the_focused_window_and_escape_cancels_it(self):
        self.site.route("/popup", lambda r: page("<p>popup</p>", title="Popup"))
        program, _ = self.start_on(STEPPER + "<script>window.steps = [() => window.open('/popup')];"
                                   "report({kind: 'loaded'});</script>")
        main_window = program.window("main")
        main_window.key("ctrl+p")
        dialog = self.print_dialog(main_window)
        self.assertIn("Print", dialog.title)
        dialog.key("Escape")
        wait_until(lambda: not dialog.mapped if self.exists(dialog) else True,
                   what="the dialog closed")

        main_window.click()
        popup = program.window("popup-0")
        wait_until(lambda: popup.title == "Popup", what="the popup's page")
        popup.key("ctrl+p")
        dialog = self.print_dialog(popup)
        dialog.key("Escape")
        wait_until(lambda: not dialog.mapped if self.exists(dialog) else True,
                   what="the dialog closed")
        self.assertIsNone(program.process.poll())

    @staticmethod
    def exists(window) -> bool:
        return subprocess.run(["xwininfo", "-id", window.id], capture_output=True).returncode == 0


class ContextMenu(AccessibleCase, DownloadsCase):
    def test_a_misspelt_word_gets_guesses_from_the_dictionary_of_the_persons_language(self):
        for language, word, guess in (("en_US.UTF-8", "helo", "hello"),
                                      ("it_IT.UTF-8", "buongiornoo", "buongiorno")):
            with self.subTest(language=language):
                program, loaded = self.start_on(
                    "<textarea id=t spellcheck=true style='margin:0;font-size:40px;width:600px;"
                    f"height:200px'>{word}</textarea><script>t.focus();"
                    "report({kind: 'loaded', height: innerHeight});</script>",
                    extra_env={"LANGUAGE": language.split(".")[0], "LANG": language})
                window = program.window("main")
                top = self.page_top(window, loaded)
                items = self.context_menu(program, window, 40, top + 35,
                                          until=lambda names: guess in names)
                names = [name for name, _ in items]
                self.assertIn("Inspect Element", names, "the development build has the inspector")
                for gone in ("Reload", "Back", "Forward", "Stop", "Open Link"):
                    self.assertNotIn(gone, names)
                run("xdotool", "key", "Escape")
                self.assertEqual(program.quit(), 0)
                self.site.reports.clear()

    def test_without_the_inspector_the_menu_has_no_inspect_element(self):
        program, loaded = self.start_on(
            "<textarea id=t style='margin:0;width:600px;height:200px'>text</textarea>"
            "<script>t.focus();report({kind: 'loaded', height: innerHeight});</script>",
            extra_env={"KELU_DEV_INSPECTOR": "0"})
        window = program.window("main")
        items = self.context_menu(program, window, 40, self.page_top(window, loaded) + 35,
                                  until=lambda names: "Paste" in names)
        self.assertNotIn("Inspect Element", [name for name, _ in items])
        run("xdotool", "key", "Escape")
        self.assertEqual(program.quit(), 0)

    def test_the_menus_download_items_save_through_kelus_downloads(self):
        self.site.route("/files/linked.pdf", lambda r: attachment("linked.pdf"))
        self.site.route("/files/picture.png", lambda r: Response(200, PNG, "image/png"))
        self.site.route("/files/clip.mp4", lambda r: Response(
            200, (MEDIA / "video-h264.mp4").read_bytes(), "video/mp4"))
        program, loaded = self.start_on(
            "<style>body{margin:0}a,img,video{display:block;width:300px;height:100px}</style>"
            "<a id=link href='/files/linked.pdf'>a linked file</a>"
            "<img src='/files/picture.png'>"
            "<video src='/files/clip.mp4' muted></video>"
            "<script>report({kind: 'loaded', height: innerHeight});</script>")
        window = program.window("main")
        top = self.page_top(window, loaded)
        for y, item, name, content in (
                (50, "Download Linked File", "linked.pdf", DATA),
                (150, "Save Image As", "picture.png", PNG),
                (250, "Download Video", "clip.mp4", (MEDIA / "video-h264.mp4").read_bytes())):
            with self.subTest(item=item):
                items = self.context_menu(program, window, 40, top + y,
                                          until=lambda names: item in names)
                names = [entry for entry, _ in items]
                for gone in ("Open Link", "Open Link in New Window", "Open Image in New Window",
                             "Open Video in New Window"):
                    self.assertNotIn(gone, names)
                dict(items)[item].do_action(0)
                self.wait_saved(name, content)
        self.assertEqual(self.names(), {"linked.pdf", "picture.png", "clip.mp4"})
        self.assertEqual(self.wait_banners(3), [(TITLE, BODY)] * 3)
        Dunst.wait_displayed(1)

    @staticmethod
    def page_top(window, loaded: dict) -> int:
        """How far below the window's top the page starts (the menu bar is above it)."""
        return window.geometry()[3] - loaded["height"]


# The smallest PNG: one transparent pixel.
PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c63f8cfc0f01f0005000201e2c2a8d0"
                    "0000000049454e44ae426082")


class Media(KeluTestCase):
    def test_audio_and_video_messages_play(self):
        self.site.route("/media/voice.webm", lambda r: Response(
            200, (MEDIA / "voice-opus.webm").read_bytes(), "audio/webm"))
        self.site.route("/media/video.mp4", lambda r: Response(
            200, (MEDIA / "video-h264.mp4").read_bytes(), "video/mp4"))
        self.site.route("/workspace", lambda r: page("""<script>
        for (const [tag, src, type] of [
            ['audio', '/media/voice.webm', 'audio/webm; codecs="opus"'],
            ['video', '/media/video.mp4', 'video/mp4; codecs="avc1.42E01E, mp4a.40.2"']]) {
          const media = document.createElement(tag);
          media.muted = true;
          media.addEventListener('playing', () => report({kind: 'playing', src}));
          media.addEventListener('error', () => report({kind: 'error', src, code: media.error.code}));
          report({kind: 'can-play', src, answer: media.canPlayType(type)});
          media.src = src;
          document.body.append(media);
          media.play().catch(error => report({kind: 'refused', src, error: String(error)}));
        }</script>"""))
        self.start_program()
        for src in ("/media/voice.webm", "/media/video.mp4"):
            with self.subTest(src=src):
                can = self.site.wait_report(lambda r: r["kind"] == "can-play" and r["src"] == src)
                self.assertIn(can["answer"], ("probably", "maybe"), "a decoder is installed")
                played = self.site.wait_report(
                    lambda r: r["kind"] in ("playing", "error", "refused") and r["src"] == src)
                self.assertEqual(played["kind"], "playing", played)


class Calls(KeluTestCase):
    def test_the_development_trace_says_whether_calls_can_connect_here(self):
        self.site.route("/workspace", lambda r: page(
            "<script>navigator.mediaDevices.getUserMedia({audio: true, video: true}).then("
            "stream => report({kind: 'media', tracks: stream.getTracks().length}),"
            "error => report({kind: 'media', error: String(error)}));"
            "report({kind: 'loaded', rtc: typeof RTCPeerConnection});</script>"))
        program = self.start_program(extra_env={"KELU_DEV_TRACE": "calls"})
        loaded = self.site.wait_report(lambda r: r["kind"] == "loaded")
        media = self.site.wait_report(lambda r: r["kind"] == "media")
        self.assertEqual(media.get("tracks"), 2, "camera and microphone work either way")
        expected = ("this web engine has WebRTC: calls can connect" if loaded["rtc"] == "function"
                    else "this web engine was built without WebRTC")
        wait_until(lambda: f"kelu[calls]: {expected}" in program.output,
                   what=f"the calls trace; the output is {program.output!r}")
        self.assertEqual(program.output.count("kelu[calls]"), 1, "said once, at start")


if __name__ == "__main__":
    main()
