"""The running application: launch screen, start page, titles, hiding and reopening, popups,
where navigations and new-window requests go, and camera and microphone permissions."""

import re
import time

from harness import KeluTestCase, Response, free_port, main, page, run, wait_until

# A page whose whole surface is one button: each click runs the next step of window.steps, so
# every step runs with a real user gesture.
STEPPER = """
<style>html,body{margin:0;height:100%}#go{width:100vw;height:100vh;font-size:40px}</style>
<button id=go>next</button>
<script>
let step = 0;
document.getElementById('go').onclick = () => { const s = window.steps[step++]; if (s) s(); };
</script>"""


def frame_position(window) -> tuple[int, int]:
    """Outer (frame) position: the client position minus the decorations the manager added."""
    x, y, _, _ = window.geometry()
    extents = run("xprop", "-id", window.id, "_NET_FRAME_EXTENTS")
    numbers = [int(n) for n in re.findall(r"\d+", extents.split("=", 1)[-1])] or [0, 0, 0, 0]
    return x - numbers[0], y - numbers[2]


class LaunchScreen(KeluTestCase):
    def test_hands_the_main_window_to_the_start_page(self):
        self.site.route("/workspace", lambda r: page(
            "<script>report({kind: 'loaded', start: window.__KELU_START__, href: location.href,"
            " agent: navigator.userAgent, history: history.length})</script>"))
        program = self.start_program()
        report = self.site.wait_report(lambda r: r["kind"] == "loaded")
        self.assertEqual(report["start"], self.site.origin + "/workspace")
        self.assertEqual(report["href"], self.site.origin + "/workspace")
        self.assertEqual(report["history"], 1, "the launch page must not stay in the history")
        self.assertRegex(report["agent"], r"^Mozilla/5\.0 \(X11; Linux \w+\) AppleWebKit/605\.1\.15 "
                                          r"\(KHTML, like Gecko\) Version/18\.0 Safari/605\.1\.15$")
        self.assertTrue(self.site.requests_for("/manifest.webmanifest"), "the launch page probes")
        window = program.window("main")
        self.assertTrue(window.mapped)
        self.assertEqual(window.geometry()[2:], (1280, 840))

    def test_offline_view_recovers_by_itself_when_the_service_comes_back(self):
        port = free_port()
        program = self.start_program(origin=f"https://127.0.0.1:{port}")
        window = program.window("main")
        time.sleep(3)  # the first probe has failed: the offline view is up
        self.assertEqual(window.title, "KELU")
        site = self.make_site("127.0.0.1", port=port, start=False)
        site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        site.start()
        self.addCleanup(site.stop)
        # The launch page retries every 15 seconds while offline; no click is needed.
        site.wait_report(lambda r: r["kind"] == "loaded", timeout=30)

    def test_main_window_cannot_be_made_smaller_than_its_minimum(self):
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        program = self.start_program()
        self.site.wait_report()
        window = program.window("main")
        run("xdotool", "windowsize", "--sync", window.id, "400", "300")
        time.sleep(0.5)
        _, _, width, height = window.geometry()
        self.assertGreaterEqual(width, 900)
        self.assertGreaterEqual(height, 600)


    def test_the_first_frames_a_person_sees_are_the_launch_screen(self):
        # Samples a point of the screen that the main window covers (not its icon), as often as
        # it can from the start, until the site page shows: every colour seen in between must be
        # the launch screen's, never the toolkit's grey or the engine's white.
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk

        site_colour = (48, 96, 192)

        def slow_start_page(request):
            time.sleep(1.5)  # long enough for the launch screen to be seen before the hand-over
            return page("<body style='background:#3060c0'></body>")

        self.site.route("/workspace", slow_start_page)
        root = Gdk.get_default_root_window()
        x, y = root.get_width() // 2 - 300, root.get_height() // 2 - 200

        def colour_at_point() -> tuple:
            return tuple(Gdk.pixbuf_get_from_window(root, x, y, 1, 1).get_pixels()[:3])

        for theme, launch_colour in (("", (252, 252, 252)), ("Adwaita:dark", (17, 18, 20))):
            with self.subTest(theme=theme or "light"):
                wait_until(lambda: colour_at_point() == (0, 0, 0), what="an empty screen")
                program = self.start_program(extra_env={"GTK_THEME": theme} if theme else None)
                seen = []
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline and (not seen or seen[-1] != site_colour):
                    colour = colour_at_point()
                    if colour != (0, 0, 0) and (not seen or seen[-1] != colour):
                        seen.append(colour)
                    time.sleep(0.01)
                self.assertEqual(seen, [launch_colour, site_colour])
                program.kill()


