// Showcase section: a file to download. In the desktop app it lands in the Downloads folder, a
// banner announces it, and a click on the banner shows it in the file manager; in a web browser
// the browser saves it as usual.
(function () {
  'use strict';

  var demo = window.KeluDemo;
  var element = demo.element;

  var FILE_PATH = '/files/kelu-release-notes.txt';
  var FILE_NAME = 'kelu-release-notes.txt';

  function card(title, text) {
    var node = element('section', 'card');
    node.appendChild(element('h3', '', title));
    if (text) {
      node.appendChild(element('p', 'muted', text));
    }
    return node;
  }

  function downloadLink(text) {
    var link = element('a', 'button', text);
    link.href = FILE_PATH;
    link.download = FILE_NAME;
    return link;
  }

  demo.sections.add({
    id: 'downloads',
    title: 'Downloads',
    summary: 'Save a file and find it again',
    icon: 'download',
    listed: true,
    render: function (container) {
      var inApp = !!demo.desktop();
      var node = card('Release notes', inApp
        ? 'The app saves the file in your Downloads folder and announces it when it is complete: ' +
          'click the banner to show the file in the file manager. Download it again and the copy ' +
          'is saved as kelu-release-notes (1).txt.'
        : 'Your browser saves the file as it saves any download.');
      var row = element('div', 'actions');
      row.appendChild(downloadLink('Download the release notes'));
      node.appendChild(row);
      container.appendChild(node);
    }
  });
})();
