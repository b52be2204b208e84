"""The page API through the real transport: what an admitted page's calls answer, and that every
other page is refused before any application code runs."""

import os
import signal
import time

from harness import Dunst, KeluTestCase, main, page, wait_until
from test_windows import STEPPER

COMMANDS = ["notify", "set_badge", "open_external_url", "remove_notification",
            "notification_permission", "request_notification_permission",
            "open_notification_settings"]

CALL = """<script>
async function call(name, args) {
  try { return {ok: await window.__keluInvoke(name, args)}; }
  catch (e) { return {error: String(e)}; }
}
async function callAll() {
  const out = {};
  for (const name of %s) out[name] = await call(name, {id: 'x', title: 't', body: '', count: 1,
                                                      url: 'https://other.test/'});
  return out;
}
</script>""" % COMMANDS


class AdmittedPages(KeluTestCase):
    def setUp(self):
        super().setUp()
        self.settings_log = self.folder / "settings-opened.txt"
        fake_bin = self.folder / "bin"
        fake_bin.mkdir(exist_ok=True)
        (fake_bin / "gnome-control-center").write_text(
            f"#!/bin/sh\necho \"$@\" >> '{self.settings_log}'\n")
        (fake_bin / "gnome-control-center").chmod(0o755)
        self.env = {"PATH": f"{fake_bin}:{os.environ['PATH']}"}

    def test_a_site_page_calls_every_command_and_sees_the_answers(self):
        self.site.route("/workspace", lambda r: page(CALL + """<script>
            (async () => {
              const out = {};
              out.notify = await call('notify', {id: 'n1', title: 'Hello', body: 'b', url: null});
              out.notify_no_url = await call('notify', {id: 'n2', title: 'Hi', body: ''});
              out.notify_no_id = await call('notify', {title: 'Hi', body: ''});
              out.remove = await call('remove_notification', {id: 'n1'});
              out.badge = await call('set_badge', {count: -1});
              out.badge_fraction = await call('set_badge', {count: 3.5});
              out.open = await call('open_external_url', {url: 'HTTPS://Other.Test'});
              out.mail = await call('open_external_url', {url: 'mailto:someone@kelu.example'});
              out.tel = await call('open_external_url', {url: 'tel:+390612345'});
              out.relative = await call('open_external_url', {url: 'other.test/x'});
              const both = await Promise.all([call('request_notification_permission'),
                                              call('request_notification_permission')]);
              out.requests = both;
              out.permission = await call('notification_permission', {});
              out.settings = await call('open_notification_settings', {});
              out.unknown = await call('frobnicate', {});
              report({kind: 'answers', answers: out});
            })();</script>"""))
        self.start_program(extra_env=self.env)
        answers = self.site.wait_report(lambda r: r["kind"] == "answers")["answers"]
        self.assertEqual(answers["notify"], {"ok": None})
        self.assertEqual(answers["notify_no_url"], {"ok": None})
        self.assertEqual(answers["notify_no_id"], {"error": "invalid args `id` for command `notify`: "
                                                            "command notify missing required key id"})
        self.assertEqual(answers["remove"], {"ok": None})
        self.assertEqual(answers["badge"], {"ok": None})
        self.assertEqual(answers["badge_fraction"],
                         {"error": "invalid args `count` for command `set_badge`: "
                                   "invalid type: floating point `3.5`, expected i64"})
        self.assertEqual(answers["open"], {"ok": None})
        self.assertEqual(answers["mail"], {"ok": None})
        self.assertEqual(answers["tel"], {"error": "unsupported scheme"})
        self.assertEqual(answers["relative"], {"error": "relative URL without a base"})
        self.assertEqual(answers["requests"], [{"ok": "granted"}, {"ok": "granted"}])
        self.assertEqual(answers["permission"], {"ok": "granted"})
        self.assertEqual(answers["settings"], {"ok": None})
        self.assertEqual(answers["unknown"], {"error": "Command frobnicate not allowed by ACL"})
        self.handler.wait_opened("https://other.test/")
        self.handler.wait_opened("mailto:someone@kelu.example")
        wait_until(lambda: self.settings_log.exists(), what="notification settings opened")
        Dunst.wait_displayed(1)  # n2; n1 was withdrawn
        self.assertNotIn("tel:+390612345", self.handler.opened())

    def test_a_popups_page_may_use_the_page_api(self):
        self.site.route("/popup", lambda r: page(CALL + """<script>
            (async () => report({kind: 'popup', answers: await callAll(),
                                 api: typeof window.__KELU_DESKTOP__}))();</script>"""))
        self.site.route("/workspace", lambda r: page(STEPPER + """<script>
            window.steps = [() => window.open('/popup')];
            report({kind: 'loaded'});</script>"""))
        program = self.start_program(extra_env=self.env)
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        program.window("main").click()
        report = self.site.wait_report(lambda r: r["kind"] == "popup")
        self.assertEqual(report["api"], "object")
        for name in COMMANDS:
            self.assertIn("ok", report["answers"][name], (name, report["answers"][name]))


