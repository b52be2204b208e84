"""kelu: links: opened on the command line, handed over D-Bus by any program, followed in a page,
and opened through the desktop's own database after the user install; and the command line's
answers that start nothing."""

import hashlib
import json
import os
import re
import signal
import subprocess
import time
from pathlib import Path

from harness import (BUILD_DIR, IDENTIFIER, PROGRAM, KeluTestCase, Window, main, page, run,
                     wait_until)
from test_windows import STEPPER

SOURCE_DIR = Path(__file__).resolve().parents[2]
INSTALL_USER = SOURCE_DIR / "scripts" / "install-user"

# Every page of the test site reports that it loaded (and whether the web-process extension gave
# it the page API), and the site's own in-page navigation reports each path it is asked to show,
# with the page that was asked.
SITE_PAGE = """<script>
window.__keluDesktopOpen = p => report({kind: 'open', path: p, on: location.pathname});
report({kind: 'page', path: location.pathname + location.search + location.hash,
        invoke: typeof window.__keluInvoke});
</script>"""


def object_path(identifier: str) -> str:
    return "/" + identifier.replace(".", "/").replace("-", "_")


class DeepLinkCase(KeluTestCase):
    def setUp(self):
        super().setUp()
        for path in ("/workspace", "/chat/1", "/chat/2", "/chat/42", "/chat/43"):
            self.site.route(path, lambda r: page(SITE_PAGE))

    def reports(self, kind: str) -> list:
        return [r for r in list(self.site.reports) if r.get("kind") == kind]

    def opened_paths(self) -> list:
        return [r["path"] for r in self.reports("open")]

    def page_paths(self) -> list:
        return [r["path"] for r in self.reports("page")]

    def running_hidden(self):
        """KELU on the start page, its main window closed (hidden)."""
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "page")
        window = program.window("main")
        window.close()
        wait_until(lambda: not window.mapped, what="main window hidden")
        return program, window

    def settle(self) -> None:
        """Time for anything that a delivered link would have set off to show."""
        time.sleep(1.5)


class Launch(DeepLinkCase):
    def test_a_link_starts_kelu_and_the_main_window_shows_its_page_once(self):
        program = self.start_program(args=("kelu://open?path=%2Fchat%2F42",))
        self.site.wait_report(lambda r: r["kind"] == "page" and r["path"] == "/chat/42")
        window = program.window("main")
        wait_until(lambda: window.mapped, what="main window shown")
        self.settle()
        self.assertEqual(self.page_paths()[-1], "/chat/42", "the window ends on the linked page")
        self.assertEqual(len(self.site.requests_for("/chat/42")), 1, "the link is handled once")

    def test_two_links_in_one_launch_end_on_the_second(self):
        program = self.start_program(args=("kelu://open?path=/chat/1", "kelu://open?path=/chat/2"))
        self.site.wait_report(lambda r: r["kind"] == "page" and r["path"] == "/chat/2")
        program.window("main")
        self.settle()
        self.assertEqual(self.page_paths()[-1], "/chat/2")

    def test_a_launch_with_only_other_uris_shows_the_start_page(self):
        program = self.start_program(args=("https://example.invalid/", "garbage", "kelu:chat/1"))
        self.site.wait_report(lambda r: r["kind"] == "page" and r["path"] == "/workspace")
        self.assertTrue(program.window("main").mapped)
        self.assertEqual(self.handler.opened(), [], "nothing is handed to other programs")


