/*
 * Builds the texts through which the page and the shell talk; the functions keep no state. The
 * script from page_script gives the page window.__MIRL__ and sends requests as 'mirl:request' DOM
 * events, which the script from channel_script passes on to the WebKit message handler. Replies go
 * the other way: answer_message or event_message makes the JSON, and deliver_script wraps it in a
 * 'mirl:reply' event that the page script reads. origin_of gives the form of origin that
 * channel_script compares with, and complete_csp adds the script sources to a content security
 * policy.
 */
#include "bridge.hpp"

#include <algorithm>
#include <cctype>

#include "mirl/shell/app.hpp"
#include "mirl/url/url.hpp"
#include "text.hpp"

namespace mirl::shell::detail {

std::string page_script(const BridgeInfo& info) {
  // "null" and "[]" differ for the page: deepLinks.current() resolves to null when there is no
  // list, and to an empty array when the list is empty.
  std::string links = "null";
  if (info.startup_deep_links) {
    links = "[";
    for (std::size_t i = 0; i < info.startup_deep_links->size(); ++i) {
      if (i > 0) links += ",";
      links += json_string((*info.startup_deep_links)[i]);
    }
    links += "]";
  }
  // Each request stores its promise in `pending` under a new id before it is sent, so even an
  // immediate reply finds it; the first answer removes the entry and a repeated one is ignored.
  // Deep links without a listener collect in heldLinks. The first listen call queues their
  // hand-over as a microtask, so the handler runs only after listen has returned, and links
  // arriving before that join the end of the queue, which keeps their order. If the listener is
  // gone by then, the links stay held.
  std::string script = R"JS((function () {
  'use strict';
  if (window.__MIRL__ || window !== window.top) return;
  const info = Object.freeze({
    name: )JS" + json_string(info.name) + R"JS(,
    version: )JS" + json_string(info.version) + R"JS(,
    identifier: )JS" + json_string(info.identifier) + R"JS(,
  });
  const startupLinks = )JS" + links + R"JS(;
  const openerScript = )JS" + (info.opener_script ? "true" : "false") + R"JS(;
  const deepLinkEvent = )JS" + json_string(kDeepLinkEvent) + R"JS(;
  const pending = new Map();
  const listeners = new Map();
  // Deep links that arrive before the page listens to them wait, in order, for its first
  // listener; every other event without a listener is dropped.
  let heldLinks = null;
  let linksAsked = false;
  let nextId = 1;
  let nextListener = 1;
  function send(message) {
    document.dispatchEvent(new CustomEvent('mirl:request', { detail: JSON.stringify(message) }));
  }
  function request(type, fields) {
    return new Promise((resolve, reject) => {
      const id = String(nextId++);
      pending.set(id, { resolve, reject });
      send(Object.assign({ type, id }, fields));
    });
  }
  document.addEventListener('mirl:reply', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (m.kind === 'answer') {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.body); else p.reject(m.body);
    } else if (m.kind === 'event') {
      if (m.event === deepLinkEvent && (heldLinks !== null || !listening(deepLinkEvent))) {
        if (heldLinks === null) heldLinks = [];
        heldLinks.push(m.payload);
        return;
      }
      dispatch(m.event, m.payload);
    }
  });
  function listening(event) {
    const handlers = listeners.get(event);
    return handlers !== undefined && handlers.size > 0;
  }
  function dispatch(event, payload) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try { handler({ event, payload }); } catch (err) { console.error(err); }
    }
  }
  function handOverLinks() {
    if (heldLinks === null || !listening(deepLinkEvent)) return;
    const links = heldLinks;
    heldLinks = null;
    for (const payload of links) dispatch(deepLinkEvent, payload);
  }
  function invoke(command, args) {
    return request('invoke', { command: String(command), args: args === undefined ? {} : args });
  }
  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Map());
    const id = nextListener++;
    listeners.get(name).set(id, handler);
    if (name === deepLinkEvent) {
      // The shell keeps the links for this page until it hears that the page listens.
      if (!linksAsked) {
        linksAsked = true;
        request('deep-links-ready', {}).catch(() => {});
      }
      if (heldLinks !== null) queueMicrotask(handOverLinks);
    }
    return Promise.resolve(() => unlisten(name, id));
  }
  function unlisten(event, id) {
    const handlers = listeners.get(String(event));
    if (handlers) handlers.delete(id);
  }
  function openUrl(url) { return request('open', { url: String(url) }); }
  const openable = ['http:', 'https:', 'mailto:', 'tel:'];
  if (openerScript) {
    window.addEventListener('click', (e) => {
      if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
      const a = e.composedPath().find((n) => n instanceof Element && n.localName === 'a' && n.hasAttribute('href'));
      if (!a) return;
      if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
      let url;
      try { url = new URL(a.href, location.href); } catch (_) { return; }
      if (!openable.includes(url.protocol)) return;
      e.preventDefault();
      openUrl(url.href).catch((err) => console.error(err));
    });
  }
  Object.defineProperty(window, '__MIRL__', {
    value: Object.freeze({
      invoke,
      listen,
      unlisten: (event, id) => unlisten(event, id),
      app: Object.freeze({
        name: () => Promise.resolve(info.name),
        version: () => Promise.resolve(info.version),
        identifier: () => Promise.resolve(info.identifier),
      }),
      deepLinks: Object.freeze({
        current: () => Promise.resolve(startupLinks === null ? null : startupLinks.slice()),
        onOpen: (handler) => listen(deepLinkEvent, (e) => handler(e.payload)),
      }),
      opener: Object.freeze({ openUrl }),
      window: Object.freeze({
        startDragging: () => request('start-dragging', {}),
        toggleMaximize: () => request('toggle-maximize', {}),
      }),
    }),
    enumerable: false,
    writable: false,
    configurable: false,
  });
})();
)JS";
  return script;
}

