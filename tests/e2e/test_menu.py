"""The menu bar, its shortcuts and the tray, read and used the way the desktop does: the menus
the application exports on the session bus (org.gtk.Menus, org.gtk.Actions), keys typed into the
real windows, and the tray item read and clicked over the StatusNotifierItem and dbusmenu
interfaces through a watcher that stands in for the panel."""

import os
import threading
import time
from pathlib import Path

from gi.repository import Gio, GLib

from harness import Dunst, KeluTestCase, main, page, run, wait_until
from test_windows import STEPPER

ENGLISH_MENUS = [
    ("KELU", [["About KELU"],
              ["Check for Updates\u2026", "Notification Settings\u2026", "Restart to Update"],
              ["Settings\u2026"], ["Hide KELU", "Show All"], ["Quit KELU"]]),
    ("Edit", [["Undo", "Redo"], ["Cut", "Copy", "Paste", "Select All"]]),
    ("View", [["Reload", "Back", "Forward", "Home"], ["Enter Full Screen"]]),
    ("Window", [["Minimize", "Zoom"], ["Close Window"]]),
]
ITALIAN_MENUS = [
    ("KELU", [["Informazioni su KELU"],
              ["Controlla aggiornamenti\u2026", "Impostazioni notifiche\u2026",
               "Riavvia per aggiornare"],
              ["Impostazioni\u2026"], ["Nascondi KELU", "Mostra tutte"], ["Esci da KELU"]]),
    ("Modifica", [["Annulla", "Ripeti"], ["Taglia", "Copia", "Incolla", "Seleziona tutto"]]),
    ("Vista", [["Ricarica", "Indietro", "Avanti", "Home"], ["Schermo intero"]]),
    ("Finestra", [["Contrai", "Ridimensiona"], ["Chiudi finestra"]]),
]
TRAY_LABELS = ["Open KELU", "", "Check for Updates\u2026", "Notification Settings\u2026", "",
               "Quit KELU"]


def bus() -> Gio.DBusConnection:
    return Gio.bus_get_sync(Gio.BusType.SESSION)


def call(name: str, path: str, interface: str, method: str, args, reply: str | None = None):
    result = bus().call_sync(name, path, interface, method, args,
                             GLib.VariantType(reply) if reply else None,
                             Gio.DBusCallFlags.NONE, 5000, None)
    return result.unpack() if result else None


class MenuBar(KeluTestCase):
    def app_path(self) -> str:
        return "/" + self.identifier.replace(".", "/")

    def exported_menus(self):
        """The menu bar as (title, sections of labels) and each label's action, as exported."""
        (groups,) = call(self.identifier, self.app_path() + "/menus/menubar", "org.gtk.Menus",
                         "Start", GLib.Variant("(au)", (list(range(32)),)), "(a(uuaa{sv}))")
        menus = {(group, number): items for group, number, items in groups}
        actions = {}

        def sections(key):
            out = []
            for item in menus[key]:
                if ":section" in item:
                    out.append([entry["label"] for entry in menus[item[":section"]]])
                    for entry in menus[item[":section"]]:
                        actions[entry["label"]] = entry.get("action")
            return out

        bar = [(item["label"], sections(item[":submenu"])) for item in menus[(0, 0)]]
        return bar, actions

    def enabled_actions(self) -> dict:
        (described,) = call(self.identifier, self.app_path(), "org.gtk.Actions", "DescribeAll",
                            None, "(a{s(bgav)})")
        return {name: info[0] for name, info in described.items()}

    def start_on_site(self, body: str = "", **kwargs):
        self.site.route("/workspace", lambda r: page(body + "<script>report({kind: 'loaded'})"
                                                            "</script>"))
        program = self.start_program(**kwargs)
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        return program

    def test_the_menu_bar_has_the_items_in_order_with_their_texts_and_states(self):
        for language, expected in (("en_US.UTF-8", ENGLISH_MENUS), ("it_IT.UTF-8", ITALIAN_MENUS)):
            with self.subTest(language=language):
                self.site.reports.clear()
                program = self.start_on_site(extra_env={"LANGUAGE": language.split(".")[0],
                                                        "LANG": language})
                bar, actions = self.exported_menus()
                self.assertEqual(bar, expected)
                enabled = self.enabled_actions()
                self.assertFalse(enabled["restart-update"], "greyed out until an update is in")
                for name in ("check-updates", "notification-settings", "settings", "reload",
                             "back", "forward", "home", "about", "quit-app", "paste"):
                    self.assertTrue(enabled[name], name)
                self.assertEqual(program.quit(), 0)

    def test_the_main_window_shows_the_menu_bar_and_popups_do_not(self):
        report_height = ("<script>report({kind: 'height', where: location.search, "
                         "height: innerHeight});</script>")
        program = self.start_on_site(STEPPER + report_height + "<script>window.steps = "
                                     "[() => window.open('/workspace?popup')];</script>")
        main_window = program.window("main")
        main_height = self.site.wait_report(lambda r: r.get("where") == "")["height"]
        self.assertLess(main_height, main_window.geometry()[3], "the menu bar sits above the page")
        main_window.click()
        popup = program.window("popup-0")
        wait_until(lambda: popup.mapped, what="popup shown")
        popup_height = self.site.wait_report(lambda r: r.get("where") == "?popup")["height"]
        wait_until(lambda: popup.geometry()[3] == popup_height,
                   what=f"the popup's page fills it ({popup.geometry()[3]} vs {popup_height})")