class WhileRunning(DeepLinkCase):
    def test_a_link_brings_the_hidden_window_forward_and_moves_the_site_in_place(self):
        program, window = self.running_hidden()
        self.assertEqual(program.launch_again("kelu://open?path=/chat/42"), 0)
        opened = self.site.wait_report(lambda r: r["kind"] == "open")
        self.assertEqual((opened["path"], opened["on"]), ("/chat/42", "/workspace"))
        wait_until(lambda: window.mapped, what="main window shown")
        self.assertEqual(len(self.site.requests_for("/workspace")), 1, "the page was not reloaded")
        self.assertEqual(self.site.requests_for("/chat/42"), [], "the site moved by itself")

    def test_two_links_at_once_reach_the_site_in_order(self):
        program, _ = self.running_hidden()
        self.assertEqual(program.launch_again("kelu://open?path=/chat/1",
                                              "kelu://open?path=/chat/2"), 0)
        wait_until(lambda: len(self.opened_paths()) == 2, what="two opened paths")
        self.assertEqual(self.opened_paths(), ["/chat/1", "/chat/2"])

    def test_links_without_a_page_only_show_the_window(self):
        program, window = self.running_hidden()
        for link in ("kelu://open", "kelu://open/", "kelu://open?path=", "kelu:///?x=1"):
            with self.subTest(link=link):
                self.assertEqual(program.launch_again(link), 0)
                wait_until(lambda: window.mapped, what="main window shown")
                window.close()
                wait_until(lambda: not window.mapped, what="main window hidden again")
        self.assertEqual(self.opened_paths(), [])
        self.assertEqual(len(self.site.requests_for("/workspace")), 1)

    def test_the_form_encoded_value_reaches_the_site_decoded(self):
        program, _ = self.running_hidden()
        program.launch_again("kelu://open?path=/search/a+b%2Bc%20d%3Fq%3D%22x%22#ignored")
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "open")["path"],
                         '/search/a b+c d?q="x"')

    def test_other_uris_and_garbage_are_ignored(self):
        program, window = self.running_hidden()
        ignored = ["https://example.invalid/x", "mailto:someone@kelu.example", "garbage",
                   "kelu:chat/42", "kelu://open?path=//example.invalid/",
                   "kelu://open?path=/%5Cexample.invalid", "kelu://open?path=https://example.invalid/"]
        self.assertEqual(program.launch_again(*ignored), 0)
        self.settle()
        self.assertFalse(window.mapped, "nothing brought the window forward")
        # Texts that no command line turns into a URI, handed over the bus as any program can.
        run("gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path",
            object_path(IDENTIFIER), "--method", "org.freedesktop.Application.Open",
            json.dumps(["", " ", "kelu:", "kelu://[::1/", "\u2028", "\ufffd" * 1000,
                        "kelu://open?path=/chat/43"]), "{}", check=True)
        self.site.wait_report(lambda r: r["kind"] == "open")
        self.assertEqual(self.opened_paths(), ["/chat/43"], "only the last link did anything")
        self.assertEqual(self.handler.opened(), [], "nothing is handed to other programs")
        self.assertIsNone(program.process.poll())

    def test_hostile_paths_reach_the_site_as_text(self):
        program, _ = self.running_hidden()
        hostile = '/x"\'\\);alert(1)//</script><script>alert(2)</script>\u2028\u2029\x00\n' + "y" * 20000
        run("gdbus", "call", "--session", "--dest", IDENTIFIER, "--object-path",
            object_path(IDENTIFIER), "--method", "org.freedesktop.Application.Open",
            json.dumps(["kelu://open?path=" + "".join(f"%{b:02X}" for b in hostile.encode())]),
            "{}", check=True)
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "open")["path"], hostile)
        self.assertIsNone(program.process.poll())


class InPages(DeepLinkCase):
    def test_a_clicked_link_moves_the_main_window_and_leaves_its_page(self):
        # The popup's own script tries a kelu: link before anyone clicks: that does nothing.
        self.site.route("/popup", lambda r: page("""
            <style>html,body{margin:0;height:100%}a{display:block;width:100vw;height:100vh}</style>
            <a id=link href="kelu://open?path=%2Fchat%2F42">chat</a>
            <script>
            location.href = 'kelu://open?path=/chat/unasked';
            document.getElementById('link').addEventListener('click', () =>
              setTimeout(() => report({kind: 'still-here', path: location.pathname}), 1000));
            report({kind: 'popup'});
            </script>"""))
        self.site.route("/workspace", lambda r: page(SITE_PAGE + STEPPER + """<script>
            window.steps = [() => window.open('/popup', '', 'width=600,height=400')];
            </script>"""))
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "page")
        main_window = program.window("main")
        main_window.click()
        self.site.wait_report(lambda r: r["kind"] == "popup")
        popup = program.window("popup-0")
        wait_until(lambda: popup.mapped, what="popup shown")
        self.settle()
        self.assertEqual(self.opened_paths(), [], "a page's own script cannot follow a kelu: link")

        popup.click()
        opened = self.site.wait_report(lambda r: r["kind"] == "open")
        self.assertEqual((opened["path"], opened["on"]), ("/chat/42", "/workspace"))
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "still-here")["path"],
                         "/popup")
        self.assertEqual(len(self.site.requests_for("/popup")), 1, "the popup stayed on its page")
        self.assertEqual(len(self.site.requests_for("/workspace")), 1)
        self.assertEqual(self.opened_paths(), ["/chat/42"])


def built_version() -> str:
    settings = (BUILD_DIR / "generated" / "build_settings.h").read_text()
    return re.search(r'version = "([^"]+)"', settings).group(1)


