// The protocol page: the management application's request protocol, one
// button per command. Queries go through CefCallBridge.query, window commands
// through CefCallBridge.invokeMethod; the pushed events feed the progress bar
// and the push log. Everything it learns is kept in window.protocolPage, where
// tests and the benchmark read it.
(function () {
    'use strict';

    var page = window.protocolPage = {
        drives: [],
        selected: -1,
        language: 1033,
        replies: [],      // {method, reply} in the order the answers came
        pushes: [],       // {event, data} as they came
        progress: null,   // the last "dataChanged" push
        listsShown: 0,
        firstListShownAt: 0  // Date.now() once the first drive list was painted
    };

    var TYPES = ['disk erase', 'performance test', 'disk scan', 'firmware upgrade', 'backup'];
    var STATUS = ['started', 'running', 'finished'];

    function $(id) { return document.getElementById(id); }

    function element(tag, className, text) {
        var e = document.createElement(tag);
        if (className) e.className = className;
        if (text !== undefined) e.textContent = text;
        return e;
    }

    // ---- The bridge -------------------------------------------------------

    function ask(method, params) {
        return new Promise(function (resolve, reject) {
            CefCallBridge.query({
                request: JSON.stringify({ method: method, params: params || [] }),
                onSuccess: function (text) {
                    var reply;
                    try { reply = JSON.parse(text); } catch (e) { reply = { code: -1, text: text }; }
                    page.replies.push({ method: method, reply: reply });
                    showReply(method, reply);
                    resolve(reply);
                },
                onFailure: function (code, message) { reject(new Error(code + ' ' + message)); }
            });
        });
    }

    function showReply(method, reply) {
        $('reply-method').textContent = '(' + method + ')';
        var summary = 'code ' + reply.code + ' · ' + (reply.message || '');
        var datas = reply.datas;
        if (datas && typeof datas === 'object' && 'ErrorCode' in datas) {
            summary += ' · ErrorCode ' + datas.ErrorCode;
        }
        $('reply-summary').textContent = summary;
        $('reply').textContent = JSON.stringify(datas, null, 1);
    }

    // ---- Drives -----------------------------------------------------------

    var FIELDS = [
        ['Serial', 'SerialNo'], ['Number', 'PhysicalNumber'], ['Capacity', 'CapType'],
        ['Size', 'CapacityTotal'], ['Used', 'UsedCapPercent', '%'], ['Firmware', 'FwVer'],
        ['Bridge', 'PrivateFwVer'], ['Interface', 'Interface'], ['Health', 'HealthStatus'],
        ['Temperature', 'Temperature', ' °C'], ['Free', 'FreeCap'], ['Volumes', 'data']
    ];

    function fieldText(drive, key, unit) {
        var value = drive[key];
        if (key === 'data') {
            return (value || []).map(function (v) { return v.letter; }).join(' ') || '—';
        }
        if (value === undefined || value === '') return '—';
        return String(value) + (unit || '');
    }

    function driveCard(drive) {
        var number = drive.PhysicalNumber;
        var card = element('div', 'drive');
        card.dataset.serial = drive.SerialNo;
        card.dataset.number = number;
        if (number === page.selected) card.classList.add('selected');

        var head = element('div', 'drive-head');
        head.appendChild(element('span', 'drive-name', drive.Userinfo || drive.name || 'Drive'));
        if (drive.Userinfo) head.appendChild(element('span', '', drive.name || ''));
        var state = !drive.IsEncode ? ['open', 'no password'] :
            drive.IsLock ? ['locked', 'locked'] : ['', 'unlocked'];
        head.appendChild(element('span', 'badge ' + state[0], state[1]));
        card.appendChild(head);

        var fields = element('dl', 'fields');
        FIELDS.forEach(function (f) {
            fields.appendChild(element('dt', '', f[0]));
            var dd = element('dd', '', fieldText(drive, f[1], f[2]));
            dd.dataset.field = f[1];
            fields.appendChild(dd);
        });
        card.appendChild(fields);

        var actions = element('div', 'actions');
        function button(action, text, run, className) {
            var b = element('button', className || '', text);
            b.dataset.action = action;
            b.addEventListener('click', function () { onDrive(number, run); });
            actions.appendChild(b);
            return b;
        }
        function input(name, placeholder, type) {
            var i = element('input', name);
            i.placeholder = placeholder;
            i.type = type || 'text';
            actions.appendChild(i);
            return i;
        }
        button('select', 'Select', function () { return Promise.resolve(); });
        button('status', 'Status', function () { return ask('getDiskStatus'); });
        button('refresh', 'Refresh', function () { return ask('getRefreshDiskInfo', [number]); });
        button('smart', 'SMART', function () { return ask('getSmartLogInfo', [page.language, 0]); });
        var password = input('password', 'password', 'password');
        button('unlock', 'Unlock', function () {
            return ask('loginDisk', [password.value]).then(function () {
                password.value = '';
                return listDrives();
            });
        });
        var name = input('name', 'new name');
        button('rename', 'Rename', function () {
            return ask('modedifyDevName', [name.value]).then(listDrives);
        });
        button('scan', 'Scan', function () { return ask('diskScan', [0]); });
        button('erase', 'Erase', function () { return ask('eraseDisk', [0, number]); }, 'danger');
        card.appendChild(actions);
        return card;
    }

    // Every drive command acts on the selected drive: select it first.
    function onDrive(number, run) {
        var selecting = number === page.selected ? Promise.resolve() :
            ask('SetTargetPhysicalDisk', [number]).then(function (r) {
                if (r.datas && r.datas.ErrorCode === 0) page.selected = number;
                renderDrives();
            });
        return selecting.then(run).catch(function (e) { logLine('error', String(e), 'device'); });
    }

    function renderDrives() {
        var list = $('drives');
        list.textContent = '';
        if (!page.drives.length) {
            list.appendChild(element('p', 'empty', 'No drive attached.'));
            return;
        }
        page.drives.forEach(function (d) { list.appendChild(driveCard(d)); });
        page.listsShown += 1;
        if (!page.firstListShownAt) {
            // After the frame that shows the list has been painted.
            requestAnimationFrame(function () {
                setTimeout(function () {
                    if (!page.firstListShownAt) page.firstListShownAt = Date.now();
                }, 0);
            });
        }
    }

    function listDrives() {
        return ask('getLocalDiskInfo').then(function (r) {
            page.drives = Array.isArray(r.datas) ? r.datas : [];
            var numbers = page.drives.map(function (d) { return d.PhysicalNumber; });
            if (numbers.indexOf(page.selected) < 0) page.selected = -1;
            renderDrives();
        });
    }

    // ---- Pushed events ----------------------------------------------------

    function logLine(event, text, className) {
        var line = element('li', className || '', new Date().toTimeString().slice(0, 8) + ' ' +
                           event + ' ' + text);
        var log = $('pushes');
        log.appendChild(line);
        log.scrollTop = log.scrollHeight;
        $('push-count').textContent = page.pushes.length;
    }

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    function onProgress(text) {
        var push = parse(text);
        page.pushes.push({ event: 'dataChanged', data: push });
        if (!push) return logLine('dataChanged', text);
        var d = push.datas || {};
        page.progress = push;
        var share = d.total > 0 ? d.percent / d.total : d.percent / 100;
        share = Math.max(0, Math.min(1, share || 0));
        var fill = $('progress-fill');
        fill.style.width = (share * 100).toFixed(1) + '%';
        fill.className = d.status === 2 ? (push.code === 0 ? 'done' : 'failed') : '';
        $('progress').dataset.percent = Math.round(share * 100);
        $('progress-label').textContent = (TYPES[push.type] || 'operation ' + push.type) + ' ' +
            (STATUS[d.status] || 'status ' + d.status) + ' · ' + Math.round(share * 100) + '%';
        $('progress-detail').textContent = 'code ' + push.code + ' · ' + push.message +
            ' · time ' + d.time + ' · remain ' + d.remain;
        logLine('dataChanged', 'type ' + push.type + ' status ' + d.status + ' ' + d.percent +
                '/' + d.total + ' code ' + push.code);
    }

    function onNotify(text) {
        var push = parse(text);
        page.pushes.push({ event: 'notifyChanged', data: push });
        if (!push) return logLine('notifyChanged', text, 'notify');
        var d = push.datas || {};
        if (push.type === 'DeviceChange') {
            logLine('notifyChanged', 'DeviceChange ' + (d.status ? 'arrival' : 'removal') +
                    (d.status ? '' : ' remove ' + d.remove + ' sn ' + (d.sn || '—') +
                     ' index ' + d.removeIndex), 'device');
            if (d.remove === 1) page.selected = -1;
            listDrives();
            return;
        }
        logLine('notifyChanged', push.type, 'notify');
        if (push.type === 'DiskInfoChange' && d && d.SerialNo) {
            page.drives = page.drives.map(function (old) {
                return old.SerialNo === d.SerialNo ? Object.assign({}, old, d) : old;
            });
            renderDrives();
        }
    }

    // ---- Start ------------------------------------------------------------

    CefCallBridge.addEventListener('dataChanged', onProgress);
    CefCallBridge.addEventListener('notifyChanged', onNotify);
    CefCallBridge.addEventListener('valueChange', function (text) {
        page.pushes.push({ event: 'valueChange', data: text });
        logLine('valueChange', text, 'notify');
    });

    Array.prototype.forEach.call(document.querySelectorAll('[data-window]'), function (b) {
        b.addEventListener('click', function () { CefCallBridge.invokeMethod(b.dataset.window); });
    });
    $('refresh').addEventListener('click', listDrives);
    $('system').addEventListener('click', function () { ask('getSystemInfo'); });
    $('stop').addEventListener('click', function () { CefCallBridge.invokeMethod('stop'); });
    $('language').addEventListener('change', function (e) {
        var id = Number(e.target.value);
        ask('setLanguageId', [id]).then(function (r) { if (r.code === 0) page.language = id; });
    });

    ask('getVersion').then(function (r) {
        $('version').textContent = r.datas ? r.datas.version : '';
    });
    ask('getLanguageList').then(function (r) {
        var select = $('language');
        ((r.datas && r.datas.data) || []).forEach(function (l) {
            var option = element('option', '', l.name);
            option.value = l.id;
            select.appendChild(option);
        });
        if (r.datas) {
            page.language = r.datas.currentId;
            select.value = r.datas.currentId;
        }
    }).then(listDrives);
})();