class StartupFailures(KeluTestCase):
    def test_an_unusable_configuration_is_a_fatal_start_up_error(self):
        cases = [
            ({"KELU_DEV_SERVICE_ORIGIN": "http://127.0.0.1:8080"}, "must be an https URL"),
            ({"KELU_DEV_UPDATE_ENDPOINTS": "http://updates.test/latest.json"},
             "the update endpoint http://updates.test/latest.json is not an https URL"),
        ]
        for env, reason in cases:
            with self.subTest(env=env):
                program = self.start_program(extra_env=env)
                self.assertEqual(program.process.wait(30), 101)
                self.assertIn("the generated application context failed during its creation",
                              program.output)
                self.assertIn(reason, program.output)
                self.assertEqual(program.windows(), [], "no window was opened")


class MainWindow(KeluTestCase):
    def test_title_follows_the_page_with_blank_titles_shown_as_kelu(self):
        self.site.route("/workspace", lambda r: page(STEPPER + """<script>
            window.steps = [
              () => { document.title = '\\u00a0Inbox (3)\\u00a0'; },
              () => { document.title = '\\u00a0\\u3000'; },
              () => { document.title = 'Chat'; },
            ];
            report({kind: 'loaded'});</script>""", title="Workspace"))
        program = self.start_program()
        self.site.wait_report()
        window = program.window("main")
        wait_until(lambda: window.title == "Workspace", what="the page title")
        window.click()
        wait_until(lambda: window.title == "\u00a0Inbox (3)\u00a0", what="title with blanks kept")
        window.click()
        wait_until(lambda: window.title == "KELU", what="blank title shown as KELU")
        window.click()
        wait_until(lambda: window.title == "Chat", what="the next title")

    def test_closing_hides_and_launching_again_shows_the_same_page(self):
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        program = self.start_program()
        self.site.wait_report()
        window = program.window("main")
        window.close()
        wait_until(lambda: not window.mapped, what="main window hidden")
        time.sleep(0.5)
        self.assertIsNone(program.process.poll(), "closing the window must not end the program")
        self.assertEqual(program.launch_again(), 0)
        wait_until(lambda: window.mapped, what="main window shown again")
        self.assertEqual(program.windows()[0].id, window.id, "the same window comes back")
        self.assertEqual(len(self.site.requests_for("/workspace")), 1, "the page was not reloaded")

    def test_quitting_ends_the_program_with_status_zero(self):
        self.site.route("/workspace", lambda r: page("<script>report({kind: 'loaded'})</script>"))
        program = self.start_program()
        self.site.wait_report()
        program.window("main").close()
        self.assertEqual(program.quit(), 0)


class Popups(KeluTestCase):
    def test_site_requests_become_numbered_popups_with_the_requested_geometry(self):
        self.site.route("/popup", lambda r: page(
            "<script>report({kind: 'popup', query: location.search, opener: !!window.opener,"
            " start: typeof window.__KELU_START__})</script>", title="Popup"))
        self.site.route("/workspace", lambda r: page(STEPPER + """<script>
            window.steps = [
              () => window.open('/popup?n=0', '', 'width=480,height=640,left=100,top=50'),
              () => window.open('/popup?n=1'),
              () => window.open('/popup?n=2'),
            ];
            report({kind: 'loaded'});</script>"""))
        program = self.start_program()
        self.site.wait_report()
        main_window = program.window("main")

        main_window.click()
        first = self.site.wait_report(lambda r: r["kind"] == "popup" and r["query"] == "?n=0")
        self.assertTrue(first["opener"], "the popup stays linked to the page that opened it")
        popup0 = program.window("popup-0")
        wait_until(lambda: popup0.mapped, what="popup-0 shown")
        self.assertEqual(popup0.geometry()[2:], (480, 640))
        self.assertEqual(frame_position(popup0), (100, 50))
        wait_until(lambda: popup0.title == "Popup", what="popup title")

        main_window.click()
        self.site.wait_report(lambda r: r["kind"] == "popup" and r["query"] == "?n=1")
        popup1 = program.window("popup-1")
        wait_until(lambda: popup1.mapped, what="popup-1 shown")
        self.assertEqual(popup1.geometry()[2:], (800, 600), "no features: the default size")

        popup0.close()
        wait_until(lambda: all(w.role != "popup-0" for w in program.windows()),
                   what="popup-0 destroyed")
        self.assertTrue(main_window.mapped, "closing a popup leaves the main window alone")
        main_window.click()
        self.site.wait_report(lambda r: r["kind"] == "popup" and r["query"] == "?n=2")
        program.window("popup-2")  # numbers are not given out again


    def test_an_empty_window_open_makes_a_popup_the_page_can_write_or_send_on(self):
        self.site.route("/popup", lambda r: page("""<script>
            window.__keluInvoke('notification_permission', {})
              .then(answer => report({kind: 'popup', query: location.search, answer}),
                    error => report({kind: 'popup', query: location.search, error: String(error)}));
            </script>"""))
        self.site.route("/workspace", lambda r: page(STEPPER + """<script>
            window.steps = [
              () => {
                const w = window.open();
                report({kind: 'opened', got: !!w});
                w.document.write('<title>Written</title><p>written by the opener</p>');
                w.document.close();
              },
              () => { window.open().location = '/popup?sent'; },
            ];
            report({kind: 'loaded'});</script>"""))
        program = self.start_program()
        self.site.wait_report(lambda r: r["kind"] == "loaded")
        main_window = program.window("main")
        main_window.click()
        self.assertTrue(self.site.wait_report(lambda r: r["kind"] == "opened")["got"])
        written = program.window("popup-0")
        wait_until(lambda: written.title == "Written", what="the written popup's title")
        main_window.click()
        # A window that started empty and was sent to a site page keeps the page API.
        self.assertEqual(self.site.wait_report(lambda r: r["kind"] == "popup"),
                         {"kind": "popup", "query": "?sent", "answer": "granted"})
        program.window("popup-1")


