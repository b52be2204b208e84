"""Updates as a person lives them: KELU installed with `cmake --install` into a folder of its own,
a newer build packaged and signed with a key only the development configuration trusts, served
by a local HTTPS update server. The background check installs the update and says so; a click
on "Update ready" restarts into the new version; checks from the menu say what they found."""

import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

from gi.repository import Gio, GLib

from harness import BUILD_DIR, Dunst, KeluTestCase, main, page, wait_until

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "harness"))
from update_server import MinisignKey, file_route, json_route, make_package, manifest  # noqa: E402
from update_server import status_route  # noqa: E402

NEXT_BUILD = Path(os.environ.get("KELU_NEXT_VERSION_DIR", BUILD_DIR / "next-version"))
VERSION = os.environ.get("KELU_VERSION", "0.1.0")
NEXT_VERSION = os.environ.get("KELU_NEXT_VERSION", "0.2.0")

TEXTS = {
    "en": {"ready": ("Update ready", "Click to restart KELU on the new version."),
           "latest": ("KELU", "You're on the latest version of KELU."),
           "failed": ("KELU", "Couldn't check for updates.")},
    "it": {"ready": ("Aggiornamento pronto", "Clicca per riavviare KELU con la nuova versione."),
           "latest": ("KELU", "Hai gi\u00e0 l'ultima versione di KELU."),
           "failed": ("KELU", "Non \u00e8 stato possibile controllare gli aggiornamenti.")},
}


def install(build: Path, prefix: Path) -> None:
    for component in ([], ["--component", "development"]):
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix), *component],
                       check=True, stdout=subprocess.DEVNULL)


class UpdateRoundTrip(KeluTestCase):
    def setUp(self):
        super().setUp()
        self.assertTrue((NEXT_BUILD / "bin" / "kelu-dev").exists(),
                        f"the next version is built in {NEXT_BUILD}")
        self.bundle = self.folder / "apps" / "kelu"
        shutil.rmtree(self.folder / "apps", ignore_errors=True)
        install(BUILD_DIR, self.bundle)
        staged = self.folder / "next"
        shutil.rmtree(staged, ignore_errors=True)
        install(NEXT_BUILD, staged)
        key = MinisignKey(self.folder / "keys")
        package = make_package(staged, self.folder / f"kelu-{NEXT_VERSION}.tar.gz")
        self.updates = self.make_site("127.0.0.1")
        self.updates.route(f"/kelu-{NEXT_VERSION}.tar.gz", file_route(package))
        url = f"{self.updates.origin}/kelu-{NEXT_VERSION}.tar.gz"
        self.offer = json_route(manifest(NEXT_VERSION, url, key.sign(package, NEXT_VERSION)))
        self.updates.route("/latest.json", self.offer)
        self.env = {"KELU_DEV_UPDATE_ENDPOINTS": f"{self.updates.origin}/latest.json",
                    "KELU_DEV_UPDATE_PUBKEY": key.pubkey_base64,
                    "KELU_DEV_UPDATE_INTERVAL": "3600"}
        self.site.route("/workspace", lambda r: page(
            "<script>report({kind: 'loaded', version: window.__KELU_DESKTOP__.version})</script>"))
        self.banners = self.recorder("notifications")

    def start_installed(self, **env):
        return self.start_program(program=self.bundle / "bin" / "kelu-dev",
                                  extra_env={**self.env, **env})

    def shown(self):
        return [entry[2:] for entry in self.banners.entries() if entry[0] == "KELU"]

    def check_from_the_menu(self):
        path = "/" + self.identifier.replace(".", "/")
        Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
            self.identifier, path, "org.gtk.Actions", "Activate",
            GLib.Variant("(sava{sv})", ("check-updates", [], {})), None,
            Gio.DBusCallFlags.NONE, 5000, None)

    def restart_item_enabled(self) -> bool:
        path = "/" + self.identifier.replace(".", "/")
        described = Gio.bus_get_sync(Gio.BusType.SESSION).call_sync(
            self.identifier, path, "org.gtk.Actions", "Describe",
            GLib.Variant("(s)", ("restart-update",)), GLib.VariantType("((bgav))"),
            Gio.DBusCallFlags.NONE, 5000, None)
        return described.unpack()[0][0]

    def test_the_background_check_installs_the_update_and_a_click_restarts_into_it(self):
        program = self.start_installed()
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "loaded")["version"], VERSION)
        ready = self.banners.wait_entries(1, timeout=60)[0]
        self.assertEqual(ready[2:], list(TEXTS["en"]["ready"]))
        wait_until(self.restart_item_enabled, what="Restart to Update enabled")
        Dunst.wait_displayed(1)
        self.site.reports.clear()
        Dunst.click_top()
        # The process replaces itself with the program now in the bundle.
        reloaded = self.site.wait_report(lambda r: r["kind"] == "loaded", timeout=40)
        self.assertEqual(reloaded["version"], NEXT_VERSION)
        self.assertIsNone(program.process.poll(), "the new version is the running instance")
        self.assertFalse(self.restart_item_enabled(), "nothing to restart into any more")

        # A check from the menu now finds nothing newer, then a failing server, then two at once.
        Dunst.close_all()
        self.check_from_the_menu()
        wait_until(lambda: self.shown()[-1:] == [list(TEXTS["en"]["latest"])],
                   what=f"up to date; shown {self.shown()}")
        self.updates.route("/latest.json", status_route(500))
        self.check_from_the_menu()
        wait_until(lambda: self.shown()[-1:] == [list(TEXTS["en"]["failed"])],
                   what=f"check failed; shown {self.shown()}")
        Dunst.close_all()
        self.updates.route("/latest.json", self.offer)
        before = len(self.banners.entries())
        self.check_from_the_menu()
        self.check_from_the_menu()
        wait_until(lambda: len(self.banners.entries()) >= before + 2, timeout=60,
                   what="two answers")
        time.sleep(1)
        self.assertEqual(Dunst.displayed(), 1, "the second answer replaces the first")
        self.assertEqual(program.quit(), 0)

    def test_a_background_check_that_fails_says_nothing_and_menu_checks_speak_italian(self):
        self.updates.route("/latest.json", status_route(500))
        program = self.start_installed(LANGUAGE="it_IT", LANG="it_IT.UTF-8")
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        wait_until(lambda: self.updates.requests_for("/latest.json"), what="the first check")
        time.sleep(3)
        self.assertEqual(self.banners.entries(), [], "a failed background check is silent")
        self.check_from_the_menu()
        wait_until(lambda: self.shown() == [list(TEXTS["it"]["failed"])],
                   what=f"the failure in Italian; shown {self.shown()}")
        self.updates.route("/latest.json", status_route(204))
        self.check_from_the_menu()
        wait_until(lambda: self.shown()[-1:] == [list(TEXTS["it"]["latest"])],
                   what=f"up to date in Italian; shown {self.shown()}")
        self.updates.route("/latest.json", self.offer)
        self.check_from_the_menu()
        wait_until(lambda: [e[2:] for e in self.banners.entries()][-1:] ==
                   [list(TEXTS["it"]["ready"])], timeout=60,
                   what=f"the update ready in Italian; {self.banners.entries()}")
        self.assertEqual(program.quit(), 0)


if __name__ == "__main__":
    main()
