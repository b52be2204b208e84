// The workspace page: a list of conversations, the open conversation, and showcase sections that
// other scripts register with KeluDemo.sections.add(). The address says what is open
// (/workspace?c=<conversation> or /workspace?section=<section>), so links, history and the desktop
// app's window.__keluDesktopOpen all move through the same route.
(function () {
  'use strict';

  var demo = window.KeluDemo;
  var element = demo.element;

  var PEOPLE = {
    me: { name: 'Alex Rivera', colour: '#e56b6f' },
    maya: { name: 'Maya Chen', colour: '#8b5cf6' },
    luca: { name: 'Luca Bianchi', colour: '#0ea5e9' },
    priya: { name: 'Priya Natarajan', colour: '#f59e0b' },
    sam: { name: 'Sam Okafor', colour: '#10b981' },
    elena: { name: 'Elena García', colour: '#ec4899' }
  };

  var CONVERSATIONS = [
    {
      id: 'design', title: 'Design team', group: true, colour: '#6366f1',
      about: 'Maya, Luca, Priya and you', unread: 3,
      messages: [
        { day: 'Today' },
        { from: 'priya', text: 'Morning! Are we still reviewing the onboarding flow today?', time: '09:12' },
        { from: 'me', text: 'Yes, right after stand-up. I will share the prototype link.', time: '09:14' },
        { from: 'luca', text: 'I left a few notes on the empty states, mostly copy.', time: '10:05' },
        { from: 'maya', text: 'Pushed the new onboarding flow, with the softer illustrations.', time: '10:41' },
        { from: 'maya', text: 'Could someone check it in dark mode? The contrast on step 3 looks off to me.', time: '10:42' }
      ]
    },
    {
      id: 'luca', title: 'Luca Bianchi', person: 'luca', about: 'Product design', unread: 1,
      messages: [
        { day: 'Today' },
        { from: 'me', text: 'Do you have a minute for the release notes?', time: '10:02' },
        { from: 'luca', text: 'Sure, but I am in a workshop until 2.', time: '10:09' },
        { from: 'luca', text: 'Can we move the call to 3?', time: '10:15' }
      ]
    },
    {
      id: 'priya', title: 'Priya Natarajan', person: 'priya', about: 'Engineering', unread: 0,
      messages: [
        { day: 'Today' },
        { from: 'priya', text: 'The sync fix is on staging if you want to try it.', time: '09:40' },
        { from: 'me', text: 'Tried it on both laptops, the badge count is right now.', time: '09:55' },
        { from: 'priya', text: 'Thanks, that works for me.', time: '09:58' }
      ]
    },
    {
      id: 'release', title: 'Release 0.1', group: true, colour: '#14b8a6',
      about: 'Sam, Priya and you', unread: 0,
      messages: [
        { day: 'Yesterday' },
        { from: 'sam', text: 'Packages are signed and uploaded.', time: '17:20' },
        { from: 'priya', text: 'Build is green on all platforms.', time: '17:34' }
      ]
    },
    {
      id: 'sam', title: 'Sam Okafor', person: 'sam', about: 'Operations', unread: 0,
      messages: [
        { day: 'Yesterday' },
        { from: 'sam', text: 'Missed call', time: '16:02', call: true },
        { from: 'sam', text: 'No rush, it was about the office move.', time: '16:03' }
      ]
    },
    {
      id: 'elena', title: 'Elena García', person: 'elena', about: 'Customer success', unread: 0,
      messages: [
        { day: 'Monday' },
        { from: 'elena', text: 'The customer call went well, they loved the new inbox.', time: '15:10' },
        { from: 'me', text: 'Great news. Let us plan the follow-up next week.', time: '15:12' },
        { from: 'elena', text: 'See you Monday!', time: '15:13' }
      ]
    }
  ];

  var REPLIES = [
    'Sounds good.',
    'Give me five minutes and I will get back to you.',
    'Perfect, thanks!',
    'Let me check and reply in a bit.'
  ];

  var sections = [];
  var open = { conversation: CONVERSATIONS[0].id, section: null };
  var filter = '';
  var leaveSection = null;
  var pane = document.getElementById('pane');

  function initials(name) {
    return name.split(/\s+/).map(function (part) { return part.charAt(0); }).join('').slice(0, 2).toUpperCase();
  }

  function avatarFor(conversation, className) {
    var person = conversation.person ? PEOPLE[conversation.person] : null;
    var node = element('div', 'avatar' + (conversation.group ? ' group' : '') + (className ? ' ' + className : ''),
                       initials(conversation.title));
    node.style.setProperty('--avatar', person ? person.colour : conversation.colour);
    return node;
  }

  function lastMessage(conversation) {
    for (var i = conversation.messages.length - 1; i >= 0; --i) {
      if (conversation.messages[i].text) {
        return conversation.messages[i];
      }
    }
    return null;
  }

  function findConversation(id) {
    return CONVERSATIONS.filter(function (c) { return c.id === id; })[0] || null;
  }

  function findSection(id) {
    return sections.filter(function (s) { return s.id === id; })[0] || null;
  }

  function now() {
    var date = new Date();
    return String(date.getHours()).padStart(2, '0') + ':' + String(date.getMinutes()).padStart(2, '0');
  }

  // Navigation.

  function routeFromLocation() {
    var query = new URLSearchParams(location.search);
    var section = findSection(query.get('section'));
    var conversation = findConversation(query.get('c'));
    if (section) {
      open = { conversation: null, section: section.id };
    } else {
      open = { conversation: (conversation || CONVERSATIONS[0]).id, section: null };
    }
  }

  function go(search) {
    history.pushState(null, '', '/workspace' + search);
    routeFromLocation();
    render();
  }

  // Lets the desktop app move the page to a path or URL of the site without a reload: workspace
  // addresses are routed here, anything else on the web is loaded.
  window.__keluDesktopOpen = function (url) {
    // Showcase sections listen, to show what the app asked for.
    window.dispatchEvent(new CustomEvent('keludemo:desktop-open', { detail: { url: String(url) } }));
    var target;
    try {
      target = new URL(String(url), location.href);
    } catch (error) {
      return;
    }
    if (target.origin === location.origin && target.pathname === '/workspace') {
      go(target.search);
    } else if (target.protocol === 'https:' || target.protocol === 'http:') {
      location.assign(target.href);
    }
  };

  // The sidebar.

  function renderConversationList() {
    var list = document.getElementById('conversations');
    list.textContent = '';
    var needle = filter.trim().toLowerCase();
    CONVERSATIONS.forEach(function (conversation) {
      var last = lastMessage(conversation);
      var haystack = (conversation.title + ' ' + (last ? last.text : '')).toLowerCase();
      if (needle && haystack.indexOf(needle) === -1) {
        return;
      }
      var item = element('li');
      var button = element('button', 'list-item');
      button.type = 'button';
      button.setAttribute('aria-current', String(open.conversation === conversation.id));
      button.addEventListener('click', function () { go('?c=' + encodeURIComponent(conversation.id)); });

      var summary = element('div', 'summary');
      var top = element('div', 'top');
      top.appendChild(element('span', 'name', conversation.title));
      top.appendChild(element('span', 'time', last ? last.time : ''));
      var bottom = element('div', 'bottom');
      var preview = last ? last.text : '';
      if (last && conversation.group) {
        preview = (last.from === 'me' ? 'You' : PEOPLE[last.from].name.split(' ')[0]) + ': ' + preview;
      }
      bottom.appendChild(element('span', 'preview', preview));
      if (conversation.unread > 0) {
        bottom.appendChild(element('span', 'unread', String(conversation.unread)));
      }
      summary.appendChild(top);
      summary.appendChild(bottom);

      button.appendChild(avatarFor(conversation));
      button.appendChild(summary);
      item.appendChild(button);
      list.appendChild(item);
    });
  }

  function renderSectionList() {
    var list = document.getElementById('sections');
    list.textContent = '';
    sections.filter(function (s) { return s.listed; }).forEach(function (section) {
      var item = element('li');
      var button = element('button', 'list-item');
      button.type = 'button';
      button.setAttribute('aria-current', String(open.section === section.id));
      button.addEventListener('click', function () { go('?section=' + encodeURIComponent(section.id)); });
      var badge = element('span', 'section-badge');
      badge.appendChild(demo.icon(section.icon || 'monitor'));
      var summary = element('div', 'summary');
      summary.appendChild(element('div', 'name', section.title));
      summary.appendChild(element('div', 'preview', section.summary || ''));
      button.appendChild(badge);
      button.appendChild(summary);
      item.appendChild(button);
      list.appendChild(item);
    });
  }

  // The pane.

  function paneHeader(leading, title, subtitle) {
    var header = element('header', 'pane-header');
    header.appendChild(leading);
    var titles = element('div', 'title');
    titles.appendChild(element('h2', '', title));
    titles.appendChild(element('div', 'subtitle', subtitle));
    header.appendChild(titles);
    return header;
  }

  function actionButton(iconName, label) {
    var button = element('button', 'icon-button');
    button.type = 'button';
    button.title = label;
    button.setAttribute('aria-label', label);
    button.appendChild(demo.icon(iconName));
    return button;
  }

  function renderMessage(conversation, message) {
    if (message.day) {
      return element('div', 'day', message.day);
    }
    var mine = message.from === 'me';
    var row = element('div', 'message' + (mine ? ' out' : ''));
    if (!mine && conversation.group) {
      var person = PEOPLE[message.from];
      var face = element('div', 'avatar', initials(person.name));
      face.style.setProperty('--avatar', person.colour);
      row.appendChild(face);
    }
    var bubble = element('div', 'bubble');
    if (!mine && conversation.group) {
      bubble.appendChild(element('span', 'author', PEOPLE[message.from].name));
    }
    bubble.appendChild(element('span', '', message.text));
    bubble.appendChild(element('span', 'meta', message.time));
    row.appendChild(bubble);
    return row;
  }

  function renderConversation(conversation) {
    conversation.unread = 0;
    pane.textContent = '';
    var header = paneHeader(avatarFor(conversation), conversation.title, conversation.about);
    header.appendChild(actionButton('phone', 'Start a call'));
    header.appendChild(actionButton('video', 'Start a video call'));
    pane.appendChild(header);

    var messages = element('div', 'messages');
    messages.setAttribute('role', 'log');
    conversation.messages.forEach(function (message) {
      messages.appendChild(renderMessage(conversation, message));
    });
    pane.appendChild(messages);

    var composer = element('form', 'composer');
    var input = element('input', 'field');
    input.placeholder = 'Message ' + conversation.title;
    input.autocomplete = 'off';
    var send = element('button', 'button');
    send.type = 'submit';
    send.appendChild(demo.icon('send'));
    send.appendChild(document.createTextNode('Send'));
    composer.appendChild(input);
    composer.appendChild(send);
    composer.addEventListener('submit', function (event) {
      event.preventDefault();
      var text = input.value.trim();
      if (!text) {
        return;
      }
      input.value = '';
      post(conversation, { from: 'me', text: text, time: now() });
      if (conversation.person) {
        setTimeout(function () {
          post(conversation, {
            from: conversation.person,
            text: REPLIES[Math.floor(Math.random() * REPLIES.length)],
            time: now()
          });
        }, 1500);
      }
    });
    pane.appendChild(composer);
    messages.scrollTop = messages.scrollHeight;
  }

  // Adds a message; a conversation that is not open counts it as unread.
  function post(conversation, message) {
    conversation.messages.push(message);
    if (open.conversation === conversation.id) {
      renderPane();
    } else if (message.from !== 'me') {
      conversation.unread += 1;
    }
    renderLists();
  }

  function renderSection(section) {
    pane.textContent = '';
    var badge = element('span', 'section-badge');
    badge.appendChild(demo.icon(section.icon || 'monitor'));
    pane.appendChild(paneHeader(badge, section.title, section.summary || ''));
    var body = element('div', 'section-body');
    pane.appendChild(body);
    leaveSection = section.render(body);
  }

  function renderLists() {
    renderConversationList();
    renderSectionList();
    var unread = CONVERSATIONS.reduce(function (sum, c) { return sum + c.unread; }, 0);
    document.title = (unread > 0 ? '(' + unread + ') ' : '') + 'Workspace · KELU';
  }

  function renderPane() {
    // A section may hold resources (a camera stream, a timer) that it gives back when left.
    if (typeof leaveSection === 'function') {
      leaveSection();
    }
    leaveSection = null;
    if (open.section) {
      renderSection(findSection(open.section));
    } else {
      renderConversation(findConversation(open.conversation));
    }
    document.querySelectorAll('.rail-link[data-open]').forEach(function (link) {
      var current = link.dataset.open === (open.section || 'chats');
      if (current) {
        link.setAttribute('aria-current', 'page');
      } else {
        link.removeAttribute('aria-current');
      }
    });
  }

  function render() {
    renderPane();
    renderLists();
  }

  function showConnection() {
    var status = document.getElementById('status');
    status.textContent = navigator.onLine ? 'Online' : 'Offline';
    status.classList.toggle('offline', !navigator.onLine);
  }

  function start() {
    routeFromLocation();
    render();
    showConnection();
    window.addEventListener('popstate', function () {
      routeFromLocation();
      render();
    });
    window.addEventListener('online', showConnection);
    window.addEventListener('offline', showConnection);
    document.getElementById('search').addEventListener('input', function (event) {
      filter = event.target.value;
      renderConversationList();
    });
  }

  demo.sections = {
    // section: { id, title, summary, icon (a symbol of icons.svg), listed (shown under Desktop),
    //            render(container), which may return a function to call when the section is left }
    add: function (section) {
      sections.push(section);
    }
  };
  demo.workspace = { start: start, go: go };
})();
