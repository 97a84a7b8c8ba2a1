// A fake of the desktop shell's script interface (window.__MIRL__), with the same members and
// the same way of answering as the shell's own: results resolve, error texts reject as
// strings, events carry parsed payloads. It records every call so tests can check the exact
// command names and argument objects, lets tests answer or fail commands, and emits events.
//
// Node tests: `installFakeShell(globalThis, options)`. Browser tests:
// `await addFakeShell(page, options)` before the page loads; the control object is then
// `window.__fakeShell` inside the page (use page.evaluate).
//
// options: {
//   version: "0.2.46",                  the application version
//   startupLinks: null | [addresses],  the deep links the application was started with
//   startupLinksFail: false,           reading them fails
//   startupLinksHeld: false,           reading them waits for control.releaseStartupLinks()
//   answers: { command: value },       results of commands (default null)
//   failures: { command: "text" },     error texts of commands ("open": of the opener, as a
//                                      desktop without an application for the address answers)
// }

/**
 * Installs the fake on `target` (globalThis or window) and answers its control object. The
 * function is self-contained: browser tests send its source text to the page.
 */
export function installFakeShell(target, options = {}) {
  const calls = [];
  const listeners = new Map();
  const answers = new Map(Object.entries(options.answers ?? {}));
  const failures = new Map(Object.entries(options.failures ?? {}));
  const held = new Map();
  const startupReaders = [];
  let nextId = 1;
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return Promise.resolve(() => listeners.get(name).delete(id));
  }

  function answer(command, args) {
    if (failures.has(command)) return Promise.reject(failures.get(command));
    if (held.has(command)) {
      return new Promise((resolve, reject) => held.get(command).push({ resolve, reject, args }));
    }
    if (!answers.has(command)) return Promise.resolve(null);
    const value = answers.get(command);
    if (typeof value === 'function') {
      try {
        return Promise.resolve(value(args)).then(clone);
      } catch (text) {
        return Promise.reject(text);
      }
    }
    return Promise.resolve(clone(value));
  }

  const control = {
    /** Every call: { kind: "invoke" | "open" | "window", command, args }. */
    calls,
    /** The invoke calls of one command (or all), as { command, args }. */
    invokes(command) {
      return calls.filter((c) => c.kind === 'invoke' && (!command || c.command === command));
    },
    answer(command, value) {
      failures.delete(command);
      answers.set(command, value);
    },
    fail(command, text) {
      failures.set(command, text);
    },
    /** Holds the answers of a command until `release`. */
    hold(command) {
      if (!held.has(command)) held.set(command, []);
    },
    /** Answers the first held call (the newest with `last`): ok with a value, or the error text. */
    release(command, { ok = true, value = null, error = '', last = false } = {}) {
      const waiting = held.get(command) ?? [];
      const first = last ? waiting.pop() : waiting.shift();
      if (waiting.length === 0) held.delete(command);
      if (first) {
        if (ok) first.resolve(clone(value));
        else first.reject(error);
      }
      return Boolean(first);
    },
    emit(event, payload) {
      for (const handler of [...(listeners.get(event)?.values() ?? [])]) handler({ event, payload: clone(payload) });
    },
    /** Delivers new deep links, as the shell does for a second start with addresses. */
    deepLink(urls) {
      control.emit('deep-link://new-url', urls);
    },
    /** Answers the reads of the start-up links held by the option startupLinksHeld. */
    releaseStartupLinks() {
      for (const read of startupReaders.splice(0)) read();
    },
    /** How many handlers listen to an event. */
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };

  const api = Object.freeze({
    invoke(command, args) {
      const name = String(command);
      const a = args === undefined ? {} : args;
      calls.push({ kind: 'invoke', command: name, args: clone(a) });
      return answer(name, a);
    },
    listen,
    unlisten() {},
    app: Object.freeze({
      name: () => Promise.resolve('Kestrune Mirl'),
      version: () => Promise.resolve(options.version ?? '0.2.46'),
      identifier: () => Promise.resolve('com.kestrune.mirl'),
    }),
    deepLinks: Object.freeze({
      current: () => {
        const read = () =>
          options.startupLinksFail
            ? Promise.reject('deep links are not available')
            : Promise.resolve(options.startupLinks ? [...options.startupLinks] : null);
        if (!options.startupLinksHeld) return read();
        return new Promise((resolve) => startupReaders.push(() => resolve(read())));
      },
      onOpen: (handler) => listen('deep-link://new-url', (e) => handler(e.payload)),
    }),
    opener: Object.freeze({
      openUrl(url) {
        calls.push({ kind: 'open', command: 'open', args: { url: String(url) } });
        if (failures.has('open')) return Promise.reject(failures.get('open'));
        return /^(https?:|mailto:|tel:)/i.test(String(url))
          ? Promise.resolve(null)
          : Promise.reject(`not allowed to open ${url} with the system`);
      },
    }),
    window: Object.freeze({
      startDragging() {
        calls.push({ kind: 'window', command: 'start-dragging', args: {} });
        return Promise.resolve(null);
      },
      toggleMaximize() {
        calls.push({ kind: 'window', command: 'toggle-maximize', args: {} });
        return Promise.resolve(null);
      },
    }),
  });

  Object.defineProperty(target, '__MIRL__', { value: api, enumerable: false, writable: false, configurable: true });
  Object.defineProperty(target, '__fakeShell', { value: control, enumerable: false, writable: false, configurable: true });
  return control;
}

/** Removes the fake from `target`. */
export function removeFakeShell(target) {
  delete target.__MIRL__;
  delete target.__fakeShell;
}

/** Installs the fake in a playwright page before any of its scripts run. */
export function addFakeShell(page, options = {}) {
  return page.addInitScript({
    content: `(${installFakeShell.toString()})(window, ${JSON.stringify(options)});`,
  });
}
