// The page's side of the call protocol, added to every document before the
// page's own scripts. Bound names become functions that post a call to the
// host and answer a promise; the host settles it through onReply.
(function () {
  "use strict";
  var pending = new Map();

  function post(message) {
    if (window.chrome && window.chrome.webview) {
      window.chrome.webview.postMessage(message);
      return;
    }
    // WebKitGTK: the host listens in a script world of its own, which sees
    // this document's events but not its scripts.
    document.dispatchEvent(new CustomEvent("__webview__", { detail: message }));
  }

  function newId() {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    var id = "";
    for (var i = 0; i < bytes.length; i++) id += (bytes[i] < 16 ? "0" : "") + bytes[i].toString(16);
    return id;
  }

  function call(method) {
    var params = Array.prototype.slice.call(arguments, 1);
    var id = newId();
    var promise = new Promise(function (resolve, reject) {
      pending.set(id, { resolve: resolve, reject: reject });
    });
    var message = JSON.stringify({ id: id, method: method, params: params });
    // The host reads no call over 1 MiB of UTF-8: refused here, as bytes.
    if (new TextEncoder().encode(message).length > 1048576) {
      pending.delete(id);
      return Promise.reject(new Error("The call is larger than the launcher reads (1 MiB)."));
    }
    post(message);
    return promise;
  }

  function onReply(id, status, result) {
    var settle = pending.get(id);
    if (!settle) return;
    pending.delete(id);
    var value;
    if (result !== undefined) {
      try {
        value = JSON.parse(result);
      } catch (e) {
        settle.reject(new Error("Failed to parse binding result as JSON"));
        return;
      }
    }
    if (status === 0) settle.resolve(value);
    else settle.reject(value);
  }

  function onBind(name) {
    if (Object.prototype.hasOwnProperty.call(window, name)) throw new Error("Property " + JSON.stringify(name) + " already exists");
    window[name] = function () {
      return call.apply(null, [name].concat(Array.prototype.slice.call(arguments)));
    };
  }

  function onUnbind(name) {
    if (!Object.prototype.hasOwnProperty.call(window, name)) throw new Error("Property " + JSON.stringify(name) + " does not exist");
    delete window[name];
  }

  window.__webview__ = { post: post, call: call, onReply: onReply, onBind: onBind, onUnbind: onUnbind };
})();