class Shortcuts(KeluTestCase):
    def test_reload_back_and_forward_act_on_the_main_window_whichever_window_has_the_focus(self):
        shown = """<script>addEventListener('pageshow', () =>
            report({kind: 'shown', path: location.pathname}));</script>"""
        self.site.route("/popup", lambda r: page("<p>popup</p>", title="Popup"))
        self.site.route("/second", lambda r: page(STEPPER + shown + """<script>
            window.steps = [() => window.open('/popup')];</script>"""))
        self.site.route("/workspace", lambda r: page(STEPPER + shown + """<script>
            window.steps = [() => { location.href = '/second'; }];</script>"""))
        program = self.start_program()
        self.site.wait_report(lambda r: r.get("path") == "/workspace")
        main_window = program.window("main")

        main_window.key("ctrl+r")
        wait_until(lambda: len(self.site.requests_for("/workspace")) == 2, what="reloaded")
        main_window.key("F5")
        wait_until(lambda: len(self.site.requests_for("/workspace")) == 3, what="reloaded by F5")
        time.sleep(0.5)

        def shown_count(path):
            return len([r for r in self.site.reports if r.get("path") == path])

        main_window.click()
        wait_until(lambda: shown_count("/second") == 1, what="the second page")
        main_window.click()
        popup = program.window("popup-0")
        wait_until(lambda: popup.title == "Popup", what="the popup's page")
        workspace_before = shown_count("/workspace")
        popup.key("ctrl+bracketleft")
        wait_until(lambda: shown_count("/workspace") == workspace_before + 1,
                   what="the main window went back")
        wait_until(lambda: run("xdotool", "getactivewindow").strip() == str(int(main_window.id, 0)),
                   what="the main window brought forward")
        popup.key("alt+Right")
        wait_until(lambda: shown_count("/second") == 2, what="the main window went forward")
        self.assertEqual(popup.title, "Popup", "the popup is untouched")
        self.assertTrue(popup.mapped)
        self.assertEqual(len(self.site.requests_for("/popup")), 1)

    def test_close_hides_the_main_window_closes_a_popup_and_quit_ends_the_program(self):
        self.site.route("/popup", lambda r: page("<p>popup</p>", title="Popup"))
        self.site.route("/workspace", lambda r: page(STEPPER + """<script>
            window.steps = [() => window.open('/popup')];
            report({kind: 'loaded'});</script>"""))
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        main_window = program.window("main")
        main_window.click()
        popup = program.window("popup-0")
        wait_until(lambda: popup.title == "Popup", what="the popup's page")
        popup.key("ctrl+w")
        wait_until(lambda: all(w.role != "popup-0" for w in program.windows()),
                   what="the popup closed")
        self.assertTrue(main_window.mapped)
        main_window.key("F11")
        wait_until(lambda: "FULLSCREEN" in main_window.state(), what="full screen")
        main_window.key("F11")
        wait_until(lambda: "FULLSCREEN" not in main_window.state(), what="full screen left")
        main_window.key("ctrl+w")
        wait_until(lambda: not main_window.mapped, what="main window hidden")
        self.assertIsNone(program.process.poll())
        self.assertEqual(program.launch_again(), 0)
        wait_until(lambda: main_window.mapped, what="shown again")
        main_window.key("ctrl+q")
        self.assertEqual(program.process.wait(15), 0)

    def test_typing_copy_paste_and_undo_in_a_page_field_behave_as_without_the_menu(self):
        # Page coordinates below are at the normal size.
        (Path(os.environ["XDG_CONFIG_HOME"]) / self.identifier / "page-zoom").unlink(missing_ok=True)
        self.site.route("/workspace", lambda r: page("""
            <style>input{display:block;width:400px;height:30px;margin:0}</style>
            <input id=source value='hello kelu'><input id=target>
            <script>
              const keys = [];
              addEventListener('keydown', e => { if (e.ctrlKey && e.key.length == 1) keys.push(e.key); });
              target.addEventListener('input', () => report({kind: 'typed', value: target.value,
                                                             keys: keys.slice()}));
              for (const field of [source, target]) {
                field.addEventListener('focus', () => report({kind: 'focus', id: field.id}));
              }
              source.addEventListener('select', () => report({kind: 'selected'}));
              report({kind: 'loaded', height: innerHeight});
            </script>"""))
        program = self.start_program()
        page_height = self.site.wait_report(lambda r: r["kind"] == "loaded")["height"]
        window = program.window("main")
        top = window.geometry()[3] - page_height  # the menu bar above the page
        window.click(200, top + 15)  # the source field
        self.site.wait_report(lambda r: r.get("id") == "source")
        window.key("ctrl+a")
        self.site.wait_report(lambda r: r["kind"] == "selected")
        window.key("ctrl+c")
        window.click(200, top + 45)  # the target field
        self.site.wait_report(lambda r: r.get("id") == "target")
        window.key("ctrl+v")
        self.site.wait_report(lambda r: r.get("value") == "hello kelu")
        run("xdotool", "type", "--delay", "50", "!")
        self.site.wait_report(lambda r: r.get("value") == "hello kelu!")
        window.key("ctrl+z")
        undone = self.site.wait_report(lambda r: r.get("value") == "hello kelu" and
                                       "z" in r.get("keys", []))
        self.assertEqual(undone["keys"], ["a", "c", "v", "z"], "the page saw its editing keys")
        values = [r["value"] for r in self.site.reports if r.get("kind") == "typed"]
        self.assertEqual(values, ["hello kelu", "hello kelu!", "hello kelu"],
                         "one paste per Ctrl+V, undo takes back the typing")


    def test_page_zoom_follows_the_keys_and_the_wheel_and_is_kept_for_the_next_run(self):
        self.site.route("/workspace", lambda r: page("""<script>
            report({kind: 'width', width: innerWidth});
            addEventListener('resize', () => report({kind: 'width', width: innerWidth}));
            </script>"""))
        program = self.start_program()
        normal = self.site.wait_report(lambda r: r["kind"] == "width")["width"]
        window = program.window("main")

        window.key("ctrl+plus")
        window.key("ctrl+plus")
        zoomed = round(normal / 1.4)
        wait_until(lambda: abs(self.site.reports[-1]["width"] - zoomed) <= 1, what="zoomed in")
        window.key("ctrl+0")
        wait_until(lambda: self.site.reports[-1]["width"] == normal, what="normal size")
        _, _, width, height = window.geometry()
        run("xdotool", "mousemove", "--window", window.id, str(width // 2), str(height // 2))
        run("xdotool", "keydown", "ctrl", "click", "4", "keyup", "ctrl")
        wait_until(lambda: abs(self.site.reports[-1]["width"] - round(normal / 1.2)) <= 1,
                   what="zoomed in by the wheel")
        self.assertEqual(program.quit(), 0)

        self.site.reports.clear()
        program = self.start_program()
        kept = self.site.wait_report(lambda r: r["kind"] == "width")["width"]
        self.assertLessEqual(abs(kept - round(normal / 1.2)), 1, "the zoom is kept")
        program.window("main").key("ctrl+0")
        wait_until(lambda: self.site.reports[-1]["width"] == normal, what="normal size again")
        self.assertEqual(program.quit(), 0)


class Tray(KeluTestCase):
    def setUp(self):
        super().setUp()
        self.settings_log = self.folder / "settings-opened.txt"
        fake_bin = self.folder / "bin"
        fake_bin.mkdir(exist_ok=True)
        (fake_bin / "gnome-control-center").write_text(
            f"#!/bin/sh\necho \"$@\" >> '{self.settings_log}'\n")
        (fake_bin / "gnome-control-center").chmod(0o755)
        self.env = {"PATH": f"{fake_bin}:{os.environ['PATH']}"}

    def item(self, watcher):
        sender, service = watcher.wait_entries(1)[0]
        path = service if service.startswith("/") else "/StatusNotifierItem"
        return sender, path

    def prop(self, sender, path, name):
        (value,) = call(sender, path, "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", name)), "(v)")
        return value

    def layout(self, sender, menu_path):
        revision, (root, props, children) = call(
            sender, menu_path, "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        return [(child[0], child[1].get("label", ""), child[1].get("type", ""))
                for child in children]

    def click(self, sender, menu_path, label):
        entry = next(i for i, text, _ in self.layout(sender, menu_path) if text == label)
        call(sender, menu_path, "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (entry, "clicked", GLib.Variant("i", 0), int(time.time()))))

    def test_the_tray_item_and_its_menu_reach_the_application(self):
        watcher = self.recorder("status-notifier-watcher")
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        program = self.start_program(extra_env=self.env)
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        sender, path = self.item(watcher)

        def prop(name):
            return self.prop(sender, path, name)

        self.assertEqual(prop("Id"), "kelu")
        self.assertEqual(prop("Title"), "KELU")
        # The item shows once the main window's first page has loaded.
        wait_until(lambda: prop("Status") == "Active", what="the tray item shown")
        self.assertEqual(prop("IconName"), f"{self.identifier}-symbolic")
        menu_path = prop("Menu")
        labels = [label.replace("_", "") for _, label, _ in self.layout(sender, menu_path)]
        self.assertEqual(labels, TRAY_LABELS)

        main_window = program.window("main")
        main_window.close()
        wait_until(lambda: not main_window.mapped, what="main window hidden")
        self.click(sender, menu_path, "Open KELU")
        wait_until(lambda: main_window.mapped, what="Open KELU shows the main window")

        self.click(sender, menu_path, "Notification Settings\u2026")
        wait_until(lambda: self.settings_log.exists(), what="the settings program run")

        Dunst.close_all()
        self.click(sender, menu_path, "Check for Updates\u2026")
        # The endpoint is not reachable in this session: an interactive check says so.
        Dunst.wait_displayed(1, timeout=40)

        self.click(sender, menu_path, "Quit KELU")
        self.assertEqual(program.process.wait(15), 0)

    def test_the_tray_item_shows_while_the_site_has_not_answered_the_start_page(self):
        watcher = self.recorder("status-notifier-watcher")
        answer = threading.Event()
        self.addCleanup(answer.set)

        def held(_request):
            answer.wait(60)
            return page("<script>report({kind: 'loaded'})</script>")

        self.site.route("/workspace", held)
        self.start_program()
        sender, path = self.item(watcher)
        wait_until(lambda: self.prop(sender, path, "Status") == "Active", timeout=10,
                   what="the tray item shown although the start page has not loaded")
        self.assertFalse(self.site.reports, "the start page loaded before the tray item showed")

    def test_without_a_tray_host_kelu_starts_and_launching_again_shows_it(self):
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        window = program.window("main")
        window.close()
        wait_until(lambda: not window.mapped, what="hidden")
        self.assertEqual(program.launch_again(), 0)
        wait_until(lambda: window.mapped, what="shown again")
        # Without a host, KELU draws the tray's status icon itself, from the pre-drawn symbolic
        # images: no SVG renderer is loaded into the program for it.
        maps = Path(f"/proc/{program.process.pid}/maps").read_text()
        self.assertNotIn("librsvg", maps)
        self.assertNotIn("pixbufloader-svg", maps)


if __name__ == "__main__":
    main()