class PagesThatGoAway(KeluTestCase):
    def test_answers_to_closed_windows_and_dead_web_processes_are_dropped_safely(self):
        self.site.route("/popup", lambda r: page("""<script>
            for (let i = 0; i < 20; i++) window.__keluInvoke('request_notification_permission', {});
            window.__keluInvoke('set_badge', {count: 1});
            window.close();</script>"""))
        self.site.route("/calling", lambda r: page(CALL + """<script>
            for (let i = 0; i < 20; i++) call('request_notification_permission');
            report({kind: 'calling'});</script>"""))
        self.site.route("/workspace", lambda r: page(STEPPER + CALL + """<script>
            window.steps = [
              () => window.open('/popup'),
              async () => report({kind: 'after', answers: await callAll()}),
              () => window.open('/calling'),
            ];
            report({kind: 'loaded'});</script>"""))
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        main_window = program.window("main")
        main_window.click()
        self.site.wait_request("/popup")
        wait_until(lambda: all(w.role != "popup-0" for w in program.windows()),
                   what="the popup closed itself")
        time.sleep(1)
        main_window.click()
        report = self.site.wait_report(lambda r: r["kind"] == "after")
        self.assertEqual(report["answers"]["notification_permission"], {"ok": "granted"})

        # A web process that dies mid-call takes only its pages down.
        main_window.click()
        self.site.wait_report(lambda r: r["kind"] == "calling")
        web_processes = program.web_processes()
        self.assertTrue(web_processes, "the program's web process is found")
        for pid in web_processes:
            os.kill(pid, signal.SIGKILL)
        time.sleep(2)
        self.assertIsNone(program.process.poll(), "the application keeps running")
        self.assertEqual(program.quit(), 0)


class RefusedPages(KeluTestCase):
    def test_other_origins_plain_http_and_foreign_frames_are_refused(self):
        other = self.make_site("127.0.0.2")
        plain = self.make_site("127.0.0.1", tls=False)
        refused_page = CALL + """<script>
            (async () => {
              const made = new Notification('from elsewhere');
              let badge = 'resolved';
              try { await navigator.setAppBadge(2); } catch (e) { badge = String(e); }
              await report({kind: 'refused', answers: await callAll(), made: made.title, badge,
                            api: typeof window.__KELU_DESKTOP__});
              if (window.next) location.href = window.next;
            })();</script>"""
        other.route("/page", lambda r: page(
            f"<script>window.next = '{plain.origin}/page';</script>" + refused_page))
        plain.route("/page", lambda r: page(
            f"<script>window.next = '{self.site.origin}/framed';</script>" + refused_page))
        other.route("/frame", lambda r: page("""<script>
            let parentCall = 'no error';
            try { parent.__keluInvoke('set_badge', {count: 1}); } catch (e) { parentCall = e.name; }
            report({kind: 'frame', invoke: typeof window.__keluInvoke,
                    api: typeof window.__KELU_DESKTOP__, parentCall});</script>"""))
        self.site.route("/framed", lambda r: page(f"<iframe src='{other.origin}/frame'></iframe>"))
        self.site.route("/workspace", lambda r: page(
            f"<script>location.href = '{other.origin}/page';</script>"))
        self.start_program()

        for site in (other, plain):
            report = site.wait_report(lambda r: r["kind"] == "refused")
            self.assertEqual(report["api"], "object", "every page has the bridge")
            self.assertEqual(report["made"], "from elsewhere", "the shim swallows the refusal")
            self.assertEqual(report["badge"], "Command set_badge not allowed by ACL")
            for name in COMMANDS:
                self.assertEqual(report["answers"][name],
                                 {"error": f"Command {name} not allowed by ACL"}, (site.origin, name))
        frame = other.wait_report(lambda r: r["kind"] == "frame")
        self.assertEqual(frame, {"kind": "frame", "invoke": "undefined", "api": "undefined",
                                 "parentCall": "SecurityError"})
        self.assertEqual(Dunst.displayed(), 0, "refused pages post no banner")


if __name__ == "__main__":
    main()
