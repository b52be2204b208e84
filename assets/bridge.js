// The page bridge: runs in the top frame of every page of every KELU window, before the page's
// own scripts. It gives the site its page API (window.__KELU_DESKTOP__), puts the web platform's
// Notification and app-badge functions on top of the application's commands, and receives
// notification clicks (window.__keluDesktopClick).
//
// Pages the application does not admit get every command refused; the shims swallow those
// refusals, so such pages see no errors from them.
(function () {
  'use strict';

  if (window.__KELU_DESKTOP__) {
    return;
  }

  let permission = 'granted';

  // Taken before any page script runs, so a page cannot change what a link's scheme reads as.
  const NativeURL = window.URL;
  const protocolOf = Object.getOwnPropertyDescriptor(NativeURL.prototype, 'protocol').get;

  // A banner's link is followed only when it leads to a web page: a javascript: link (or any other
  // scheme) would run or open something in the site's page when the person clicks the banner.
  function followable(url) {
    try {
      const protocol = protocolOf.call(new NativeURL(url, window.location.href));
      return protocol === 'http:' || protocol === 'https:';
    } catch (ignored) {
      return false;
    }
  }

  // Every command goes through here; a missing or throwing invoke function becomes a rejection.
  function invoke(command, args) {
    try {
      return window.__keluInvoke(command, args || {});
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function remember(answer) {
    if (answer === 'default' || answer === 'denied' || answer === 'granted') {
      permission = answer;
    }
    return permission;
  }

  const api = Object.freeze({
    version: '__KELU_VERSION__',
    platform: 'linux',
    notify(o) {
      return invoke('notify', {
        id: String(o.id),
        title: String(o.title),
        body: o.body ? String(o.body) : '',
        url: o.url ? o.url : null,
      });
    },
    setBadge(count) {
      const n = Math.floor(Number(count));
      return invoke('set_badge', {count: n > 0 ? n : 0});
    },
    openExternal(url) {
      return invoke('open_external_url', {url: String(url)});
    },
    notificationPermission() {
      return invoke('notification_permission', {}).then(remember);
    },
    requestNotificationPermission() {
      return invoke('request_notification_permission', {}).then(remember);
    },
    openNotificationSettings() {
      return invoke('open_notification_settings', {});
    },
  });
  Object.defineProperty(window, '__KELU_DESKTOP__', {value: api, enumerable: true});

  // Page-made notifications that can still be clicked, by id.
  const live = new Map();
  let seq = 0;

  function DesktopNotification(title, options) {
    options = options || {};
    this.title = String(title);
    this.body = options.body ? String(options.body) : '';
    this.tag = options.tag ? String(options.tag) : '';
    this.data = options.data;
    this.onclick = null;
    this.onclose = null;
    this.onshow = null;
    this.onerror = null;
    this._id = this.tag !== '' ? this.tag : 'page-' + Date.now() + '-' + (++seq);
    live.set(this._id, this);
    // The application decides whether a banner is shown; the remembered permission is not asked.
    invoke('notify', {id: this._id, title: this.title, body: this.body, url: null})
      .catch(function () {});
  }

  DesktopNotification.maxActions = 0;
  try {
    Object.defineProperty(DesktopNotification, 'permission', {
      get: function () { return permission; },
      enumerable: true,
    });
  } catch (ignored) {
    // The page keeps working without the property.
  }
  DesktopNotification.requestPermission = function (callback) {
    return api.requestNotificationPermission().then(
      function (value) {
        if (typeof callback === 'function') {
          callback(value);
        }
        return value;
      },
      function () { return permission; });
  };

  function refreshPermission() {
    api.notificationPermission().catch(function () {});
  }
  refreshPermission();
  // The person may have changed the desktop's setting while away.
  window.addEventListener('focus', refreshPermission);

  DesktopNotification.prototype.close = function () {
    live.delete(this._id);
    invoke('remove_notification', {id: this._id}).catch(function () {});
    if (typeof this.onclose === 'function') {
      this.onclose({target: this});
    }
  };
  DesktopNotification.prototype.addEventListener = function (type, listener) {
    if (type === 'click') {
      this.onclick = listener;
    } else if (type === 'close') {
      this.onclose = listener;
    }
  };
  DesktopNotification.prototype.removeEventListener = function (type, listener) {
    if (type === 'click' && this.onclick === listener) {
      this.onclick = null;
    } else if (type === 'close' && this.onclose === listener) {
      this.onclose = null;
    }
  };

  try {
    Object.defineProperty(window, 'Notification', {
      value: DesktopNotification,
      configurable: true,
      writable: true,
      enumerable: false,
    });
  } catch (ignored) {
    // A page that locked Notification keeps its own.
  }

  navigator.setAppBadge = function (count) {
    return api.setBadge(typeof count === 'number' ? count : 0);
  };
  navigator.clearAppBadge = function () {
    return api.setBadge(0);
  };

  // A click on a banner: the notification's own handler, else its link.
  window.__keluDesktopClick = function (id, url) {
    const notification = live.get(id);
    if (notification && typeof notification.onclick === 'function') {
      try {
        notification.onclick({target: notification, preventDefault: function () {}});
      } catch (ignored) {
        // The page's handler failing is the page's business.
      }
      return;
    }
    if (!url || !followable(url)) {
      return;
    }
    if (typeof window.__keluDesktopOpen === 'function') {
      window.__keluDesktopOpen(url);
    } else {
      window.location.assign(url);
    }
  };
})();