class Routing(KeluTestCase):
    def test_new_windows_and_navigations_go_where_they_belong(self):
        other = self.make_site("127.0.0.2")
        other.route("/page", lambda r: page("<script>report({kind: 'other-page'})</script>"))
        self.site.route("/popup", lambda r: page("<script>report({kind: 'popup'})</script>"))
        origin = self.site.origin
        plain = origin.replace("https:", "http:")
        self.site.route("/workspace", lambda r: page(STEPPER + f"""<script>
            function link(href) {{
              const a = document.createElement('a'); a.href = href; a.target = '_blank';
              document.body.append(a); a.click();
            }}
            window.steps = [
              () => window.open('{other.origin}/new'),
              () => window.open('{plain}/plain'),
              () => window.open('file:///etc/hostname'),
              () => link('{other.origin}/linked'),
              () => link('{origin}/popup'),
              () => {{ location.href = 'mailto:someone@kelu.example?subject=hi'; }},
              () => {{ location.href = 'tel:+390612345'; }},
              () => {{ location.href = 'file:///etc/hostname'; }},
              () => {{ report({{kind: 'still-here'}}); }},
              () => {{ location.href = '{other.origin}/page'; }},
            ];
            report({{kind: 'loaded'}});</script>"""))
        program = self.start_program()
        self.site.wait_report()
        window = program.window("main")

        window.click()
        self.handler.wait_opened(f"{other.origin}/new")
        window.click()
        self.handler.wait_opened(f"{plain}/plain")
        window.click()  # a file URL opens nothing
        window.click()
        self.handler.wait_opened(f"{other.origin}/linked")
        self.assertEqual([w.role for w in program.windows()], ["main"], "no window for other sites")
        window.click()
        self.site.wait_report(lambda r: r["kind"] == "popup")
        program.window("popup-0")
        window.click()
        self.handler.wait_opened("mailto:someone@kelu.example?subject=hi")
        window.click()
        self.handler.wait_opened("tel:+390612345")
        window.click()  # navigation to a file URL is refused
        window.click()
        self.site.wait_report(lambda r: r["kind"] == "still-here")
        self.assertEqual(len(self.site.requests_for("/workspace")), 1, "the page stayed")
        self.assertFalse(any("file:" in uri for uri in self.handler.opened()))
        window.click()  # any web page may load in a window once a page navigates there
        other.wait_report(lambda r: r["kind"] == "other-page")


class CameraAndMicrophone(KeluTestCase):
    CAPTURE = """<script>
        navigator.mediaDevices.getUserMedia({audio: true, video: true})
          .then(s => report({kind: 'media', page: location.host,
                             tracks: s.getTracks().map(t => t.kind).sort()}))
          .catch(e => report({kind: 'media', page: location.host, error: e.name}))
          .then(() => { if (window.next) location.href = window.next; });
        </script>"""

    def test_allowed_for_the_site_and_refused_elsewhere(self):
        other = self.make_site("127.0.0.2")
        other.route("/call", lambda r: page(self.CAPTURE))
        self.site.route("/workspace", lambda r: page(
            f"<script>window.next = '{other.origin}/call'</script>" + self.CAPTURE))
        self.start_program()
        site_report = self.site.wait_report(lambda r: r["kind"] == "media")
        self.assertEqual(site_report.get("tracks"), ["audio", "video"], site_report)
        other_report = other.wait_report(lambda r: r["kind"] == "media")
        self.assertEqual(other_report.get("error"), "NotAllowedError", other_report)


if __name__ == "__main__":
    main()
