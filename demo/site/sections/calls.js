// Section opened from the rail: recent calls, whether calls can connect in this browser, and a
// check that the camera and microphone can be reached from the page.
(function () {
  'use strict';

  var demo = window.KeluDemo;
  var element = demo.element;

  var RECENT = [
    ['Sam Okafor', 'Missed, yesterday at 16:02'],
    ['Design team', 'Video call, yesterday at 11:30, 42 min'],
    ['Luca Bianchi', 'Outgoing, Monday at 09:15, 8 min']
  ];

  // Calls connect over WebRTC. Some web engines are built without it (Debian's WebKitGTK, which
  // KELU desktop uses on Linux): there RTCPeerConnection does not exist, calls cannot connect,
  // and only the camera and microphone check below works.
  function connectionCheck() {
    var node = element('section', 'card');
    node.id = 'call-support';
    node.appendChild(element('h3', '', 'Calls here'));
    var supported = typeof window.RTCPeerConnection === 'function';
    node.dataset.supported = String(supported);
    node.appendChild(element('p', supported ? '' : 'muted', supported
      ? 'Calls can connect: this browser has WebRTC.'
      : 'Calls cannot connect here: this browser was built without WebRTC ' +
        '(RTCPeerConnection is missing). The camera and microphone still work.'));
    return node;
  }

  function deviceCheck() {
    var node = element('section', 'card');
    node.appendChild(element('h3', '', 'Camera and microphone'));
    var status = element('p', 'muted', 'Check that calls can reach your devices.');
    node.appendChild(status);
    var preview = element('video');
    preview.muted = true;
    preview.autoplay = true;
    preview.playsInline = true;
    preview.hidden = true;
    preview.style.cssText = 'width: 100%; margin-top: 12px; border-radius: 10px; background: #000';
    node.appendChild(preview);

    var actions = element('div', 'actions');
    var start = element('button', 'button', 'Check devices');
    start.type = 'button';
    var stop = element('button', 'button quiet', 'Stop');
    stop.type = 'button';
    stop.hidden = true;
    actions.appendChild(start);
    actions.appendChild(stop);
    node.appendChild(actions);

    var stream = null;
    var left = false;
    function release() {
      if (stream) {
        stream.getTracks().forEach(function (track) { track.stop(); });
        stream = null;
      }
      preview.srcObject = null;
      preview.hidden = true;
      stop.hidden = true;
    }

    start.addEventListener('click', function () {
      if (!navigator.mediaDevices || !navigator.mediaDevices.getUserMedia) {
        status.textContent = 'This browser gives pages no access to cameras or microphones.';
        return;
      }
      status.textContent = 'Asking for the camera and microphone…';
      navigator.mediaDevices.getUserMedia({ audio: true, video: true }).then(function (media) {
        release();
        if (left) {
          media.getTracks().forEach(function (track) { track.stop(); });
          return;
        }
        stream = media;
        var names = media.getTracks().map(function (track) { return track.label || track.kind; });
        status.textContent = 'Working: ' + names.join(', ') + '.';
        preview.srcObject = media;
        preview.hidden = false;
        stop.hidden = false;
      }, function (error) {
        status.textContent = 'Not available: ' + (error && error.message ? error.message : String(error));
      });
    });
    stop.addEventListener('click', function () {
      release();
      status.textContent = 'Stopped.';
    });
    function leave() {
      left = true;
      release();
    }
    return { node: node, release: leave };
  }

  demo.sections.add({
    id: 'calls',
    title: 'Calls',
    summary: 'Recent calls and devices',
    icon: 'phone',
    listed: false,
    render: function (container) {
      var recent = element('section', 'card');
      recent.appendChild(element('h3', '', 'Recent'));
      var list = element('dl', 'facts');
      RECENT.forEach(function (call) {
        list.appendChild(element('dt', '', call[0]));
        list.appendChild(element('dd', '', call[1]));
      });
      recent.appendChild(list);
      container.appendChild(recent);
      container.appendChild(connectionCheck());
      var check = deviceCheck();
      container.appendChild(check.node);
      return check.release;
    }
  });
})();
