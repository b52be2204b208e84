// Shared by every page of the demo site: the theme chosen in the site settings, the loaded report
// that `make run` waits for, and the KeluDemo namespace that page scripts hang their parts on.
(function () {
  'use strict';

  var SETTINGS_KEY = 'kelu-demo-settings';

  function readSettings() {
    try {
      return JSON.parse(localStorage.getItem(SETTINGS_KEY)) || {};
    } catch (error) {
      return {};
    }
  }

  function writeSettings(settings) {
    try {
      localStorage.setItem(SETTINGS_KEY, JSON.stringify(settings));
    } catch (error) {
      // Storage can be unavailable (private modes, disabled storage); settings then last a page.
    }
  }

  function applyTheme(theme) {
    if (theme === 'light' || theme === 'dark') {
      document.documentElement.dataset.theme = theme;
    } else {
      delete document.documentElement.dataset.theme;
    }
  }

  // The demo server prints a line for this report; the run script waits for it.
  function reportLoaded() {
    fetch('/__report', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ kind: 'loaded', page: location.pathname })
    }).catch(function () {});
  }

  // The page API of the desktop app, when the page runs inside it.
  function desktop() {
    var api = window.__KELU_DESKTOP__;
    return api && typeof api === 'object' ? api : null;
  }

  function element(tag, className, text) {
    var node = document.createElement(tag);
    if (className) {
      node.className = className;
    }
    if (text !== undefined) {
      node.textContent = text;
    }
    return node;
  }

  function icon(name) {
    var svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('class', 'icon');
    svg.setAttribute('aria-hidden', 'true');
    var use = document.createElementNS('http://www.w3.org/2000/svg', 'use');
    use.setAttribute('href', '/icons.svg#' + name);
    svg.appendChild(use);
    return svg;
  }

  applyTheme(readSettings().theme);
  window.addEventListener('load', reportLoaded);

  window.KeluDemo = {
    readSettings: readSettings,
    writeSettings: writeSettings,
    applyTheme: applyTheme,
    desktop: desktop,
    element: element,
    icon: icon
  };
})();
