// The protocol page: a complete client of the management application's
// request protocol. Every command can be sent from it: the common ones from
// the drive cards, the backup tab and the toolbar, all of them from the
// commands tab. Queries go through CefCallBridge.query, window commands and
// "stop" through CefCallBridge.invokeMethod; the pushed events feed the
// progress bars, one for each kind of operation (the progress records and the
// backup counts), the drive cards
// (drive changes and refreshed drive information), the backup tab and the push
// log. Everything it learns is kept in window.protocolPage, where tests and
// the benchmark read it.
(function () {
    'use strict';

    var page = window.protocolPage = {
        drives: [],
        selected: -1,
        language: 1033,
        replies: [],        // {method, reply} in the order the answers came
        lastReplies: {},    // method -> its last reply
        chosenReply: null,  // the method whose reply the JSON view holds
        pushes: [],         // {event, data} as they came
        progress: null,     // the last "dataChanged" push
        progressTrail: [],  // {type, from, percent}: each value a progress bar took
        firmware: {},       // serial number -> the last firmware check's answer
        packageFile: {},    // serial number -> a package file picked for it
        backup: null,       // the last backup state (query or "UpdateBackupInfo")
        history: [],        // the backup pairs the history table shows
        historySerial: '',  // the drive they are of
        lastBackupTime: {}, // serial number -> "lastTime" of the last state asked for it
        appUpdate: null,    // the update the server offered: {version, url}
        listsShown: 0,
        firstListShownAt: 0  // Date.now() once the first drive list was painted
    };

    var TYPES = ['disk erase', 'performance test', 'disk scan', 'firmware upgrade', 'backup'];
    var STATUS = ['started', 'running', 'finished', 'too few parameters', 'no target drive',
                  'wrong parameter', 'not JSON', 'folders refused'];
    var BACKUP_STATUS = ['idle', 'running', 'finished', 'failed'];

    // What the codes of the router, the plugin and the device library mean.
    var CODE_TEXTS = {
        100101: 'stopped by the user', 100102: 'firmware image written',
        100103: 'refused after five wrong passwords', 200100: 'reading the health failed',
        200105: 'the drive holds the system', 200106: 'opening the drive failed',
        200111: 'no drive selected', 200113: 'erase failed', 200121: 'selecting the drive failed',
        200126: 'firmware update failed', 200128: 'no room on the drive', 200133: 'wrong password',
        200134: 'rename failed', 200135: 'reading the drive status failed',
        200136: 'eject failed', 200137: 'password tool not found',
        200138: 'backup folder missing', 200139: 'backup copy failed',
        300100: 'Invalid Request Method', 300101: 'answer not understood',
        300102: 'plugin not loaded', 300106: 'too few parameters', 300107: 'wrong parameter',
        300108: 'empty parameter', 300109: 'Language ID Is Valid', 300112: 'Network Is Error',
        300113: 'folder missing', 300114: 'source folder refused', 300115: 'target folder refused',
        300116: 'both folders missing', 300117: 'busy: another operation runs',
        300118: 'system folder refused'
    };

    function $(id) { return document.getElementById(id); }

    function element(tag, className, text) {
        var e = document.createElement(tag);
        if (className) e.className = className;
        if (text !== undefined) e.textContent = text;
        return e;
    }

    function button(action, text, run, className) {
        var b = element('button', className || '', text);
        b.dataset.action = action;
        b.addEventListener('click', run);
        return b;
    }

    // ---- The bridge -------------------------------------------------------

    var asking = {};  // method -> its requests not answered yet

    function ask(method, params) {
        asking[method] = (asking[method] || 0) + 1;
        return new Promise(function (resolve, reject) {
            CefCallBridge.query({
                request: JSON.stringify({ method: method, params: params || [] }),
                onSuccess: function (text) {
                    asking[method] -= 1;
                    var reply;
                    try { reply = JSON.parse(text); } catch (e) { reply = { code: -1, text: text }; }
                    page.replies.push({ method: method, reply: reply });
                    showReply(method, reply);
                    resolve(reply);
                },
                onFailure: function (code, message) {
                    asking[method] -= 1;
                    reject(new Error(code + ' ' + message));
                }
            });
        });
    }

    function invoke(method, params) {
        CefCallBridge.invokeMethod.apply(null, [method].concat(params || []));
        logLine('invoke', method + ' ' + JSON.stringify(params || []), 'notify');
    }

    // The last reply to each command, one row each, the latest on top: a
    // routine reply (the list reload after every change) does not hide the
    // answer that came just before it. The JSON shown is the chosen row's,
    // or the latest while none is chosen.
    function showReply(method, reply) {
        page.lastReplies[method] = reply;
        // What the command came to first; a queued request's message says
        // nothing ("Async Request Message"), so it goes last.
        var datas = reply.datas;
        var parts = [];
        if (datas && typeof datas === 'object' && 'ErrorCode' in datas) {
            parts.push('ErrorCode ' + datas.ErrorCode +
                       (CODE_TEXTS[datas.ErrorCode] ? ' ' + CODE_TEXTS[datas.ErrorCode] : ''));
        }
        parts.push('code ' + reply.code + (CODE_TEXTS[reply.code] ? ' ' + CODE_TEXTS[reply.code] : ''));
        if (reply.message) parts.push(reply.message);
        var summary = parts.join(' · ');
        var body = $('replies').tBodies[0];
        var row = body.querySelector('tr[data-method="' + method + '"]');
        if (!row) {
            row = element('tr');
            row.dataset.method = method;
            row.appendChild(element('td', 'time'));
            row.appendChild(element('td', 'method', method));
            row.appendChild(element('td', 'summary'));
            row.addEventListener('click', function () { chooseReply(method); });
        }
        row.cells[0].textContent = new Date().toTimeString().slice(0, 8);
        row.cells[2].textContent = row.cells[2].title = summary;
        row.classList.toggle('failed', reply.code >= 200000 || !!(datas && datas.ErrorCode >= 200000));
        if (body.firstChild !== row) body.insertBefore(row, body.firstChild);
        Array.prototype.forEach.call(body.rows, function (r) { r.classList.toggle('latest', r === row); });
        if (!page.chosenReply || page.chosenReply === method) showReplyJson(method);
    }

    function showReplyJson(method) {
        $('reply-method').textContent = '(' + method + ')';
        $('reply').textContent = JSON.stringify(page.lastReplies[method].datas, null, 1);
    }

    // A row clicked shows its JSON until it is clicked again.
    function chooseReply(method) {
        page.chosenReply = page.chosenReply === method ? null : method;
        Array.prototype.forEach.call($('replies').tBodies[0].rows, function (r) {
            r.classList.toggle('chosen', r.dataset.method === page.chosenReply);
        });
        showReplyJson(method);
    }

    function failed(e) { logLine('error', String(e), 'device'); }

    // ---- Drives -----------------------------------------------------------

    // Three label and value pairs a row; the volumes' mount points a row of
    // their own.
    var FIELDS = [
        ['Serial', 'SerialNo'], ['Capacity', 'CapType'], ['Size', 'CapacityTotal'],
        ['Firmware', 'FwVer'], ['Bridge', 'PrivateFwVer'], ['Interface', 'Interface'],
        ['Health', 'HealthStatus'], ['Temperature', 'Temperature', ' °C'], ['Number', 'PhysicalNumber'],
        ['Used', 'UsedCapPercent', '%'], ['Free', 'FreeCap'], ['Volumes', 'data']
    ];

    function fieldText(drive, key, unit) {
        var value = drive[key];
        if (key === 'data') {
            return (value || []).map(function (v) { return v.letter; }).join(' ') || '—';
        }
        if (value === undefined || value === '') return '—';
        return String(value) + (unit || '');
    }

    function selectedDrive() {
        return page.drives.filter(function (d) { return d.PhysicalNumber === page.selected; })[0];
    }

    var LOGIN_RESULTS = {
        0: 'Unlocked',
        200133: 'Wrong password: the drive stays locked',
        100103: 'Wrong password again: refused after five in a row',
        200111: 'No drive selected'
    };

    function badgeOf(drive) {
        return !drive.IsEncode ? ['open', 'no password'] :
            drive.IsLock ? ['locked', 'locked'] : ['', 'unlocked'];
    }

    // One card per drive, made when the drive is first listed and kept while
    // it is listed: a list reload or fresh values only change its texts, so
    // what is typed into it, the focus and the place of every control stay.
    var cards = {};  // cardKey -> {element, show(drive)}

    function driveCard(drive) {
        var current = drive;
        var serial = drive.SerialNo;
        var card = element('div', 'drive');
        card.dataset.serial = serial;

        var head = element('div', 'drive-head');
        var title = head.appendChild(element('span', 'drive-name'));
        var model = head.appendChild(element('span', 'drive-model'));
        var badge = head.appendChild(element('span', 'badge'));
        // What the card's last unlock or rename came to; it stays until the next.
        var note = head.appendChild(element('span', 'note'));
        card.appendChild(head);

        function tell(text, failure) {
            note.textContent = note.title = text;
            note.className = 'note ' + (failure ? 'failed' : 'done');
        }

        var fields = element('dl', 'fields');
        var values = FIELDS.map(function (f) {
            fields.appendChild(element('dt', '', f[0])).dataset.field = f[1];
            var dd = fields.appendChild(element('dd'));
            dd.dataset.field = f[1];
            return dd;
        });
        card.appendChild(fields);

        function onThis(run) { return function () { onDrive(current.PhysicalNumber, run); }; }
        function input(name, placeholder, type) {
            var i = element('input', name);
            i.placeholder = placeholder;
            i.type = type || 'text';
            return i;
        }

        var first = element('div', 'actions');
        first.appendChild(button('select', 'Select', onThis(function () {})));
        first.appendChild(button('status', 'Status', onThis(function () {
            return ask('getDiskStatus');
        })));
        first.appendChild(button('refresh', 'Refresh', onThis(function () {
            return ask('getRefreshDiskInfo', [current.PhysicalNumber]).then(function (r) {
                mergeDriveInfo(r.datas);
            });
        })));
        first.appendChild(button('smart', 'SMART', onThis(function () {
            return ask('getSmartLogInfo', [page.language, 0]);
        })));
        first.appendChild(button('scantimes', 'Scan times', onThis(function () {
            return ask('getLatestDiskScanTime', [serial]);
        })));
        var mode = element('select', 'scan-mode');
        [['0', 'scan mode 0'], ['1', 'scan mode 1']].forEach(function (m) {
            var o = element('option', '', m[1]);
            o.value = m[0];
            mode.appendChild(o);
        });
        first.appendChild(mode);
        first.appendChild(button('scan', 'Scan', onThis(function () {
            return ask('diskScan', [Number(mode.value)]);
        })));
        // An erase wipes the drive: it is asked for once more, by name.
        var confirm = element('div', 'actions confirm');
        confirm.hidden = true;
        var question = confirm.appendChild(element('span'));
        first.appendChild(button('erase', 'Erase', function () {
            question.textContent = 'Erase drive ' + serial + '? Everything on it is lost.';
            confirm.hidden = false;
            // Below the last card it would open out of view.
            confirm.scrollIntoView({ block: 'nearest' });
        }, 'danger'));
        confirm.appendChild(button('erase-confirm', 'Erase drive', onThis(function () {
            confirm.hidden = true;
            return ask('eraseDisk', [0, current.PhysicalNumber]);
        }), 'danger strong'));
        confirm.appendChild(button('erase-cancel', 'Cancel', function () { confirm.hidden = true; }));
        card.appendChild(first);
        card.appendChild(confirm);

        var second = element('div', 'actions');
        var password = input('password', 'password', 'password');
        second.appendChild(password);
        second.appendChild(button('unlock', 'Unlock', onThis(function () {
            return ask('loginDisk', [password.value]).then(function (r) {
                password.value = '';
                var code = r.datas ? r.datas.ErrorCode : r.code;
                tell(code in LOGIN_RESULTS ? LOGIN_RESULTS[code] + (code ? ' (' + code + ')' : '') :
                     'Not unlocked (code ' + code + ')', code !== 0);
                return listDrives();
            });
        })));
        var name = input('name', 'new name');
        second.appendChild(name);
        second.appendChild(button('rename', 'Rename', onThis(function () {
            return ask('modedifyDevName', [name.value]).then(function (r) {
                var code = r.datas ? r.datas.ErrorCode : r.code;
                tell(code === 0 ? 'Renamed' : 'Not renamed (code ' + code + ')', code !== 0);
                return listDrives();
            });
        })));
        second.appendChild(button('eject', 'Eject', onThis(function () {
            return ask('removeUsbDisk', [current.PhysicalNumber]).then(listDrives);
        })));
        second.appendChild(button('tool', 'Password tool', onThis(function () {
            return ask('openVaultora', ['']);
        })));
        card.appendChild(second);

        var firmware = firmwareRow(function () { return current; });
        card.appendChild(firmware.element);

        function show(drive) {
            current = drive;
            card.dataset.number = drive.PhysicalNumber;
            card.classList.toggle('selected', drive.PhysicalNumber === page.selected);
            title.textContent = drive.Userinfo || drive.name || 'Drive';
            model.textContent = drive.Userinfo ? drive.name || '' : '';
            var state = badgeOf(drive);
            badge.className = 'badge ' + state[0];
            badge.textContent = state[1];
            FIELDS.forEach(function (f, i) {
                values[i].textContent = values[i].title = fieldText(drive, f[1], f[2]);
            });
            firmware.show();
        }
        show(drive);
        return { element: card, show: show };
    }

    // The bridge tells its version in eight characters ("V2.04.03"), the
    // packages name theirs without the padding ("V2.4.3").
    function packageStyleVersion(text) {
        return String(text || '').replace(/(^|[.V])0+(?=\d)/g, '$1');
    }

    // The firmware check of a drive, the update it offers, or a package file
    // picked by hand.
    function firmwareRow(drive) {
        var row = element('div', 'firmware');
        row.appendChild(button('fwcheck', 'Check firmware', function () {
            var d = drive();
            onDrive(d.PhysicalNumber, function () {
                return ask('checkFwUpgrade', [packageStyleVersion(d.PrivateFwVer),
                                              String(d.CapType || ''),
                                              String(d.FwVer || '')]).then(function (r) {
                    page.firmware[d.SerialNo] = r.datas;
                    show();
                });
            });
        }));
        row.appendChild(button('fwfile', 'Package file…', function () {
            ask('getFilePath').then(function (r) {
                var path = r.datas && r.datas.filePath;
                if (path) page.packageFile[drive().SerialNo] = path;
                show();
            }).catch(failed);
        }));
        var state = row.appendChild(element('span', 'fw-state'));
        var update = button('fwupdate', '', function () {
            var d = drive();
            var file = offeredFile();
            onDrive(d.PhysicalNumber, function () { return ask('updateFw', [file, d.PhysicalNumber]); });
        }, 'primary');

        function offer() {
            var check = page.firmware[drive().SerialNo];
            return check && check.status === 1 && check.versionInfo;
        }
        function offeredFile() {
            var info = offer();
            return info ? info.url : page.packageFile[drive().SerialNo];
        }
        function show() {
            var serial = drive().SerialNo;
            var check = page.firmware[serial];
            var info = check && check.versionInfo;
            var offered = offer();
            state.className = 'fw-state' + (offered ? ' offer' : '');
            state.textContent = offered ? 'Firmware ' + info.version + ' (' + info.display +
                                          ') offered · ' + info.size + ' bytes' :
                check ? 'Firmware ' + (info ? info.version : '') + ' is current' :
                page.packageFile[serial] ? 'Package ' + page.packageFile[serial] : 'Not checked yet';
            if (offeredFile()) {
                update.textContent = offered ? 'Update to ' + info.version : 'Update from the file';
                if (!update.isConnected) row.appendChild(update);
            } else if (update.isConnected) {
                row.removeChild(update);
            }
        }
        return { element: row, show: show };
    }

    // Every drive command acts on the selected drive: select it first.
    function onDrive(number, run) {
        var selecting = number === page.selected ? Promise.resolve() :
            ask('SetTargetPhysicalDisk', [number]).then(function (r) {
                if (r.datas && r.datas.ErrorCode === 0) page.selected = number;
                renderDrives();
                showBackupDrive();
            });
        return selecting.then(run).catch(failed);
    }

    // The cards of the listed drives, in the list's order. A kept card is
    // moved only when the order changed (a moved element loses the focus).
    function renderDrives() {
        var list = $('drives');
        var keys = page.drives.map(cardKey);
        Object.keys(cards).forEach(function (key) {
            if (keys.indexOf(key) >= 0) return;
            list.removeChild(cards[key].element);
            delete cards[key];
        });
        Array.prototype.forEach.call(list.querySelectorAll('.empty'), function (e) {
            list.removeChild(e);
        });
        if (!page.drives.length) list.appendChild(element('p', 'empty', 'No drive attached.'));
        page.drives.forEach(function (d, i) {
            var kept = cards[keys[i]];
            if (kept) kept.show(d);
            else kept = cards[keys[i]] = driveCard(d);
            if (list.children[i] !== kept.element) {
                list.insertBefore(kept.element, list.children[i] || null);
            }
        });
        page.listsShown += 1;
        if (!page.firstListShownAt && page.drives.length) {
            // After the frame that shows the list has been painted.
            requestAnimationFrame(function () {
                setTimeout(function () {
                    if (!page.firstListShownAt) page.firstListShownAt = Date.now();
                }, 0);
            });
        }
    }

    // A card belongs to a serial number (and, should two drives tell the
    // same, to its place among them).
    function cardKey(drive, index) {
        var same = page.drives.slice(0, index).filter(function (d) {
            return d.SerialNo === drive.SerialNo;
        });
        return drive.SerialNo + '#' + same.length;
    }

    function listDrives() {
        return ask('getLocalDiskInfo').then(function (r) {
            // A copy: fresh values go into it, the reply stays as it came.
            page.drives = Array.isArray(r.datas) ? r.datas.slice() : [];
            var numbers = page.drives.map(function (d) { return d.PhysicalNumber; });
            if (numbers.indexOf(page.selected) < 0) page.selected = -1;
            renderDrives();
            showBackupDrive();
        });
    }

    // A drive refresh ({"ErrorCode", "data": [drive, ...]}, as "DiskInfoChange"
    // carries it): its values go into the cards of those drives.
    function mergeDriveInfo(info) {
        var fresh = info && Array.isArray(info.data) ? info.data : [];
        fresh.forEach(function (f) {
            page.drives.forEach(function (d, i) {
                if (!f.SerialNo || d.SerialNo !== f.SerialNo) return;
                var merged = page.drives[i] = Object.assign({}, d, f);
                var kept = cards[cardKey(merged, i)];
                if (kept) kept.show(merged);
            });
        });
    }

    // ---- Backup -----------------------------------------------------------

    function backupSerial() {
        var drive = selectedDrive();
        return drive ? drive.SerialNo : '';
    }

    function driveTitle(drive) {
        return (drive.Userinfo || drive.name || 'drive') + ' · ' + drive.SerialNo;
    }

    function showBackupDrive() {
        var drive = selectedDrive();
        $('backup-drive').textContent = drive ? 'Backup to ' + driveTitle(drive) :
            'Backup (select a drive first)';
    }

    // Backup commands need the selected drive's serial number.
    function onBackupDrive(run) {
        var serial = backupSerial();
        if (!serial) {
            showBackupState('Select a drive on the Drives tab first.', true);
            return Promise.resolve();
        }
        return run(serial).catch(failed);
    }

    // The state box: the last backup state or what the last backup command
    // came to, and below it a note told beside a running backup, which stays
    // while that backup's states come and goes when it ends.
    function showBackupState(text, refused, keepNote) {
        var state = $('backup-state');
        state.className = 'state' + (refused ? ' refused' : '');
        $('backup-state-text').textContent = text;
        if (!keepNote) $('backup-state-note').hidden = true;
    }

    function noteBesideState(text) {
        var note = $('backup-state-note');
        note.textContent = new Date().toTimeString().slice(0, 8) + ' ' + text;
        note.hidden = false;
    }

    function describeBackup(b) {
        var parts = ['backup ' + (BACKUP_STATUS[b.backupStatus] || 'status ' + b.backupStatus)];
        if (b.backupTotal > 0) parts.push(b.backupCurrent + ' of ' + b.backupTotal + ' files');
        if (b.totalCount > 0) parts.push(b.finishCount + ' of ' + b.totalCount + ' folders done');
        if (b.currentBackupSource) parts.push(b.currentBackupSource + ' → ' + b.currentBackupTarget);
        parts.push('automatic ' + (b.backupMode === '1' ? 'on' : 'off'));
        parts.push(b.lastTime ? 'last ' + new Date(Number(b.lastTime)).toLocaleString() :
                   'never backed up');
        if (b.code) parts.push('code ' + b.code);
        return parts.join(' · ');
    }

    // of: the serial number of the drive the state was asked for, when that
    // is not the selected one.
    function showBackup(state, of) {
        if (!state || typeof state !== 'object') return;
        page.backup = state;
        showBackupState((of ? of + ': ' : '') + describeBackup(state), state.backupStatus === 3,
                        state.backupStatus === 1);
        $('backup-auto').checked = state.backupMode === '1';
    }

    // A drive's default backup folder (its volume's root unless one was set).
    function defaultFolder(serial) {
        return ask('getDefaultBackupFolder', [serial]).then(function (r) {
            return (r.datas && r.datas.defaultPath) || '';
        });
    }

    // The Target field holds a folder on the drive it was filled for: another
    // drive selected, it is filled anew with that drive's default folder.
    var targetFor = '';

    function fillTarget(serial) {
        if (targetFor === serial) return Promise.resolve();
        var target = $('backup-target');
        targetFor = serial;
        target.value = '';
        return defaultFolder(serial).then(function (path) {
            // (Unless the user has typed or picked one meanwhile.)
            if (path && targetFor === serial && !target.value) target.value = path;
        });
    }

    // The plugin records a pair whose folders are there with status 0, the
    // status of a copied pair ("backup success"), and a pass marks each pair
    // it takes up -1 before it stores the outcome: a 0 is a copy only once a
    // pass has taken the pair up. What the page has seen of each pair, by its
    // id and folders: 'added' (recorded here) or 'taken' (by a pass), kept in
    // the host's storage, which a reload of the page keeps (the view keeps
    // it while the program runs); the latest SEEN_KEPT of them.
    var SEEN_KEY = 'protocolPage.pairsSeen';
    var SEEN_KEPT = 300;
    var pairsSeen = (function () {
        try {
            var kept = JSON.parse(localStorage.getItem(SEEN_KEY));
            return kept && typeof kept === 'object' ? kept : {};
        } catch (e) {
            return {};
        }
    })();
    var adding = null;  // the pair being recorded: {source, target, sn}
    var passes = [];    // the backups asked for here, until answered: {serial, pairs}

    function pairKey(item) { return [item.ID, item.source, item.target].join('\n'); }

    function see(item, what) {
        var key = pairKey(item);
        if (pairsSeen[key] === what) return;
        delete pairsSeen[key];  // (the latest last)
        pairsSeen[key] = what;
        var keys = Object.keys(pairsSeen);
        keys.slice(0, Math.max(0, keys.length - SEEN_KEPT)).forEach(function (k) {
            delete pairsSeen[k];
        });
        try {
            localStorage.setItem(SEEN_KEY, JSON.stringify(pairsSeen));
        } catch (e) {
            // Not kept: the page tells what it has seen since it was loaded.
        }
    }

    // What the last result of a pair is, as far as the page can tell: a 0
    // is a success only for a pair it has seen a pass take up; one recorded
    // here since, or on a drive never backed up, has not run; of any other
    // (recorded before the program started) it cannot tell.
    function lastResult(item, serial) {
        if (item.status !== 0) return { text: item.errMsg, className: '' };
        var seen = pairsSeen[pairKey(item)];
        if (seen === 'taken') return { text: item.errMsg, className: 'ok' };
        if (seen === 'added' || page.lastBackupTime[serial] === '') {
            return { text: 'not run yet', className: 'pending',
                     title: 'recorded with status 0 ("' + item.errMsg +
                            '"); no backup has copied it since' };
        }
        return { text: 'no backup seen', className: 'unseen',
                 title: 'stored with status 0 ("' + item.errMsg + '"), as a pair recorded but ' +
                        'never copied is too; this page has seen no backup take it up' };
    }

    function holdsAny(list, pairs) {
        return pairs.some(function (p) {
            return list.some(function (item) {
                return item.source === p.source && item.target === p.target;
            });
        });
    }

    // The drive of each pair by its id (an id is one entry of one drive's),
    // as the lists of a known drive held them last.
    var pairOwners = {};

    function learnOwners(list, serial) {
        Object.keys(pairOwners).forEach(function (id) {
            if (pairOwners[id] === serial) delete pairOwners[id];
        });
        list.forEach(function (item) { pairOwners[item.ID] = serial; });
    }

    function ownerOfIds(items) {
        for (var i = 0; i < items.length; ++i) {
            if (pairOwners[items[i].ID]) return pairOwners[items[i].ID];
        }
        return '';
    }

    // The drive whose stored pairs hold one of these ids, each listed drive's
    // pairs asked for (not shown) until one does; '' when none does.
    function askOwner(items) {
        return page.drives.reduce(function (found, drive) {
            return found.then(function (serial) {
                if (serial) return serial;
                return ask('getBackupFolderList', [drive.SerialNo]).then(function (r) {
                    if (Array.isArray(r.datas)) learnOwners(r.datas, drive.SerialNo);
                    return ownerOfIds(items);
                });
            });
        }, Promise.resolve(ownerOfIds(items)));
    }

    // The drive a pushed list is of (it does not say): the one of the pair
    // being recorded or of the backup asked for here whose pairs it holds,
    // else the one whose pairs hold its ids, else the one recorded for or
    // backed up here. A backup this page did not ask for (before a reload,
    // or the automatic one) runs pairs of one drive, not always the selected
    // one. '' when no drive holds them.
    function listOwner(list) {
        if (adding && holdsAny(list, [adding])) return Promise.resolve(adding.sn);
        for (var i = 0; i < passes.length; ++i) {
            if (holdsAny(list, passes[i].pairs)) return Promise.resolve(passes[i].serial);
        }
        var asked = adding ? adding.sn : passes.length ? passes[0].serial : '';
        if (asked || !list.length) return Promise.resolve(asked);
        return askOwner(list);
    }

    // A drive the page recorded for or backed up just now.
    function askedFor(serial) {
        return (adding && adding.sn === serial) || passes.some(function (p) {
            return p.serial === serial;
        });
    }

    // Pushed lists and states go in the order they came, each once its drive
    // is known.
    var pushed = Promise.resolve();

    function inTurn(run) {
        pushed = pushed.then(run).catch(failed);
    }

    // A pushed list is shown under its drive: the selected one's, or one
    // recorded for or backed up here; another drive's pairs are never shown
    // as the selected one's.
    function onHistoryList(list) {
        inTurn(function () {
            return listOwner(list).then(function (serial) {
                if (!serial) return;
                learnOwners(list, serial);
                seeList(list);
                if (serial === backupSerial() || askedFor(serial)) renderHistory(list, serial);
            });
        });
    }

    function seeList(list) {
        list.forEach(function (item) {
            if (item.status !== 0) see(item, 'taken');
            else if (adding && item.source === adding.source && item.target === adding.target) {
                see(item, 'added');
            }
        });
    }

    function entriesWere(n) {
        return n === 1 ? '1 file or folder was' : n + ' files or folders were';
    }

    // Controls in a name are shown as their code ("\u202E"), marked apart
    // from the name's own characters: a line break would show as a blank, a
    // direction control would turn the text after it around.
    var CONTROLS = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u2028-\u202E\u2066-\u2069]/g;

    function nameElement(className, name) {
        // Of its own direction, whatever it holds: the text after it reads on.
        var shown = element('bdi', className);
        var text = String(name), from = 0, found;
        CONTROLS.lastIndex = 0;
        while ((found = CONTROLS.exec(text))) {
            if (found.index > from) {
                shown.appendChild(document.createTextNode(text.slice(from, found.index)));
            }
            var code = ('000' + text.charCodeAt(found.index).toString(16).toUpperCase()).slice(-4);
            shown.appendChild(element('span', 'control', '\\u' + code)).title = 'U+' + code;
            from = found.index + 1;
        }
        if (from < text.length) shown.appendChild(document.createTextNode(text.slice(from)));
        return shown;
    }

    // What the last copy of a pair did not back up, under its row: each file
    // with why, how many in all, and where the copy ended how many it left.
    function failuresRow(item) {
        var failed = Array.isArray(item.failed) ? item.failed : [];
        if (!failed.length && !(item.failedCount > 0) && item.leftCount === undefined) return null;
        var row = element('tr', 'failures');
        row.dataset.id = item.ID;
        var cell = row.appendChild(element('td'));
        cell.colSpan = 5;
        var entries = cell.appendChild(element('ul'));
        failed.forEach(function (f) {
            var line = entries.appendChild(element('li'));
            line.appendChild(nameElement('path', f.path));
            line.appendChild(element('span', 'reason', ': ' + f.reason));
        });
        var count = Math.max(item.failedCount || 0, failed.length);
        if (count > failed.length) {
            cell.appendChild(element('div', 'more', (count - failed.length) + ' more not listed'));
        }
        if (item.leftCount !== undefined) {
            cell.appendChild(element('div', 'left', 'The backup ended there: ' +
                                     entriesWere(item.leftCount) + ' left, not backed up.'));
        }
        return row;
    }

    // The table shows one drive's pairs, named above them.
    function renderHistory(list, serial) {
        page.history = Array.isArray(list) ? list : [];
        page.historySerial = serial;
        seeList(page.history);
        var drive = page.drives.filter(function (d) { return d.SerialNo === serial; })[0];
        $('history-drive').textContent = serial ?
            'Pairs of ' + (drive ? driveTitle(drive) : serial) : '';
        var body = $('history').tBodies[0];
        body.textContent = '';
        page.history.forEach(function (item) {
            var row = element('tr');
            row.dataset.id = item.ID;
            row.appendChild(element('td', '', String(item.ID)));
            row.appendChild(element('td', '', item.source));
            row.appendChild(element('td', '', item.target));
            var result = lastResult(item, serial);
            var cell = row.appendChild(element('td', result.className, result.text));
            if (result.title) cell.title = result.title;
            var actions = element('td');
            actions.appendChild(button('delete', 'Delete', function () {
                ask('deleteBackupFolder', [item.ID]).then(function (r) {
                    if (r.datas && r.datas.ErrorCode !== 0) {
                        showBackupState(r.datas.errorMsg || 'not deleted', true);
                    }
                    return historyOf(serial);
                }).catch(failed);
            }, 'danger'));
            row.appendChild(actions);
            body.appendChild(row);
            var failures = failuresRow(item);
            if (failures) body.appendChild(failures);
        });
    }

    function historyOf(serial) {
        return ask('getBackupFolderList', [serial]).then(function (r) {
            if (Array.isArray(r.datas)) learnOwners(r.datas, serial);
            renderHistory(r.datas, serial);
        });
    }

    function loadHistory() {
        return onBackupDrive(historyOf);
    }

    // The state of one drive, as asked for it.
    function showDriveBackup(serial, state) {
        if (state && typeof state.lastTime === 'string') {
            page.lastBackupTime[serial] = state.lastTime;
        }
        showBackup(state, serial === backupSerial() ? '' : serial);
    }

    function stateOf(serial) {
        return ask('getBackupInfo', [serial]).then(function (r) {
            showDriveBackup(serial, r.datas);
        });
    }

    function loadBackupState() {
        return onBackupDrive(stateOf);
    }

    // The folder picker: mode 2 for a source (not on the drive, no system
    // folder), 1 for a target (on the drive).
    function pick(input, mode) {
        return ask('getFolderPath', [mode, input.value]).then(function (r) {
            var d = r.datas || {};
            if (d.folderPath) input.value = d.folderPath;
            else if (d.ErrorCode) showBackupState('Folder refused: code ' + d.ErrorCode, true);
        }).catch(failed);
    }

    // What "Back up now" runs: the selected drive's pairs as the table shows
    // them, or the pair typed in when it has none.
    function pairs() {
        var source = $('backup-source').value, target = $('backup-target').value;
        var listed = page.historySerial === backupSerial() ?
            page.history.map(function (h) { return { source: h.source, target: h.target }; }) : [];
        if (listed.length) return listed;
        return source && target ? [{ source: source, target: target }] : [];
    }

    // What a backup's answer says, by its code.
    function backupEnd(code) {
        return 'Backup ended with code ' + code + (CODE_TEXTS[code] ? ' ' + CODE_TEXTS[code] : '');
    }

    // A backup refused because another operation runs: beside a running
    // backup, told below its state, which goes on.
    function backupRefused(code) {
        var text = 'refused: ' + CODE_TEXTS[code] + ' (code ' + code + ')';
        if (bars[4] && bars[4].running) noteBesideState('Another backup ' + text);
        else showBackupState('Backup ' + text, true);
    }

    var BACKUP_ACTIONS = {
        'pick-source': function () { return pick($('backup-source'), 2); },
        'pick-target': function () { return pick($('backup-target'), 1); },
        'default-get': function () {
            return onBackupDrive(function (serial) {
                return defaultFolder(serial).then(function (path) {
                    if (path) $('backup-target').value = path;
                });
            });
        },
        'default-set': function () {
            return onBackupDrive(function (serial) {
                return ask('setDefaultBackupFolder', [serial, $('backup-target').value]);
            });
        },
        add: function () {
            return onBackupDrive(function (serial) {
                var pair = [{ source: $('backup-source').value, target: $('backup-target').value,
                              sn: serial }];
                adding = pair[0];
                return ask('addBackupInfo', [JSON.stringify(pair)]).then(function (r) {
                    var code = r.datas ? r.datas.ErrorCode : r.code;
                    if (code) showBackupState('Pair recorded with refusal code ' + code, true);
                    return historyOf(serial);
                }).finally(function () { adding = null; });
            });
        },
        // The answer shows the state and the pairs of the drive backed up,
        // whichever is selected by then.
        run: function () {
            return onBackupDrive(function (serial) {
                var listed = page.historySerial === serial ? Promise.resolve() : historyOf(serial);
                return listed.then(function () {
                    var pass = { serial: serial, pairs: pairs() };
                    passes.push(pass);
                    return ask('autoBackupFiles', [JSON.stringify(pass.pairs)]).finally(function () {
                        passes.splice(passes.indexOf(pass), 1);
                    });
                }).then(function (r) {
                    if (r.code === 300117) return backupRefused(r.code);
                    return historyOf(serial).then(function () { return stateOf(serial); })
                        .then(function () { if (r.code) showBackupState(backupEnd(r.code), true); });
                });
            });
        },
        state: loadBackupState,
        latest: function () {
            return onBackupDrive(function (serial) {
                return ask('getLatestBackupTime', [serial]).then(function (r) {
                    showDriveBackup(serial, r.datas);
                });
            });
        },
        history: loadHistory,
        rearm: function () { return ask('resetAutoBackupFile').catch(failed); }
    };

    // ---- Every command ----------------------------------------------------

    // Name and parameters to start from, for the selected drive (c.number,
    // c.serial) and the page's language.
    var COMMANDS = [
        ['Router', [
            ['getVersion', function () { return []; }],
            ['getFilePath', function () { return []; }],
            ['getFolderPath', function () { return [2, '']; }],
            ['getLanguageList', function () { return []; }],
            ['setLanguageId', function (c) { return [c.language]; }],
            ['getLicenseAgree', function () { return []; }],
            ['setLicenseAgree', function () { return [1]; }],
            ['checkFwUpgrade', function (c) {
                return [packageStyleVersion(c.drive.PrivateFwVer), String(c.drive.CapType || ''),
                        String(c.drive.FwVer || '')];
            }],
            ['checkAppUpgrade', function () { return []; }],
            ['closeWindow', function () { return []; }],
            ['minimizeWindow', function () { return []; }],
            ['hideWindowSystemTray', function () { return []; }],
            ['reloadWindow', function () { return []; }],
            ['launchAppUpgrade', function () { return [page.appUpdate ? page.appUpdate.url : '']; }]
        ]],
        ['Plugin queries', [
            ['getLatestDiskScanTime', function (c) { return [c.serial]; }],
            ['getLatestBackupTime', function (c) { return [c.serial]; }],
            ['resetAutoBackupFile', function () { return []; }],
            ['getLocalDiskInfo', function () { return []; }],
            ['getRefreshDiskInfo', function (c) { return [c.number]; }],
            ['getSystemInfo', function () { return []; }],
            ['getSmartLogInfo', function (c) { return [c.language, 0]; }],
            ['loginDisk', function () { return ['']; }],
            ['getDiskStatus', function () { return []; }],
            ['modedifyDevName', function () { return ['']; }],
            ['removeUsbDisk', function (c) { return [c.number]; }],
            ['SetTargetPhysicalDisk', function (c) { return [c.number]; }],
            ['GetTargetPhysicalDisk', function () { return []; }],
            ['getTargetPhysicalDisk', function () { return []; }],
            ['getTargetPhysicalSN', function () { return []; }],
            ['getCacheDiskInfo', function () { return []; }],
            ['getBackupFolderList', function (c) { return [c.serial]; }],
            ['getBackupInfo', function (c) { return [c.serial]; }],
            ['setBackupMode', function () { return ['0']; }],
            ['getDefaultBackupFolder', function (c) { return [c.serial]; }],
            ['setDefaultBackupFolder', function (c) { return [c.serial, '']; }],
            ['deleteBackupFolder', function () { return [page.history.length ? page.history[0].ID : 1]; }],
            ['addBackupInfo', function (c) {
                return [JSON.stringify([{ source: '', target: '', sn: c.serial }])];
            }],
            ['getDefaultPath', function () { return []; }],
            ['setStop', function () { return []; }]
        ]],
        ['Plugin commands', [
            ['stop', function () { return []; }],
            ['eraseDisk', function (c) { return [0, c.number]; }],
            ['diskScan', function () { return [0]; }],
            ['autoBackupFiles', function () { return [JSON.stringify(pairs())]; }],
            ['updateFw', function (c) {
                var check = page.firmware[c.serial];
                var url = check && check.versionInfo ? check.versionInfo.url : '';
                return [url || page.packageFile[c.serial] || '', c.number];
            }],
            ['openVaultora', function () { return ['']; }],
            ['testInterface', function () { return []; }]
        ]]
    ];

    function commandTemplate(name) {
        var drive = selectedDrive() || {};
        var context = { number: page.selected, serial: drive.SerialNo || '', language: page.language,
                        drive: drive };
        for (var g = 0; g < COMMANDS.length; ++g) {
            for (var i = 0; i < COMMANDS[g][1].length; ++i) {
                if (COMMANDS[g][1][i][0] === name) return JSON.stringify(COMMANDS[g][1][i][1](context));
            }
        }
        return '[]';
    }

    function fillCommands() {
        var select = $('command');
        COMMANDS.forEach(function (group) {
            var optgroup = element('optgroup');
            optgroup.label = group[0];
            group[1].forEach(function (c) {
                var option = element('option', '', c[0]);
                option.value = c[0];
                optgroup.appendChild(option);
            });
            select.appendChild(optgroup);
        });
        select.addEventListener('change', function () {
            $('command-params').value = commandTemplate(select.value);
        });
        $('command-params').value = commandTemplate(select.value);
        function params() {
            var text = $('command-params').value.trim() || '[]';
            var parsed = JSON.parse(text);
            return Array.isArray(parsed) ? parsed : [parsed];
        }
        $('command-ask').addEventListener('click', function () {
            try {
                ask(select.value, params()).catch(failed);
            } catch (e) { failed(e); }
        });
        $('command-invoke').addEventListener('click', function () {
            try {
                invoke(select.value, params());
            } catch (e) { failed(e); }
        });
    }

    // ---- Pushed events ----------------------------------------------------

    // A line of the push log; a line that says what the one before it said
    // folds into it, with a count and the latest time (the selected drive's
    // information comes every few seconds).
    function logLine(event, text, className) {
        var log = $('pushes');
        var what = event + ' ' + text;
        var line = log.lastElementChild;
        if (line && line.dataset.what === what) {
            line.dataset.count = Number(line.dataset.count) + 1;
        } else {
            line = log.appendChild(element('li', className || ''));
            line.dataset.what = what;
            line.dataset.count = 1;
        }
        var count = Number(line.dataset.count);
        line.textContent = new Date().toTimeString().slice(0, 8) + ' ' + what +
            (count > 1 ? ' ×' + count : '');
        log.scrollTop = log.scrollHeight;
        $('push-count').textContent = page.pushes.length;
    }

    function parse(text) {
        try { return JSON.parse(text); } catch (e) { return null; }
    }

    // A bar for each kind of operation, made at its first record: two can run
    // at once (the page's requests have two workers), and the record of one
    // refused meanwhile is not the running one's.
    var bars = {};  // type -> {element, label, note, fill, detail, running}

    function barOf(type) {
        if (bars[type]) return bars[type];
        $('progress-none').hidden = true;
        var bar = { element: element('div', 'bar'), running: false };
        bar.element.dataset.type = type;
        bar.label = bar.element.appendChild(element('div', 'bar-label'));
        bar.note = bar.element.appendChild(element('div', 'bar-note'));
        bar.note.hidden = true;
        bar.fill = bar.element.appendChild(element('div', 'bar-track'))
            .appendChild(element('div', 'bar-fill'));
        bar.detail = bar.element.appendChild(element('div', 'bar-detail'));
        // In the order of the kinds.
        var next = Object.keys(bars).map(Number).filter(function (t) { return t > type; })
            .sort(function (a, b) { return a - b; })[0];
        $('bars').insertBefore(bar.element, next === undefined ? null : bars[next].element);
        return bars[type] = bar;
    }

    // state: how the operation ended ('done', 'failed', 'stopped'); none
    // while it runs.
    function setProgress(type, share, from, label, state, detail) {
        share = Math.max(0, Math.min(1, share || 0));
        var percent = Math.round(share * 100);
        var bar = barOf(type);
        // A note belongs to the run it was told beside: it goes when that run
        // ends, and a run whose end was not seen ends with the next one's start.
        if (!bar.running || state) {
            bar.note.hidden = true;
            if (type === 4) $('backup-state-note').hidden = true;
        }
        bar.running = !state;
        bar.fill.style.width = (share * 100).toFixed(1) + '%';
        bar.fill.className = 'bar-fill ' + (state || '');
        bar.element.dataset.percent = percent;
        bar.label.textContent = (TYPES[type] || 'operation ' + type) + ' ' + label + ' · ' +
            percent + '%';
        bar.detail.textContent = detail;
        page.progressTrail.push({ type: type, from: from, percent: percent });
    }

    // How an operation ended, by its code: only success is success; a stop
    // by the user (100101) is no failure, but no success either.
    function outcome(code) {
        if (code === 0 || code === 100102) return ['finished', 'done'];
        if (code === 300117) return ['refused', 'failed'];
        if (code === 100101) return ['stopped by the user', 'stopped'];
        if (code >= 200000) return ['failed', 'failed'];
        return ['ended', 'stopped'];
    }

    // The refusal of a command because another operation runs: a record of
    // the refused command's kind that names no drive.
    function busyRefusal(push) {
        return push.code === 300117 && push.datas && push.datas.status === 2;
    }

    // Recording a pair tells its start and its refusals as backup records,
    // though no backup runs. Beside a backup asked for, they are the
    // recording's once that backup has started (it starts once); the end
    // and the refused pairs (7) are always a backup's.
    function recordingsRecord(d) {
        if (!asking.addBackupInfo || d.status === 2 || d.status === 7) return false;
        return !asking.autoBackupFiles || !!(bars[4] && bars[4].running);
    }

    // Told beside the running bar of its kind, which keeps its state and percent.
    function refusedBeside(bar, push) {
        var refused = TYPES[push.type] || 'operation ' + push.type;
        bar.note.textContent = bar.note.title = new Date().toTimeString().slice(0, 8) +
            ' another ' + refused + ' refused: ' + CODE_TEXTS[push.code] +
            ' (code ' + push.code + ')';
        bar.note.hidden = false;
    }

    function onProgress(text) {
        var push = parse(text);
        page.pushes.push({ event: 'dataChanged', data: push });
        if (!push) return logLine('dataChanged', text);
        var d = push.datas || {};
        page.progress = push;
        if (push.type === 4 && recordingsRecord(d)) {
            if (d.status > 2) {
                showBackupState('Pair not recorded: ' + (STATUS[d.status] || 'status ' + d.status) +
                                ' (code ' + push.code + ')', true);
            }
            return logLine('dataChanged', 'type 4 of addBackupInfo status ' + d.status + ' code ' +
                           push.code);
        }
        if (busyRefusal(push) && bars[push.type] && bars[push.type].running) {
            refusedBeside(bars[push.type], push);
            return logLine('dataChanged', 'type ' + push.type +
                           ' refused beside the running one, code ' + push.code);
        }
        var share = d.total > 0 ? d.percent / d.total : d.percent / 100;
        var ended = d.status === 2 ? outcome(push.code) :
            d.status > 2 ? [STATUS[d.status] || 'status ' + d.status, 'failed'] :
            [STATUS[d.status] || 'status ' + d.status, ''];
        setProgress(push.type, share, 'dataChanged', ended[0], ended[1],
                    'code ' + push.code + (CODE_TEXTS[push.code] ? ' ' + CODE_TEXTS[push.code] : '') +
                    ' · ' + push.message + ' · time ' + d.time + ' · remain ' + d.remain);
        logLine('dataChanged', 'type ' + push.type + ' status ' + d.status + ' ' + d.percent +
                '/' + d.total + ' code ' + push.code);
    }

    // A backup tells its progress as counts of files between its start and
    // end records: the bar follows them while it runs.
    // (The state does not name its drive: a backup asked for here is of its
    // own, another is of the drive of the pair it copies.)
    function onBackupInfo(state) {
        inTurn(function () {
            var item = state && state.currentBackupItem > 0 ? [{ ID: state.currentBackupItem }] : [];
            var of = passes.length ? Promise.resolve(passes[0].serial) :
                item.length ? askOwner(item) : Promise.resolve('');
            return of.then(function (serial) {
                showBackup(state, serial === backupSerial() ? '' : serial);
            });
        });
        if (!state || state.backupStatus !== 1 || !(state.backupTotal > 0)) return;
        setProgress(4, state.backupCurrent / state.backupTotal, 'UpdateBackupInfo', 'running', '',
                    state.backupCurrent + ' of ' + state.backupTotal + ' files · ' +
                    (state.currentBackupSource || ''));
    }

    function onNotify(text) {
        var push = parse(text);
        page.pushes.push({ event: 'notifyChanged', data: push });
        if (!push) return logLine('notifyChanged', text, 'notify');
        var d = push.datas || {};
        switch (push.type) {
            case 'DeviceChange':
                logLine('notifyChanged', 'DeviceChange ' + (d.status ? 'arrival' : 'removal') +
                        (d.status ? '' : ' remove ' + d.remove + ' sn ' + (d.sn || '—') +
                         ' index ' + d.removeIndex), 'device');
                if (d.remove === 1) page.selected = -1;
                listDrives().catch(failed);
                return;
            case 'DiskInfoChange':
                mergeDriveInfo(d);
                break;
            case 'UpdateBackupInfo':
                onBackupInfo(d);
                break;
            case 'UpdateBackupHistoryList':
                if (Array.isArray(d)) onHistoryList(d);
                break;
            case 'BackupExpection':
                showBackupState('Backup refused, missing or refused: ' +
                                ((d && d.path) || []).join(', ') + ' (code ' + (d && d.status) + ')',
                                true);
                break;
        }
        logLine('notifyChanged', push.type, 'notify');
    }

    // ---- The toolbar ------------------------------------------------------

    // The server's answer is its own: the first https address in it is where
    // the update lies, and a "version" member names it when there is one.
    function findUpdate(datas) {
        var found = null;
        (function walk(value) {
            if (found || value === null || value === undefined) return;
            if (typeof value === 'string' && /^https:\/\//.test(value)) found = value;
            else if (typeof value === 'object') Object.keys(value).forEach(function (k) { walk(value[k]); });
        })(datas);
        return found ? { url: found, version: (datas && datas.version) || '' } : null;
    }

    function checkApp() {
        var note = $('app-update');
        return ask('checkAppUpgrade').then(function (r) {
            page.appUpdate = r.code === 0 ? findUpdate(r.datas) : null;
            $('app-install').hidden = !page.appUpdate;
            note.className = page.appUpdate ? 'offer' : r.code === 0 ? '' : 'failed';
            note.textContent = page.appUpdate ? 'Update ' + page.appUpdate.version + ' offered' :
                r.code === 0 ? 'Up to date' :
                'Check failed: ' + (CODE_TEXTS[r.code] ? CODE_TEXTS[r.code] + ' ' : '') +
                '(code ' + r.code + ')';
        }).catch(failed);
    }

    function showTab(name) {
        Array.prototype.forEach.call(document.querySelectorAll('[data-tab]'), function (b) {
            b.classList.toggle('active', b.dataset.tab === name);
            $('tab-' + b.dataset.tab).hidden = b.dataset.tab !== name;
        });
        var serial = backupSerial();
        if (name === 'backup' && serial) {
            fillTarget(serial).then(function () { return stateOf(serial); })
                .then(function () { return historyOf(serial); }).catch(failed);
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
        b.addEventListener('click', function () { invoke(b.dataset.window); });
    });
    Array.prototype.forEach.call(document.querySelectorAll('[data-tab]'), function (b) {
        b.addEventListener('click', function () { showTab(b.dataset.tab); });
    });
    Array.prototype.forEach.call(document.querySelectorAll('[data-backup]'), function (b) {
        b.addEventListener('click', function () { BACKUP_ACTIONS[b.dataset.backup](); });
    });
    $('refresh').addEventListener('click', function () { listDrives().catch(failed); });
    $('system').addEventListener('click', function () { ask('getSystemInfo').catch(failed); });
    $('stop').addEventListener('click', function () { invoke('stop'); });
    $('set-stop').addEventListener('click', function () { ask('setStop').catch(failed); });
    $('app-check').addEventListener('click', checkApp);
    $('app-install').addEventListener('click', function () {
        if (page.appUpdate) invoke('launchAppUpgrade', [page.appUpdate.url]);
    });
    $('language').addEventListener('change', function (e) {
        var id = Number(e.target.value);
        ask('setLanguageId', [id]).then(function (r) { if (r.code === 0) page.language = id; });
    });
    $('licence').addEventListener('change', function (e) {
        ask('setLicenseAgree', [e.target.checked ? 1 : 0]).catch(failed);
    });
    $('backup-auto').addEventListener('change', function (e) {
        ask('setBackupMode', [e.target.checked ? '1' : '0']).catch(failed);
    });
    fillCommands();
    showBackupDrive();

    ask('getVersion').then(function (r) {
        $('version').textContent = r.datas ? r.datas.version : '';
    });
    ask('getLicenseAgree').then(function (r) {
        $('licence').checked = !!(r.datas && r.datas.argeeLicense);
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
