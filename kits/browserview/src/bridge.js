// Page side of the browser view's bridge. The page reaches native code through
// window[bridge name]: invokeMethod(name, ...args); query({request, onSuccess(response),
// onFailure(error, response)}) -> id; addEventListener(name, listener(...args)) and
// removeEventListener. Calls made before the web channel is up wait for it. It
// also reports the page's "-webkit-app-region" areas so the window can be
// dragged by them, and serves document.cookie of pages under a virtual host.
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

    // ---- Cookies of a page under a virtual host ----------------------------
    // The engine keeps no cookies for the scheme these pages come from. The
    // view keeps them: it gives this document the cookies of its host as they
    // were when it started, and document.cookie reads and writes them here,
    // handing each one set to the view for the documents after this one.
    function installCookies(jar) {
        var MAX_PER_HOST = 180;
        var MAX_BYTES = 4096;  // name and value together

        function now() {
            return Date.now();
        }

        function live() {
            var t = now();
            jar = jar.filter(function (c) { return c.expires === null || c.expires > t; });
            return jar;
        }

        // A cookie of path cookiePath goes with requests for path (RFC 6265, 5.1.4).
        function pathMatches(cookiePath, path) {
            if (path === cookiePath) {
                return true;
            }
            return path.indexOf(cookiePath) === 0 &&
                (cookiePath.charAt(cookiePath.length - 1) === '/' ||
                 path.charAt(cookiePath.length) === '/');
        }

        function defaultPath() {
            var path = location.pathname;
            var slash = path.lastIndexOf('/');
            return slash <= 0 ? '/' : path.slice(0, slash);
        }

        // One assignment to document.cookie (RFC 6265, 5.2), or null for one
        // a browser drops.
        function parse(text) {
            var parts = text.split(';');
            var pair = parts.shift();
            var eq = pair.indexOf('=');
            var cookie = {
                name: eq < 0 ? '' : pair.slice(0, eq).trim(),
                value: (eq < 0 ? pair : pair.slice(eq + 1)).trim(),
                path: defaultPath(),
                expires: null
            };
            if (/[\u0000-\u001f\u007f]/.test(cookie.name + cookie.value) ||
                (cookie.name === '' && cookie.value === '')) {
                return null;
            }
            var maxAge = null;
            for (var i = 0; i < parts.length; ++i) {
                var at = parts[i].indexOf('=');
                var key = (at < 0 ? parts[i] : parts[i].slice(0, at)).trim().toLowerCase();
                var value = at < 0 ? '' : parts[i].slice(at + 1).trim();
                if (key === 'expires') {
                    var time = Date.parse(value);
                    if (!isNaN(time)) {
                        cookie.expires = time;
                    }
                } else if (key === 'max-age') {
                    if (/^-?[0-9]+$/.test(value)) {
                        maxAge = Number(value);
                    }
                } else if (key === 'path') {
                    cookie.path = value.charAt(0) === '/' ? value : defaultPath();
                } else if (key === 'domain') {
                    var domain = value.replace(/^[.]/, '').toLowerCase();
                    if (domain && domain !== location.hostname) {
                        return null;  // another site's
                    }
                } else if (key === 'httponly') {
                    return null;  // not a script's to set
                }
            }
            if (maxAge !== null) {
                cookie.expires = maxAge <= 0 ? 0 : now() + maxAge * 1000;
            }
            var bytes = new TextEncoder().encode(cookie.name + cookie.value).length;
            return bytes > MAX_BYTES ? null : cookie;
        }

        function store(cookie) {
            live();
            jar = jar.filter(function (c) {
                return c.name !== cookie.name || c.path !== cookie.path;
            });
            if (cookie.expires === null || cookie.expires > now()) {
                jar.push(cookie);
            }
            if (jar.length > MAX_PER_HOST) {
                jar.shift();
            }
        }

        Object.defineProperty(document, 'cookie', {
            configurable: true,
            enumerable: true,
            // Longer paths first, then the older first, as browsers list them.
            get: function () {
                var path = location.pathname;
                return live()
                    .map(function (c, order) { return { cookie: c, order: order }; })
                    .filter(function (e) { return pathMatches(e.cookie.path, path); })
                    .sort(function (a, b) {
                        return b.cookie.path.length - a.cookie.path.length || a.order - b.order;
                    })
                    .map(function (e) {
                        return e.cookie.name === '' ? e.cookie.value :
                            e.cookie.name + '=' + e.cookie.value;
                    })
                    .join('; ');
            },
            set: function (text) {
                var cookie = parse(String(text));
                if (cookie) {
                    store(cookie);
                    withNative(function (n) { n.setCookie(cookie); });
                }
            }
        });
        Object.defineProperty(navigator, 'cookieEnabled', {
            configurable: true,
            get: function () { return true; }
        });
    }

    var localCookies = __QCEF_COOKIES__;
    if (location.protocol === __QCEF_LOCAL_SCHEME__ + ':' &&
        Object.prototype.hasOwnProperty.call(localCookies, location.hostname)) {
        installCookies(localCookies[location.hostname]);
    }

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