// `origin` must have the form that origin_of returns. location.protocol already ends in a colon,
// so the page side gives, for example, "https:" + "//" + "a.example:8443". An empty origin matches
// no page, and every request is then dropped. kMessageHandler is pasted in as a property name and
// so has to be a valid JavaScript identifier.
std::string channel_script(std::string_view origin) {
  return R"JS((function () {
  'use strict';
  const origin = )JS" + json_string(origin) + R"JS(;
  if (window !== window.top) return;
  const handler = window.webkit.messageHandlers.)JS" + std::string(kMessageHandler) + R"JS(;
  document.addEventListener('mirl:request', (e) => {
    if (typeof e.detail !== 'string' || location.protocol + '//' + location.host !== origin) return;
    handler.postMessage(e.detail);
  });
})();
)JS";
}

std::string deliver_script(std::string_view message_json) {
  // The message is already JSON and is encoded once more as a string literal, because the page's
  // listener ignores a detail that is not a string and runs JSON.parse on it itself.
  return "document.dispatchEvent(new CustomEvent('mirl:reply', { detail: " + json_string(message_json) +
         " }));";
}

std::string answer_message(std::string_view id, bool ok, std::string_view body) {
  // On success `body` must be JSON and goes in unchanged; on failure it is plain text and gets
  // quoted. So id 7 with [1] ends in "ok":true,"body":[1], and a failure with the text no ends in
  // "ok":false,"body":"no". An empty body on success would make the whole message unreadable, and
  // the page's promise would stay pending.
  return R"({"kind":"answer","id":)" + json_string(id) + R"(,"ok":)" + (ok ? "true" : "false") +
         R"(,"body":)" + (ok ? std::string(body) : json_string(body)) + "}";
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  // The payload goes in unquoted, so it must be valid JSON; App::emit and App::emit_to check that
  // before they pass it on.
  return R"({"kind":"event","event":)" + json_string(event) + R"(,"payload":)" + std::string(payload_json) +
         "}";
}

std::string origin_of(std::string_view url) {
  auto parsed = url::parse(url);
  // Addresses with user information are refused rather than compared without it.
  if (!parsed || !parsed->host || parsed->host->empty() || !parsed->username.empty() ||
      !parsed->password.empty()) {
    return {};
  }
  // Written out rather than Url::origin(), which is opaque ("null") for the page's own scheme.
  std::string host = parsed->host_and_port();
  // The host is lowered because the result is compared as plain text, so two spellings of one host
  // must come out equal.
  std::ranges::transform(host, host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return parsed->scheme + "://" + host;
}

std::string complete_csp(std::string_view policy, const std::vector<std::string>& shell_hashes,
                         const std::vector<std::string>& document_hashes,
                         const std::optional<std::string>& nonce) {
  // `policy` must not have a script-src of its own: browsers use the first directive of a name and
  // ignore later ones, so the sources added here would have no effect. The hashes are appended as
  // they are and must bring their single quotes, while the nonce is passed bare and quoted here.
  // The policy "default-src 'self'" with nonce N becomes "default-src 'self'; script-src 'self'
  // 'nonce-N'".
  std::string out(policy);
  out += "; script-src 'self'";
  for (const auto& h : shell_hashes) out += " " + h;
  for (const auto& h : document_hashes) out += " " + h;
  if (nonce) out += " 'nonce-" + *nonce + "'";
  return out;
}

}  // namespace mirl::shell::detail
