// The page side of the soak benchmark (bench/soak/run), which its server adds to every page of the
// demo site. In the main window it uses the application the way a busy workspace does, one round
// every ROUND_MS: it posts notifications (through the page API and as web notifications), withdraws
// them, changes the badge, asks for the notification permission, and moves around the site, in the
// page and by loading other pages. It keeps its round number in the session storage, so the pattern
// goes on across page loads. A click on its target (the benchmark clicks it) opens a popup, or
// closes the one it opened. In a popup it makes two calls and stays until it is closed.
//
// Every round it reports what it did since its last report (kind "soak"); the benchmark adds them.
(function () {
  'use strict';

  var ROUND_MS = 2000;
  var STATE_KEY = 'kelu-soak-round';
  var PEOPLE = ['design', 'luca', 'priya', 'release', 'sam', 'elena'];
  var SECTIONS = ['page-api', 'about', 'downloads'];
  // What this page did since its last report.
  var tally = { calls: 0, failed: 0, posted: 0, withdrawn: 0, badges: 0, clicks: 0,
                inPage: 0, loads: 0, popupsOpened: 0, popupsClosed: 0 };
  var failures = [];

  function report(data) {
    return fetch('/__report', { method: 'POST', body: JSON.stringify(data), keepalive: true })
      .catch(function () {});
  }

  function flush() {
    var sent = tally;
    sent.kind = 'soak';
    sent.page = location.pathname + location.search;
    sent.window = window.opener ? 'popup' : 'main';
    sent.failures = failures;
    tally = { calls: 0, failed: 0, posted: 0, withdrawn: 0, badges: 0, clicks: 0,
              inPage: 0, loads: 0, popupsOpened: 0, popupsClosed: 0 };
    failures = [];
    return report(sent);
  }

  // Counts one page call and its outcome; a refusal is kept with its text.
  function counted(promise) {
    tally.calls += 1;
    promise.then(null, function (error) {
      tally.failed += 1;
      if (failures.length < 5) {
        failures.push(String(error && error.message ? error.message : error));
      }
    });
  }

  var api = window.__KELU_DESKTOP__;
  if (!api) {
    report({ kind: 'soak-error', text: 'no page API on ' + location.href });
    return;
  }

  if (window.opener) {
    counted(api.notificationPermission());
    counted(navigator.setAppBadge(7));
    flush();
    return;
  }

  var round = Number(sessionStorage.getItem(STATE_KEY)) || 0;
  var leaving = false; // set once the page has started loading another one
  // Web notifications still shown, oldest first; the page withdraws them after a while.
  var shown = [];

  window.addEventListener('keludemo:desktop-open', function () {
    tally.clicks += 1;
  });

  function postWebNotification() {
    var note = new Notification('Maya Chen in Design team', {
      tag: 'soak-chat-' + (round % 3),
      body: 'Round ' + round + ': could someone check it in dark mode?'
    });
    note.onclick = function () {
      tally.clicks += 1;
    };
    tally.calls += 1; // the constructor calls notify, and answers nothing
    tally.posted += 1;
    shown.push(note);
    if (shown.length > 2) {
      shown.shift().close(); // calls remove_notification
      tally.calls += 1;
      tally.withdrawn += 1;
    }
  }

  function postLinkNotification() {
    var person = PEOPLE[round % PEOPLE.length];
    counted(api.notify({ id: 'soak-link-' + (round % 4), title: 'Luca Bianchi',
                         body: 'Round ' + round + ': can we move the call to 3?',
                         url: '/workspace?c=' + person }));
    tally.posted += 1;
  }

  function changeBadge() {
    counted(round % 10 === 9 ? navigator.clearAppBadge() : navigator.setAppBadge(round % 40));
    tally.badges += 1;
  }

  // Every fifth round moves within the page; every fifteenth loads another page of the site.
  function move() {
    var onWorkspace = location.pathname === '/workspace' && window.KeluDemo &&
      window.KeluDemo.workspace;
    if (round % 15 === 14) {
      tally.loads += 1;
      var next = onWorkspace ? '/settings'
        : '/workspace?section=' + SECTIONS[Math.floor(round / 15) % SECTIONS.length];
      leaving = true;
      flush().then(function () { location.assign(next); });
      return true;
    }
    if (round % 5 === 4) {
      if (onWorkspace) {
        tally.inPage += 1;
        var where = round % 10 === 4 ? '?c=' + PEOPLE[Math.floor(round / 5) % PEOPLE.length]
          : '?section=' + SECTIONS[Math.floor(round / 5) % SECTIONS.length];
        window.KeluDemo.workspace.go(where);
      }
    }
    return false;
  }

  function step() {
    if (leaving) {
      return;
    }
    round += 1;
    sessionStorage.setItem(STATE_KEY, String(round));
    postWebNotification();
    postLinkNotification();
    changeBadge();
    counted(api.notificationPermission());
    if (!move()) {
      flush();
    }
  }

  // The target the benchmark clicks, in the bottom-left corner: a real click is a user gesture,
  // which opening a window needs.
  var popup = null;
  var target = document.createElement('div');
  target.id = 'soak-target';
  target.style.cssText = 'position:fixed;left:0;bottom:0;width:48px;height:48px;' +
    'z-index:2147483647;background:rgba(255,140,0,0.35);cursor:pointer';
  target.addEventListener('click', function (event) {
    if (!event.isTrusted) {
      return;
    }
    if (popup && !popup.closed) {
      popup.close();
      popup = null;
      tally.popupsClosed += 1;
    } else {
      var person = PEOPLE[round % PEOPLE.length];
      popup = window.open('/workspace?c=' + person, '', 'left=700,top=200,width=520,height=420');
      if (popup) {
        tally.popupsOpened += 1;
      }
    }
  });
  document.body.appendChild(target);

  report({ kind: 'soak-ready', page: location.pathname + location.search });
  setInterval(step, ROUND_MS);
})();
