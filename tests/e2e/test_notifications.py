"""Notifications through the desktop's notification server (dunst in the private session): a click
brings the main window forward and reaches the page, download banners reveal their file, and the
launcher badge carries the clamped count."""

import json
import time

from harness import Dunst, KeluTestCase, main, page, wait_until

# The page wraps the click entry point so every click the application routes to it is reported
# with the exact id and link, then handled by the bridge as usual.
WATCH_CLICKS = """<script>
const bridgeClick = window.__keluDesktopClick;
window.__keluDesktopClick = (id, url) => { report({kind: 'click', id, url}); bridgeClick(id, url); };
window.__keluDesktopOpen = url => report({kind: 'open', url});
</script>"""


class Clicks(KeluTestCase):
    def test_a_click_brings_the_main_window_forward_and_runs_the_handler(self):
        self.site.route("/workspace", lambda r: page(WATCH_CLICKS + """<script>
            const n = new Notification('New message', {tag: 'chat-1', body: 'a < b & c'});
            n.onclick = e => report({kind: 'onclick', id: e.target._id});
            report({kind: 'loaded'});</script>"""))
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        Dunst.wait_displayed(1)
        window = program.window("main")
        window.close()
        wait_until(lambda: not window.mapped, what="main window hidden")

        Dunst.click_top()
        click = self.site.wait_report(lambda r: r["kind"] == "click")
        self.assertEqual((click["id"], click["url"]), ("chat-1", ""))
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "onclick")["id"], "chat-1")
        wait_until(lambda: window.mapped, what="main window shown by the click")
        time.sleep(0.3)
        self.assertFalse(any(r["kind"] == "open" for r in self.site.reports),
                         "the handler runs instead of any link")

    def test_an_unknown_id_follows_its_link_with_id_and_link_intact(self):
        tricky_id = 'chat "7" \\ line\nbreak \u2028 end'
        link = 'https://kelu.example/chat/42?a="b"'
        self.site.route("/workspace", lambda r: page(WATCH_CLICKS + f"""<script>
            window.__KELU_DESKTOP__.notify({{id: {json.dumps(tricky_id)}, title: 'Linked',
                                            url: {json.dumps(link)}}});
            report({{kind: 'loaded'}});</script>"""))
        self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        Dunst.wait_displayed(1)
        Dunst.click_top()
        click = self.site.wait_report(lambda r: r["kind"] == "click")
        self.assertEqual((click["id"], click["url"]), (tricky_id, link))
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "open")["url"], link)


class ReservedIds(KeluTestCase):
    def test_pages_cannot_post_the_applications_own_banners(self):
        self.site.route("/workspace", lambda r: page("""<script>
            (async () => {
              const out = [];
              for (const id of ['kelu-update-ready', 'download:/etc/passwd', 'download:']) {
                try { await window.__keluInvoke('notify', {id, title: 'T', body: ''}); out.push('ok'); }
                catch (e) { out.push(String(e)); }
              }
              new Notification('Restart?', {tag: 'kelu-update-ready'});
              report({kind: 'answers', out});
            })();</script>"""))
        self.start_program()
        out = self.site.wait_report(lambda r: r["kind"] == "answers")["out"]
        self.assertEqual(out, [
            'invalid args `id` for command `notify`: the id "kelu-update-ready" is reserved for '
            "KELU's own notifications",
            'invalid args `id` for command `notify`: the id "download:/etc/passwd" is reserved for '
            "KELU's own notifications",
            'invalid args `id` for command `notify`: the id "download:" is reserved for KELU\'s own '
            "notifications",
        ])
        time.sleep(1)
        self.assertEqual(Dunst.displayed(), 0, "no banner under a reserved id")


class CutTexts(KeluTestCase):
    def test_a_title_cut_inside_an_emoji_still_makes_a_banner(self):
        self.site.route("/workspace", lambda r: page(WATCH_CLICKS + r"""<script>
            const title = 'Ada: see you \ud83d';
            const n = new Notification(title, {tag: 'cut', body: '\ude00 tail'});
            window.__keluInvoke('notify', {id: 'direct', title, body: ''})
              .then(answer => report({kind: 'answer', answer}),
                    error => report({kind: 'answer', error: String(error)}));</script>"""))
        self.start_program()
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "answer"),
                         {"kind": "answer", "answer": None})
        Dunst.wait_displayed(2)
        Dunst.click_top()
        self.assertIn(self.site.wait_report(lambda r: r["kind"] == "click")["id"],
                      ("cut", "direct"))


class Downloads(KeluTestCase):
    def test_download_without_colon_takes_the_page_route(self):
        self.site.route("/workspace", lambda r: page(WATCH_CLICKS + """<script>
            window.__KELU_DESKTOP__.notify({id: 'download', title: 'Not a download', url: '/x'});
            report({kind: 'loaded'});</script>"""))
        self.start_program()
        self.site.wait_report()
        Dunst.wait_displayed(1)
        Dunst.click_top()
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "click")["id"], "download")


class Badge(KeluTestCase):
    def test_the_launcher_entry_carries_the_clamped_count(self):
        entries = self.recorder("launcher-entry")
        self.site.route("/workspace", lambda r: page("""<script>
            (async () => {
              for (const c of [3, 120000, 99999, 1, 0, -5]) await navigator.setAppBadge(c);
              report({kind: 'done'});
            })();</script>"""))
        self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "done")
        recorded = entries.wait_entries(6)
        uri = f"application://{self.identifier}.desktop"
        self.assertEqual(recorded, [
            [uri, {"count": 3, "count-visible": True}],
            [uri, {"count": 99999, "count-visible": True}],
            [uri, {"count": 99999, "count-visible": True}],
            [uri, {"count": 1, "count-visible": True}],
            [uri, {"count": 0, "count-visible": False}],
            [uri, {"count": 0, "count-visible": False}],
        ])


if __name__ == "__main__":
    main()
