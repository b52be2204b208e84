// Showcase section: what this page can see of the desktop app it runs in.
(function () {
  'use strict';

  var demo = window.KeluDemo;
  var element = demo.element;

  function facts(rows) {
    var list = element('dl', 'facts');
    rows.forEach(function (row) {
      list.appendChild(element('dt', '', row[0]));
      list.appendChild(element('dd', '', row[1]));
    });
    return list;
  }

  function card(title, text) {
    var node = element('section', 'card');
    node.appendChild(element('h3', '', title));
    if (text) {
      node.appendChild(element('p', 'muted', text));
    }
    return node;
  }

  demo.sections.add({
    id: 'about',
    title: 'This app',
    summary: 'What the page knows about its host',
    icon: 'monitor',
    listed: true,
    render: function (container) {
      var api = demo.desktop();
      var host = card('Host', api
        ? 'This page runs inside the KELU desktop app.'
        : 'This page runs in a web browser, so the desktop features are not available.');
      host.appendChild(facts([
        ['App version', api ? String(api.version) : 'n/a'],
        ['Platform', api ? String(api.platform) : 'n/a'],
        ['Start page', typeof window.__KELU_START__ === 'string' ? window.__KELU_START__ : 'not set'],
        ['Notifications', typeof Notification === 'function' ? String(Notification.permission) : 'unsupported']
      ]));
      container.appendChild(host);

      var browser = card('Browser');
      browser.appendChild(facts([
        ['Language', navigator.language || 'unknown'],
        ['Online', navigator.onLine ? 'yes' : 'no'],
        ['User agent', navigator.userAgent]
      ]));
      container.appendChild(browser);
    }
  });
})();
