/*
 * Builds the page-side bridge as JavaScript text: a fixed source with three placeholders that
 * bridge_script fills with the local-file origin, the version and the page's token. The script
 * defines a frozen window.__ZUNIVO_SHELL__. Every invoke, emit and drag message it sends goes
 * through one script-message handler as JSON text that carries the token, and events come back
 * through its hidden __dispatch. Emits made in one task are gathered and posted as one "emits"
 * message at the next microtask. Any other message flushes those emits first, so the shell
 * receives emits and invokes in the order the page made them.
 */
#include "bridge_script.h"

#include "app_description.h"

namespace zunivo {

// The script returns early if the shell object already exists or the handler is absent, so it
// defines everything at most once per page. invoke packs a non-empty bytes list into base64 and
// names the field in packed, but only when every item is an integer from 0 to 255; for example,
// [72, 105] travels as "SGk=". dispatch copies each listener set before calling it, so a callback
// that unlistens during a batch does not disturb the loop, and a callback that throws is logged
// while the rest still run.
std::string bridge_script(const std::string& token) {
  // Messages go out as JSON text, so the shell parses one format whatever the page passes.
  static constexpr const char* kScript = R"JS((() => {
  'use strict';
  if (window.__ZUNIVO_SHELL__ || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.zunivo) return;
  const handler = window.webkit.messageHandlers.zunivo;
  // The shell answers only messages that carry this page's token: a subframe can reach the handler, not it.
  const token = '@TOKEN@';
  const asError = (failure) => {
    if (failure instanceof Error) return failure;
    if (typeof failure === 'string') return new Error(failure);
    if (failure && typeof failure.message === 'string') return new Error(failure.message);
    return new Error(String(failure));
  };
  // Emits made in one task travel as one message, which the shell hands to every window as one batch:
  // a page that emits per agent line would otherwise pay a native round trip and two page evaluations
  // per line. Any other message first sends the emits made before it, so the shell sees them in order.
  let pendingEmits = null;
  const flushEmits = () => {
    const batch = pendingEmits;
    if (!batch) return;
    pendingEmits = null;
    try {
      batch.resolve(handler.postMessage('{"kind":"emits","token":"' + token + '","events":[' + batch.parts.join(',') + ']}'));
    } catch (failure) {
      batch.resolve(Promise.reject(failure));
    }
  };
  const queueEmit = (text) => {
    if (!pendingEmits) {
      let resolve;
      const done = new Promise((settle) => { resolve = settle; })
        .then(() => undefined, (failure) => Promise.reject(asError(failure)));
      pendingEmits = { parts: [], resolve, done };
      queueMicrotask(flushEmits);
    }
    pendingEmits.parts.push(text);
    return pendingEmits.done;
  };
  const send = (message) => {
    flushEmits();
    let text;
    try {
      message.token = token;
      text = JSON.stringify(message);
    } catch (failure) {
      return Promise.reject(new Error('argumentos sem forma JSON: ' + asError(failure).message));
    }
    return handler.postMessage(text).catch((failure) => Promise.reject(asError(failure)));
  };
  // A list of byte values goes to the shell as base64 text: far cheaper to send and to read than a JSON list.
  // Anything else (including a list with a bad item) goes as it is, for the shell to refuse by name.
  const packBytes = (command, args) => {
    const message = { kind: 'invoke', command, args };
    if (!args || typeof args !== 'object' || !Array.isArray(args.bytes) || args.bytes.length === 0) return message;
    const list = args.bytes;
    const bytes = new Uint8Array(list.length);
    for (let i = 0; i < list.length; i++) {
      const value = list[i];
      if (!Number.isInteger(value) || value < 0 || value > 255) return message;
      bytes[i] = value;
    }
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return { ...message, args: { ...args, bytes: btoa(binary) }, packed: ['bytes'] };
  };
  const listeners = new Map();
  const dispatch = (batch) => {
    for (const [event, payload] of batch) {
      const callbacks = listeners.get(event);
      if (!callbacks) continue;
      for (const callback of [...callbacks]) {
        try {
          callback({ event, payload });
        } catch (failure) {
          console.error(failure);
        }
      }
    }
  };
  const shell = {
    invoke: (command, args) => send(packBytes(command, args === undefined ? {} : args)),
    emit: (event, payload) => {
      const value = payload === undefined ? null : payload;
      // A bad event name goes alone, for the shell to refuse with its own text.
      if (typeof event !== 'string' || event === '') {
        return send({ kind: 'emit', event, payload: value }).then(() => undefined);
      }
      let text;
      try {
        text = JSON.stringify([event, value]);
      } catch (failure) {
        return Promise.reject(new Error('argumentos sem forma JSON: ' + asError(failure).message));
      }
      return queueEmit(text);
    },
    listen: (event, callback) => {
      if (typeof callback !== 'function') {
        return Promise.reject(new TypeError('listen: esperado uma função como callback'));
      }
      // A wrapper per registration, so the same callback registered twice is removed once per unlisten.
      const entry = (record) => callback(record);
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(entry);
      return Promise.resolve(() => {
        const callbacks = listeners.get(event);
        if (callbacks) callbacks.delete(entry);
      });
    },
    convertFileSrc: (path) => {
      const encoded = String(path).split('/').map(encodeURIComponent).join('/');
      return '@LOCAL_FILE_ORIGIN@' + (encoded.startsWith('/') ? encoded : '/' + encoded);
    },
    version: () => Promise.resolve('@VERSION@'),
  };
  Object.defineProperty(shell, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__ZUNIVO_SHELL__', { value: Object.freeze(shell), enumerable: true });

  // The frameless stage moves when a press starts in its drag region, unless it lands on a control.
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('[data-drag-region]');
    if (!region) return;
    const control = event.target.closest('button, a, input, select, textarea, label, [data-no-drag]');
    if (control && region.contains(control)) return;
    send({ kind: 'drag' }).catch(() => {});
  }, true);
})();)JS";
  // Each placeholder must appear in kScript, and replace changes only its first occurrence. If
  // find found nothing it would return npos, and std::string::replace throws std::out_of_range for
  // that position.
  std::string script = kScript;
  const auto replace = [&](const std::string& token, const std::string& value) {
    script.replace(script.find(token), token.size(), value);
  };
  // The token goes in last, so a token containing "@VERSION@" or "@LOCAL_FILE_ORIGIN@" is never
  // taken for a placeholder. The token and the version land inside single-quoted JavaScript
  // strings.
  replace("@LOCAL_FILE_ORIGIN@", kLocalFileOrigin);
  replace("@VERSION@", kVersion);
  replace("@TOKEN@", token);
  return script;
}

}  // namespace zunivo
