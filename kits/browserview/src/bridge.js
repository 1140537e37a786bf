// Page side of the browser view's bridge. The page reaches native code through
// window[bridge name]: invokeMethod(name, ...args); query({request, onSuccess(response),
// onFailure(error, response)}) -> id; addEventListener(name, listener(...args)) and
// removeEventListener. Calls made before the web channel is up wait for it. It
// also reports the page's "-webkit-app-region" areas so the window can be
// dragged by them.
(function () {
    'use strict';
    var bridgeName = __QCEF_BRIDGE_NAME__;
    if (typeof QWebChannel !== 'function' || typeof qt === 'undefined' ||
        window[bridgeName] !== undefined) {
        return;
    }
    var native = null;
    var waiting = [];
    var listeners = Object.create(null);
    var queries = Object.create(null);
    var nextQueryId = 1;

    function withNative(call) {
        if (native) {
            call(native);
        } else {
            waiting.push(call);
        }
    }

    // A throwing page callback must not stop the channel's own dispatch.
    function guarded(fn, args) {
        try {
            fn.apply(null, args);
        } catch (e) {
            setTimeout(function () { throw e; });
        }
    }

    function invokeMethod(method) {
        var args = Array.prototype.slice.call(arguments, 1);
        withNative(function (n) { n.invokeMethod(String(method), args); });
    }

    function query(q) {
        if (!q || q.request === undefined) {
            throw new TypeError('query needs a request');
        }
        var id = nextQueryId++;
        queries[id] = q;
        withNative(function (n) { n.query(id, String(q.request)); });
        return id;
    }

    function addEventListener(name, listener) {
        if (typeof listener !== 'function') {
            return;
        }
        var list = listeners[name] || (listeners[name] = []);
        if (list.indexOf(listener) < 0) {
            list.push(listener);
        }
    }

    function removeEventListener(name, listener) {
        var list = listeners[name];
        var at = list ? list.indexOf(listener) : -1;
        if (at >= 0) {
            list.splice(at, 1);
        }
    }

    Object.defineProperty(window, bridgeName, {
        value: Object.freeze({
            invokeMethod: invokeMethod,
            query: query,
            addEventListener: addEventListener,
            removeEventListener: removeEventListener
        })
    });

    function answered(id, success, response, error) {
        var q = queries[id];
        if (!q) {
            return;
        }
        delete queries[id];
        if (success && typeof q.onSuccess === 'function') {
            guarded(q.onSuccess, [response]);
        } else if (!success && typeof q.onFailure === 'function') {
            guarded(q.onFailure, [error, response]);
        }
    }

    function dispatch(name, args) {
        (listeners[name] || []).slice().forEach(function (l) { guarded(l, args); });
    }

    var areasQueued = false;
    var lastAreas = null;

    function reportAreas() {
        areasQueued = false;
        var areas = [];
        var all = document.getElementsByTagName('*');
        for (var i = 0; i < all.length; ++i) {
            var region = getComputedStyle(all[i]).getPropertyValue('-webkit-app-region');
            if (region !== 'drag' && region !== 'no-drag') {
                continue;
            }
            var r = all[i].getBoundingClientRect();
            if (r.width > 0 && r.height > 0) {
                areas.push([r.left, r.top, r.width, r.height, region === 'drag' ? 1 : 0]);
            }
        }
        var text = JSON.stringify(areas);
        if (text !== lastAreas) {
            lastAreas = text;
            withNative(function (n) { n.reportRegions(areas); });
        }
    }

    function queueAreas() {
        if (!areasQueued) {
            areasQueued = true;
            requestAnimationFrame(reportAreas);
        }
    }

    document.addEventListener('DOMContentLoaded', function () {
        new MutationObserver(queueAreas).observe(document.documentElement, {
            attributes: true, childList: true, subtree: true
        });
        window.addEventListener('resize', queueAreas);
        window.addEventListener('scroll', queueAreas, true);
        window.addEventListener('load', queueAreas);
        queueAreas();
    });

    new QWebChannel(qt.webChannelTransport, function (channel) {
        var n = channel.objects[__QCEF_OBJECT_ID__];
        n.queryAnswered.connect(answered);
        n.eventBroadcast.connect(dispatch);
        n.attach();
        native = n;
        var calls = waiting;
        waiting = [];
        calls.forEach(function (call) { call(n); });
    });
})();