class CommandLine(DeepLinkCase):
    CASES = [
        (("--help",), 0, r"^Usage: kelu-dev \[URI\.\.\.\]\n", ""),
        (("-h", "kelu://open"), 0, r"^Usage: kelu-dev ", ""),
        (("--version",), 0, rf"^KELU {re.escape(built_version())}\n$", ""),
        (("--bogus",), 2, "", r"^kelu-dev: unknown option '--bogus'\nTry 'kelu-dev --help'"),
        (("kelu://open", "--gapplication-service"), 2, "", r"unknown option '--gapplication-service'"),
        (("--display=:0",), 2, "", r"unknown option '--display=:0'"),
    ]

    def answer(self, args):
        return subprocess.run([str(PROGRAM), *args], capture_output=True, text=True, timeout=10,
                              env={**os.environ, "KELU_DEV_SERVICE_ORIGIN": self.site.origin})

    def check_answers(self):
        for args, status, out, err in self.CASES:
            with self.subTest(args=args):
                result = self.answer(args)
                self.assertEqual(result.returncode, status, result.stderr)
                for text, expected in ((result.stdout, out), (result.stderr, err)):
                    if expected:
                        self.assertRegex(text, expected)
                    else:
                        self.assertEqual(text, "")

    def test_answers_start_nothing_when_kelu_is_not_running(self):
        self.check_answers()
        self.assertEqual(run("xdotool", "search", "--classname", IDENTIFIER).split(), [])
        self.assertEqual(self.site.requests, [], "no KELU asked the site for anything")

    def test_answers_do_not_reach_the_running_kelu(self):
        program, window = self.running_hidden()
        self.check_answers()
        self.settle()
        self.assertFalse(window.mapped, "the running KELU was not activated")
        self.assertEqual(self.opened_paths(), [])
        self.assertIsNone(program.process.poll())


def listing(*folders: Path) -> dict[str, str]:
    """Every folder and file under the folders: paths, with each file's digest."""
    found = {}
    for folder in folders:
        for path in [folder, *folder.rglob("*")]:
            key = str(path)
            if path.is_symlink():
                found[key] = "link to " + os.readlink(path)
            elif path.is_file():
                found[key] = hashlib.sha256(path.read_bytes()).hexdigest()
            else:
                found[key] = "folder"
    return found


def install_user(*args: str) -> str:
    result = subprocess.run([str(INSTALL_USER), *args, str(BUILD_DIR)], capture_output=True,
                            text=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"install-user {args} failed: {result.stderr}")
    return result.stdout


