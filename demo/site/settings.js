// The site settings page: every change is kept in local storage at once, and the theme applies
// immediately.
(function () {
  'use strict';

  var demo = window.KeluDemo;
  var form = document.getElementById('settings');
  var saved = document.getElementById('saved');
  var hideSaved = null;

  function load() {
    var settings = demo.readSettings();
    Array.prototype.forEach.call(form.elements, function (field) {
      if (!field.name || !(field.name in settings)) {
        return;
      }
      if (field.type === 'checkbox') {
        field.checked = Boolean(settings[field.name]);
      } else if (field.type === 'radio') {
        field.checked = field.value === settings[field.name];
      } else {
        field.value = String(settings[field.name]);
      }
    });
  }

  function save() {
    var settings = {};
    Array.prototype.forEach.call(form.elements, function (field) {
      if (!field.name) {
        return;
      }
      if (field.type === 'checkbox') {
        settings[field.name] = field.checked;
      } else if (field.type === 'radio') {
        if (field.checked) {
          settings[field.name] = field.value;
        }
      } else {
        settings[field.name] = field.value;
      }
    });
    demo.writeSettings(settings);
    demo.applyTheme(settings.theme);
    saved.hidden = false;
    clearTimeout(hideSaved);
    hideSaved = setTimeout(function () { saved.hidden = true; }, 1500);
  }

  load();
  form.addEventListener('change', save);
  form.addEventListener('submit', function (event) { event.preventDefault(); });
})();
