#!/usr/bin/python3
"""The page bridge (assets/bridge.js) in a real WebKitGTK view.

The bridge runs as the application runs it: a top-frame script before the page's own, with the
version filled in. In place of the application's invoke function, a script that runs first records
every call and answers from a table the test sets, so each behaviour of the page API, the
Notification replacement, the badge shims and the click entry point can be checked exactly.
Run inside tests/harness/with-session (it needs a display).
"""

from __future__ import annotations

import json
import sys
import unittest
from pathlib import Path

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

ROOT = Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tests" / "harness"))
from main_loop import run_until  # noqa: E402

BRIDGE = (ROOT / "assets" / "bridge.js").read_text().replace("__KELU_VERSION__", "0.1.0")
PAGE_URL = "https://kelu.example/workspace"

# Records calls in window.__calls; answers from window.__answers[command]: a value resolves, an
# object {reject: text} rejects. Unlisted commands resolve with null.
FAKE_INVOKE = """
window.__calls = [];
window.__answers = {notification_permission: 'granted'};
window.__keluInvoke = function (command, args) {
  window.__calls.push([command, args]);
  const answer = window.__answers[command];
  if (answer && answer.reject) return Promise.reject(answer.reject);
  return Promise.resolve(answer === undefined ? null : answer);
};
"""