class UserInstall(DeepLinkCase):
    def setUp(self):
        super().setUp()
        self.data = Path(os.environ["XDG_DATA_HOME"])
        self.config = Path(os.environ["XDG_CONFIG_HOME"])
        self.home = Path(os.environ["HOME"])
        self.bundle = self.data / "kelu-desktop"
        self.entry = self.data / "applications" / f"{IDENTIFIER}.desktop"
        self.metainfo = self.data / "metainfo" / f"{IDENTIFIER}.metainfo.xml"
        self.addCleanup(self.uninstall_quietly)

    def uninstall_quietly(self):
        subprocess.run([str(INSTALL_USER), "uninstall", str(BUILD_DIR)], capture_output=True)

    def entry_value(self, key: str) -> str:
        return re.search(rf"^{key}=(.*)$", self.entry.read_text(), re.M).group(1)

    def test_install_registers_kelu_and_uninstall_leaves_nothing_behind(self):
        before = listing(self.home, self.data, self.config)
        install_user("install")

        self.assertEqual(self.entry_value("Exec"), f"{self.bundle}/bin/kelu %u")
        self.assertEqual(self.entry_value("MimeType"), "x-scheme-handler/kelu;")
        self.assertEqual(self.entry_value("Icon"), IDENTIFIER)
        self.assertEqual(self.entry_value("StartupWMClass"), IDENTIFIER)
        self.assertNotIn("DBusActivatable", self.entry.read_text())
        for check in (["desktop-file-validate", str(self.entry)],
                      ["appstreamcli", "validate", "--no-net", "--pedantic", str(self.metainfo)]):
            with self.subTest(check=check[0]):
                result = subprocess.run(check, capture_output=True, text=True)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(run("xdg-mime", "query", "default", "x-scheme-handler/kelu").strip(),
                         f"{IDENTIFIER}.desktop")
        self.assertIn(f"x-scheme-handler/kelu={IDENTIFIER}.desktop;",
                      (self.data / "applications" / "mimeinfo.cache").read_text())
        for size in ("16x16", "48x48", "128x128", "256x256", "512x512", "128x128@2"):
            with self.subTest(icon=size):
                self.assertTrue((self.data / "icons" / "hicolor" / size / "apps" /
                                 f"{IDENTIFIER}.png").is_file())
        self.assertTrue(os.access(self.bundle / "bin" / "kelu", os.X_OK))
        self.assertTrue((self.bundle / "lib" / "kelu-desktop" / "web-extensions" /
                         "libkelu-webext.so").is_file())

        install_user("install")  # again: the bundle is replaced, nothing else grows
        install_user("uninstall")
        after = listing(self.home, self.data, self.config)
        self.assertEqual({k: v for k, v in after.items() if before.get(k) != v},
                         {}, "files added or changed")
        self.assertEqual({k: v for k, v in before.items() if k not in after}, {}, "files removed")

    def test_links_opened_through_the_desktop_reach_the_installed_kelu(self):
        before = listing(self.data, self.config)
        install_user("install", "--development")
        program_file = self.bundle / "bin" / "kelu-dev"
        self.assertEqual(self.entry_value("Exec"), f"{program_file} %u")
        # The desktop starts the installed program with the environment of whoever opens the
        # link; the development program takes the test site from it.
        env = {**os.environ, "KELU_DEV_SERVICE_ORIGIN": self.site.origin,
               "KELU_DEV_TRUST": str(self.ca.trust)}
        log = open(self.folder / "xdg-open.log", "w")
        self.addCleanup(log.close)
        opener = subprocess.Popen(["xdg-open", "kelu://open?path=%2Fchat%2F42"], env=env,
                                  stdout=log, stderr=subprocess.STDOUT)
        shown = self.site.wait_report(lambda r: r["kind"] == "page" and r["path"] == "/chat/42",
                                      timeout=30)
        self.assertEqual(shown["invoke"], "function", "the bundle's web-process extension runs")

        window, pid = wait_until(self.installed_main_window, what="the installed KELU's window")
        self.addCleanup(self.end, pid, opener)
        self.assertEqual(Path(f"/proc/{pid}/exe").resolve(), program_file.resolve())
        wm_class = re.findall(r'"([^"]*)"', run("xprop", "-id", window.id, "WM_CLASS"))
        self.assertEqual(wm_class, [IDENTIFIER, IDENTIFIER], "both halves match StartupWMClass")

        # While it runs, GIO's own launcher hands the next link to the same KELU.
        subprocess.run(["gio", "open", "kelu://open?path=/chat/43"], env=env, check=True,
                       timeout=30)
        opened = self.site.wait_report(lambda r: r["kind"] == "open")
        self.assertEqual((opened["path"], opened["on"]), ("/chat/43", "/chat/42"))
        self.assertEqual(window_pids(), [pid], "one KELU")

        self.end(pid, opener)
        install_user("uninstall")
        # What KELU itself kept while it ran (its site data, window state) stays the person's, and
        # so does the settings store that the toolkit of any program opens.
        own = [str(self.data / IDENTIFIER), str(self.config / IDENTIFIER),
               str(self.config / "glib-2.0")]
        after = {k: v for k, v in listing(self.data, self.config).items()
                 if not any(k == o or k.startswith(o + "/") for o in own)}
        self.assertEqual({k: v for k, v in after.items() if before.get(k) != v}, {})

    @staticmethod
    def installed_main_window():
        for found in run("xdotool", "search", "--classname", IDENTIFIER).split():
            window = Window(found)
            match = re.search(r"= (\d+)", run("xprop", "-id", found, "_NET_WM_PID"))
            if window.role == "main" and match:
                return window, int(match.group(1))
        return None

    @staticmethod
    def end(pid: int, opener: subprocess.Popen) -> None:
        """Ends the KELU this test started through the desktop, by its PID, and the opener, which
        waits for it: once the opener is gone, so is KELU, and the PID is not touched again."""
        if opener.poll() is not None:
            return
        os.kill(pid, signal.SIGTERM)
        try:
            opener.wait(15)
        except subprocess.TimeoutExpired:
            os.kill(pid, signal.SIGKILL)
            opener.wait(15)


def window_pids() -> list[int]:
    pids = set()
    for found in run("xdotool", "search", "--classname", IDENTIFIER).split():
        match = re.search(r"= (\d+)", run("xprop", "-id", found, "_NET_WM_PID"))
        if match:
            pids.add(int(match.group(1)))
    return sorted(pids)


if __name__ == "__main__":
    main()
