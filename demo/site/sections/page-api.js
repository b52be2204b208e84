// Showcase section: buttons that call the desktop app's page API (notifications, the badge, the
// notification permission, external links) and an event log with the outcome of every call. In a
// web browser there is no page API, and the section says so instead.
(function () {
  'use strict';

  var demo = window.KeluDemo;
  var element = demo.element;

  var LOG_LIMIT = 60;
  // The app shows at most this count on its icon.
  var BADGE_LIMIT = 99999;
  var CHAT_TAG = 'demo-chat';
  var LINK_ID = 'demo-link';
  var LINK_PATH = '/workspace?c=luca';
  var PRESET_LINKS = ['https://example.org/', 'mailto:hello@example.org', 'tel:123'];

  // Kept while the section is not shown: banner clicks and links the app opens arrive while a
  // conversation is open, and the person finds them here when coming back.
  var entries = [];
  var badge = { requested: 0, shown: 0 };
  var chat = null;
  // Redraws the log and the state of the cards while the section is shown.
  var refresh = null;

  function clock() {
    var date = new Date();
    return [date.getHours(), date.getMinutes(), date.getSeconds()].map(function (part) {
      return String(part).padStart(2, '0');
    }).join(':');
  }

  function literal(value) {
    return value === undefined ? 'undefined' : JSON.stringify(value);
  }

  function errorText(error) {
    if (typeof error === 'string') {
      return error;
    }
    return error && error.message ? String(error.message) : String(error);
  }

  function changed() {
    if (refresh) {
      refresh();
    }
  }

  // kind: 'pending', 'ok', 'error' or 'event' (something the app did to the page).
  function log(call, kind, outcome) {
    var entry = { time: clock(), call: call, kind: kind, outcome: outcome };
    entries.unshift(entry);
    entries.length = Math.min(entries.length, LOG_LIMIT);
    changed();
    return entry;
  }

  // Logs a call at once and its outcome when the promise settles; then runs the matching callback.
  function track(call, promise, onResolved, onRejected) {
    var entry = log(call, 'pending', 'waiting for the app…');
    promise.then(function (value) {
      entry.kind = 'ok';
      entry.outcome = 'resolved ' + literal(value);
      if (onResolved) {
        onResolved(value);
      }
      changed();
    }, function (error) {
      entry.kind = 'error';
      entry.outcome = 'rejected: ' + errorText(error);
      if (onRejected) {
        onRejected(error);
      }
      changed();
    });
  }

  var toastNode = null;
  var toastTimer = null;

  // A short message over whatever the page shows, for things that happen while the section is away.
  function toast(text) {
    if (!toastNode) {
      toastNode = element('div', 'toast');
      toastNode.setAttribute('role', 'status');
      document.body.appendChild(toastNode);
    }
    toastNode.textContent = text;
    toastNode.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { toastNode.hidden = true; }, 4000);
  }

  // The workspace tells of every path or URL the app hands to window.__keluDesktopOpen: notification
  // links, and also deep links and menu items.
  window.addEventListener('keludemo:desktop-open', function (event) {
    log('__keluDesktopOpen(' + literal(event.detail.url) + ')', 'event', 'called by the app');
    toast('The app opened ' + event.detail.url);
  });

  // Actions.

  function postChat() {
    var note = new Notification('Maya Chen in Design team', {
      tag: CHAT_TAG,
      body: 'Could someone check it in dark mode? The contrast on step 3 looks off to me.'
    });
    note.onclick = function () {
      log('notification ' + literal(CHAT_TAG) + ' onclick', 'event', 'clicked; opening Design team');
      toast('Notification clicked: opened Design team');
      demo.workspace.go('?c=design');
    };
    note.onclose = function () {
      log('notification ' + literal(CHAT_TAG) + ' onclose', 'event', 'closed by the page');
    };
    chat = note;
    // The constructor answers nothing: the app alone decides whether a banner is shown.
    log('new Notification(…, { tag: ' + literal(CHAT_TAG) + ' })', 'ok',
        'posted; replaces a banner with the same tag');
  }

  function withdrawChat() {
    var note = chat;
    chat = null;
    // Logged first: close() runs the onclose handler at once.
    log('notification ' + literal(CHAT_TAG) + ' close()', 'ok', 'withdrawn');
    note.close();
  }

  function postLink(api) {
    var message = {
      id: LINK_ID,
      title: 'Luca Bianchi',
      body: 'Can we move the call to 3?',
      url: LINK_PATH
    };
    track('__KELU_DESKTOP__.notify({ id: ' + literal(LINK_ID) + ', url: ' + literal(LINK_PATH) + ' })',
          api.notify(message));
  }

  function clampBadge(count) {
    return Math.min(Math.max(Math.floor(count), 0), BADGE_LIMIT);
  }

  function setBadge(count) {
    badge.requested = clampBadge(count);
    track('navigator.setAppBadge(' + count + ')', navigator.setAppBadge(count), function () {
      badge.shown = clampBadge(count);
    }, function () {
      badge.requested = badge.shown;
    });
  }

  function clearBadge() {
    badge.requested = 0;
    track('navigator.clearAppBadge()', navigator.clearAppBadge(), function () {
      badge.shown = 0;
    }, function () {
      badge.requested = badge.shown;
    });
  }

  function openExternal(api, url) {
    track('__KELU_DESKTOP__.openExternal(' + literal(url) + ')', api.openExternal(url));
  }

  // Building blocks.

  function button(text, onClick, quiet) {
    var node = element('button', quiet ? 'button quiet' : 'button', text);
    node.type = 'button';
    node.addEventListener('click', onClick);
    return node;
  }

  function card(title, text, className) {
    var node = element('section', 'card' + (className ? ' ' + className : ''));
    node.appendChild(element('h3', '', title));
    if (text) {
      node.appendChild(element('p', 'muted', text));
    }
    return node;
  }

  function actions(buttons) {
    var row = element('div', 'actions');
    buttons.forEach(function (node) { row.appendChild(node); });
    return row;
  }

  // A field with its button; onSubmit gets the field's text.
  function inlineForm(field, label, onSubmit) {
    var form = element('form', 'inline-form');
    var submit = element('button', 'button', label);
    submit.type = 'submit';
    form.appendChild(field);
    form.appendChild(submit);
    form.addEventListener('submit', function (event) {
      event.preventDefault();
      onSubmit(field.value);
    });
    return form;
  }

  // Cards.

  function notificationsCard(api) {
    var node = card('Notifications',
                    'Banners on the desktop. Clicking one brings you to its conversation.');
    var withdraw = button('Withdraw', withdrawChat, true);
    node.appendChild(actions([
      button('Notify with a click handler', postChat),
      button('Notify with a link', function () { postLink(api); }),
      withdraw
    ]));
    return {
      node: node,
      update: function () { withdraw.disabled = chat === null; }
    };
  }

  function badgeCard() {
    var node = card('Badge');
    var count = element('div', 'badge-count');
    var caption = element('p', 'muted');
    node.appendChild(count);
    node.appendChild(caption);
    node.appendChild(actions([
      button('+1', function () { setBadge(badge.requested + 1); }),
      button('Clear', clearBadge, true)
    ]));

    var field = element('input', 'field');
    field.type = 'number';
    field.min = '0';
    field.step = '1';
    field.required = true;
    field.placeholder = 'Count';
    field.setAttribute('aria-label', 'Badge count');
    node.appendChild(inlineForm(field, 'Set', function (value) { setBadge(Number(value)); }));
    return {
      node: node,
      update: function () {
        count.textContent = String(badge.shown);
        caption.textContent = badge.shown > 0
          ? 'Set from this page (' + BADGE_LIMIT + ' at most).'
          : 'No badge set from this page.';
      }
    };
  }

  function permissionCard(api) {
    var node = card('Notification permission',
                    'The app asks the desktop when the page loads and whenever its window gets focus.');
    var facts = element('dl', 'facts');
    var value = element('dd');
    facts.appendChild(element('dt', '', 'Notification.permission'));
    facts.appendChild(value);
    node.appendChild(facts);
    node.appendChild(actions([
      button('Refresh', function () {
        track('__KELU_DESKTOP__.notificationPermission()', api.notificationPermission());
      }),
      button('Request', function () {
        track('Notification.requestPermission()', Notification.requestPermission());
      }),
      button('Open settings', function () {
        track('__KELU_DESKTOP__.openNotificationSettings()', api.openNotificationSettings());
      }, true)
    ]));
    return {
      node: node,
      update: function () { value.textContent = String(Notification.permission); }
    };
  }

  function linksCard(api) {
    var node = card('External links', 'Opened by the desktop’s default handler, outside the app.');
    var field = element('input', 'field');
    field.type = 'text';
    field.value = PRESET_LINKS[0];
    field.autocomplete = 'off';
    field.spellcheck = false;
    field.setAttribute('aria-label', 'Address to open');
    node.appendChild(inlineForm(field, 'Open', function (url) { openExternal(api, url); }));
    var presets = actions(PRESET_LINKS.map(function (url) {
      var preset = button(url, function () {
        field.value = url;
        openExternal(api, url);
      }, true);
      preset.classList.add('small');
      return preset;
    }));
    presets.insertBefore(element('span', 'muted', 'Try'), presets.firstChild);
    node.appendChild(presets);
    return { node: node, update: function () {} };
  }

  function logCard() {
    var node = element('section', 'card wide');
    var header = element('div', 'card-header');
    header.appendChild(element('h3', '', 'Event log'));
    var clear = button('Clear', function () {
      entries.length = 0;
      changed();
    }, true);
    clear.classList.add('small');
    header.appendChild(clear);
    node.appendChild(header);
    var list = element('ol', 'event-log');
    list.setAttribute('role', 'log');
    var empty = element('p', 'muted', 'Nothing yet: every call and its outcome shows here.');
    node.appendChild(empty);
    node.appendChild(list);
    return {
      node: node,
      update: function () {
        list.textContent = '';
        empty.hidden = entries.length > 0;
        clear.hidden = entries.length === 0;
        entries.forEach(function (entry) {
          var item = element('li', 'is-' + entry.kind);
          item.appendChild(element('span', 'time', entry.time));
          item.appendChild(element('code', 'call', entry.call));
          item.appendChild(element('span', 'outcome', entry.outcome));
          list.appendChild(item);
        });
      }
    };
  }

  function renderUnavailable(container) {
    var node = card('Not in the desktop app', 'This page runs in a web browser, which has no KELU page API. ' +
                    'Open the workspace in the KELU desktop app to post notifications, set the badge ' +
                    'and open links from here.', 'wide');
    container.appendChild(node);
  }

  demo.sections.add({
    id: 'page-api',
    title: 'Page API',
    summary: 'Notifications, badge and links',
    icon: 'bell',
    listed: true,
    render: function (container) {
      var api = demo.desktop();
      if (!api) {
        renderUnavailable(container);
        return null;
      }
      var cards = [notificationsCard(api), badgeCard(), permissionCard(api), linksCard(api), logCard()];
      cards.forEach(function (part) { container.appendChild(part.node); });
      refresh = function () {
        cards.forEach(function (part) { part.update(); });
      };
      refresh();
      return function () { refresh = null; };
    }
  });
})();