class Page:
    def __init__(self, scripts: list[str]):
        content = WebKit2.UserContentManager()
        for source in scripts:
            content.add_script(WebKit2.UserScript.new(
                source, WebKit2.UserContentInjectedFrames.TOP_FRAME,
                WebKit2.UserScriptInjectionTime.START, None, None))
        self.view = WebKit2.WebView(web_context=WebKit2.WebContext.new_ephemeral(),
                                    user_content_manager=content)
        self.window = Gtk.Window()
        self.window.add(self.view)
        self.window.show_all()
        self.loaded = False
        self.view.connect("load-changed", self._on_load)
        self.view.load_html("<!doctype html><title>t</title><body>page</body>", PAGE_URL)
        if not run_until(lambda: self.loaded, 20):
            raise TimeoutError("the page did not load")

    def _on_load(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self.loaded = True

    def close(self):
        self.window.destroy()

    def run(self, body: str):
        """Runs an async function body in the page and returns its JSON result."""
        box = {}

        def done(view, result):
            try:
                value = view.evaluate_javascript_finish(result)
                box["value"] = json.loads(value.to_json(0) or "null")
            except GLib.Error as error:
                box["error"] = error.message

        script = f"(async () => {{ {body} }})().then(v => JSON.stringify(v === undefined ? null : v))"
        wrapped = f"{script}"
        self.view.call_async_javascript_function(
            f"return await {wrapped};", -1, None, None, None, None, done)
        if not run_until(lambda: box, 10):
            raise TimeoutError(f"no answer to {body!r}")
        if "error" in box:
            raise AssertionError(f"{body!r} failed: {box['error']}")
        return json.loads(box["value"])

    def calls(self, command: str | None = None):
        calls = self.run("return window.__calls;")
        return [args for name, args in calls if command is None or name == command]


class BridgeTest(unittest.TestCase):
    def setUp(self):
        self.page = Page([FAKE_INVOKE, BRIDGE])
        self.addCleanup(self.page.close)

    def test_page_api_is_frozen_and_names_the_version_and_platform(self):
        result = self.page.run("""
            const d = window.__KELU_DESKTOP__;
            d.version = 'x'; d.added = 1; delete d.notify;
            window.__KELU_DESKTOP__ = {};
            return {version: d.version, platform: d.platform, frozen: Object.isFrozen(d),
                    added: 'added' in d, notify: typeof d.notify,
                    same: window.__KELU_DESKTOP__ === d};""")
        self.assertEqual(result, {"version": "0.1.0", "platform": "linux", "frozen": True,
                                  "added": False, "notify": "function", "same": True})

    def test_notify_sends_the_texts_and_link_it_is_given(self):
        self.page.run("""
            const d = window.__KELU_DESKTOP__;
            await d.notify({id: 7, title: 'T', body: 'B', url: 'https://kelu.example/x'});
            await d.notify({id: 'a'});
            await d.notify({id: 'b', title: 'T', body: '', url: ''});""")
        self.assertEqual(self.page.calls("notify"), [
            {"id": "7", "title": "T", "body": "B", "url": "https://kelu.example/x"},
            {"id": "a", "title": "undefined", "body": "", "url": None},
            {"id": "b", "title": "T", "body": "", "url": None},
        ])

    def test_badge_counts_are_converted_before_they_are_sent(self):
        self.page.run("""
            const d = window.__KELU_DESKTOP__;
            for (const c of ['7', 2.9, -3, 'seven', undefined, 0, 120000]) await d.setBadge(c);
            await navigator.setAppBadge('7');
            await navigator.setAppBadge();
            await navigator.setAppBadge(5.5);
            await navigator.clearAppBadge();""")
        self.assertEqual([c["count"] for c in self.page.calls("set_badge")],
                         [7, 2, 0, 0, 0, 0, 120000, 0, 0, 5, 0])

    def test_refusals_reach_page_api_callers_but_not_shim_users(self):
        result = self.page.run("""
            window.__answers.set_badge = {reject: 'Command set_badge not allowed by ACL'};
            window.__answers.notify = {reject: 'Command notify not allowed by ACL'};
            let badge = null;
            try { await navigator.setAppBadge(3); } catch (e) { badge = String(e); }
            const n = new Notification('quiet');
            n.close();
            await new Promise(r => setTimeout(r, 50));
            return {badge, made: n.title};""")
        self.assertEqual(result, {"badge": "Command set_badge not allowed by ACL", "made": "quiet"})

    def test_open_external_sends_the_link_as_text(self):
        self.page.run("await window.__KELU_DESKTOP__.openExternal(new URL('mailto:a@b.test'));")
        self.assertEqual(self.page.calls("open_external_url"), [{"url": "mailto:a@b.test"}])

    def test_permission_is_remembered_from_known_answers_only(self):
        result = self.page.run("""
            const d = window.__KELU_DESKTOP__;
            const seen = [Notification.permission];
            window.__answers.notification_permission = 'denied';
            seen.push(await d.notificationPermission(), Notification.permission);
            window.__answers.notification_permission = 'maybe';
            seen.push(await d.notificationPermission(), Notification.permission);
            window.__answers.notification_permission = {reject: 'refused'};
            try { await d.notificationPermission(); seen.push('resolved'); } catch (e) { seen.push(String(e)); }
            window.__answers.request_notification_permission = 'granted';
            let called = null;
            seen.push(await Notification.requestPermission(v => { called = v; }), called);
            window.__answers.request_notification_permission = {reject: 'refused'};
            called = 'not called';
            seen.push(await Notification.requestPermission(v => { called = v; }), called);
            Notification.permission = 'default';
            seen.push(Notification.permission, Notification.maxActions);
            return seen;""")
        self.assertEqual(result, ["granted", "denied", "denied", "denied", "denied", "refused",
                                  "granted", "granted", "granted", "not called", "granted", 0])

    def test_permission_is_refreshed_at_start_and_on_focus(self):
        self.assertEqual(len(self.page.calls("notification_permission")), 1)
        self.page.run("window.dispatchEvent(new Event('focus'));")
        self.assertEqual(len(self.page.calls("notification_permission")), 2)

    def test_notifications_are_posted_under_their_tag_or_a_generated_id(self):
        result = self.page.run("""
            const a = new Notification('First', {tag: 'chat-1', body: 'one', data: {n: 1}});
            const b = new Notification('Second', {tag: 'chat-1'});
            const c = new Notification('Third');
            const d = new Notification('Fourth', null);
            await new Promise(r => setTimeout(r, 20));
            return {ids: [a._id, b._id, c._id, d._id], data: a.data, tag: c.tag,
                    handlers: [c.onclick, c.onclose, c.onshow, c.onerror]};""")
        ids = result["ids"]
        self.assertEqual(ids[:2], ["chat-1", "chat-1"])
        self.assertRegex(ids[2], r"^page-\d+-1$")
        self.assertRegex(ids[3], r"^page-\d+-2$")
        self.assertEqual(result["data"], {"n": 1})
        self.assertEqual(result["tag"], "")
        self.assertEqual(result["handlers"], [None, None, None, None])
        self.assertEqual(self.page.calls("notify")[0],
                         {"id": "chat-1", "title": "First", "body": "one", "url": None})

    def test_a_click_runs_the_notifications_own_handler_instead_of_its_link(self):
        result = self.page.run("""
            const seen = [];
            const n = new Notification('Hi', {tag: 't'});
            n.onclick = e => { seen.push(['click', e.target === n, typeof e.preventDefault]); };
            window.__keluDesktopOpen = url => seen.push(['open', url]);
            window.__keluDesktopClick('t', 'https://kelu.example/chat/1');
            const second = new Notification('Again', {tag: 'u'});
            second.addEventListener('click', () => { throw new Error('page bug'); });
            window.__keluDesktopClick('u', '/x');
            window.__keluDesktopClick('unknown', '');
            window.__keluDesktopClick('unknown', '/chat/2');
            return seen;""")
        self.assertEqual(result, [["click", True, "function"], ["open", "/chat/2"]])

    def test_closing_withdraws_the_banner_and_forgets_the_notification(self):
        result = self.page.run("""
            const seen = [];
            const n = new Notification('Hi', {tag: 'c'});
            const handler = () => seen.push('click');
            n.addEventListener('click', handler);
            n.addEventListener('close', e => seen.push(['close', e.target === n]));
            n.removeEventListener('click', () => {});
            seen.push(n.onclick === handler);
            n.close();
            window.__keluDesktopOpen = url => seen.push(['open', url]);
            window.__keluDesktopClick('c', '/after-close');
            n.removeEventListener('click', handler);
            seen.push(n.onclick);
            return seen;""")
        self.assertEqual(result, [True, ["close", True], ["open", "/after-close"], None])
        self.assertEqual(self.page.calls("remove_notification"), [{"id": "c"}])

    def test_a_click_without_a_site_handler_loads_the_link(self):
        self.page.run("window.__keluDesktopClick('nobody', 'https://kelu.example/chat/42');")
        self.assertTrue(run_until(lambda: self.page.view.get_uri() == "https://kelu.example/chat/42", 10),
                        self.page.view.get_uri())

    def test_a_click_follows_only_web_links(self):
        # A banner's link comes from whoever wrote the notification's text; only web pages open.
        result = self.page.run("""
            const opened = [];
            window.__keluDesktopOpen = url => opened.push(url);
            window.__pwned = [];
            Object.defineProperty(URL.prototype, 'protocol', {get: () => 'https:'});
            for (const link of ['javascript:window.__pwned.push(1)',
                                '  JavaScript:window.__pwned.push(2)',
                                'java\tscript:window.__pwned.push(3)',
                                '\u0001javascript:window.__pwned.push(4)',
                                'data:text/html,<script>parent.__pwned.push(5)</script>',
                                'vbscript:x', 'file:///etc/passwd', 'kelu-app://app/index.html',
                                'HTTPS://kelu.example/a', 'http://other.test/b', '/chat/3', 'c?d']) {
              window.__keluDesktopClick('nobody', link);
            }
            return {opened, pwned: window.__pwned};""")
        self.assertEqual(result, {"opened": ["HTTPS://kelu.example/a", "http://other.test/b",
                                             "/chat/3", "c?d"], "pwned": []})
        self.page.run("window.__keluDesktopOpen = undefined;"
                      "window.__keluDesktopClick('nobody', 'javascript:document.title=\"pwned\"');")
        self.assertEqual(self.page.run("return document.title;"), "t")
        self.assertEqual(self.page.view.get_uri(), PAGE_URL)

    def test_notification_is_a_configurable_writable_replacement(self):
        result = self.page.run("""
            const d = Object.getOwnPropertyDescriptor(window, 'Notification');
            return [d.configurable, d.writable, d.enumerable, Notification.name];""")
        self.assertEqual(result, [True, True, False, "DesktopNotification"])


class BridgeTwiceTest(unittest.TestCase):
    def test_a_second_run_in_the_same_page_changes_nothing(self):
        page = Page([FAKE_INVOKE, BRIDGE, "window.__first = window.__KELU_DESKTOP__;"
                     "window.__firstNotification = window.Notification;", BRIDGE])
        self.addCleanup(page.close)
        result = page.run("""return [window.__KELU_DESKTOP__ === window.__first,
                                     window.Notification === window.__firstNotification];""")
        self.assertEqual(result, [True, True])
        self.assertEqual(len(page.calls("notification_permission")), 1)


class BridgeWithoutInvokeTest(unittest.TestCase):
    def test_a_missing_invoke_function_becomes_a_rejection(self):
        page = Page([BRIDGE])
        self.addCleanup(page.close)
        result = page.run("""
            let error = null;
            try { await window.__KELU_DESKTOP__.setBadge(1); } catch (e) { error = e.name; }
            const n = new Notification('still works');
            return [error, n.title, Notification.permission];""")
        self.assertEqual(result, ["TypeError", "still works", "granted"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
