// tests/webserver/browser_drive.js: drives a headless Chromium over its DevTools pipe against
// the file server on 127.0.0.1:8080, for webserver_browser_test.cpp. Arguments: the browser,
// an output folder, a file to upload, and the attack page (a file:// page of another origin).
// Prints one line per step: "OK step detail" or "FAIL step detail"; the test reads them.
'use strict';
const { spawn } = require('child_process');
const fs = require('fs');
const path = require('path');

const [browser, outDir, uploadFile, attackPage] = process.argv.slice(2);
const base = 'http://127.0.0.1:8080/';

const chrome = spawn(browser, ['--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe',
    '--user-data-dir=' + path.join(outDir, 'profile'), '--window-size=900,700', 'about:blank'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const toChrome = chrome.stdio[3], fromChrome = chrome.stdio[4];

let nextId = 1, pending = new Map(), waiters = [], inbox = Buffer.alloc(0);
fromChrome.on('data', (chunk) => {
    inbox = Buffer.concat([inbox, chunk]);
    for (let z; (z = inbox.indexOf(0)) >= 0;) {
        const msg = JSON.parse(inbox.subarray(0, z).toString());
        inbox = inbox.subarray(z + 1);
        if (msg.id && pending.has(msg.id)) {
            pending.get(msg.id)(msg);
            pending.delete(msg.id);
        } else if (msg.method) {
            waiters = waiters.filter((w) => !(w.method === msg.method && (w.resolve(msg.params), true)));
        }
    }
});

function send(method, params = {}, sessionId) {
    const id = nextId++;
    toChrome.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    return new Promise((resolve, reject) => pending.set(id, (m) => (m.error ? reject(new Error(method + ': ' + m.error.message)) : resolve(m.result))));
}
function event(method, ms = 10000) {
    return new Promise((resolve, reject) => {
        const w = { method, resolve };
        waiters.push(w);
        setTimeout(() => reject(new Error('no ' + method)), ms);
    });
}
const say = (ok, step, detail = '') => console.log((ok ? 'OK ' : 'FAIL ') + step + ' ' + detail);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    const page = (m, p) => send(m, p, sessionId);
    const evaluate = async (expression) =>
        (await page('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true })).result.value;
    const load = async (action) => {
        const loaded = event('Page.loadEventFired');
        await action();
        await loaded;
    };
    await page('Page.enable');
    await page('Runtime.enable');

    // The listing: DOM dump and a picture.
    await load(() => page('Page.navigate', { url: base }));
    fs.writeFileSync(path.join(outDir, 'listing.html'), await evaluate('document.documentElement.outerHTML'));
    const shot = await page('Page.captureScreenshot', { format: 'png' });
    fs.writeFileSync(path.join(outDir, 'listing.png'), Buffer.from(shot.data, 'base64'));
    say(true, 'dom', await evaluate('document.querySelectorAll("tr").length + " rows"'));

    // Every link: files give their own content, folders their page.
    const links = await evaluate(`Promise.all([...document.querySelectorAll('a')].map(async (a) => {
        const r = await fetch(a.href);
        return [a.textContent, a.getAttribute('href'), r.status, (await r.text()).slice(0, 4000)];
    }))`);
    for (const [text, href, status, body] of links) {
        const name = text.replace(/\/$/, '');
        const good = status === 200 && (href.startsWith('?r') ? body.includes('name="R"')
                                         : text.endsWith('/') ? body.includes('File storage')
                                         : body === 'content of ' + name);
        say(good, 'link', JSON.stringify([text, href, status]));
    }

    // An upload through the form, then a new folder through the other form.
    const { root } = await page('DOM.getDocument');
    const { nodeId } = await page('DOM.querySelector', { nodeId: root.nodeId, selector: 'input[name=f1]' });
    await page('DOM.setFileInputFiles', { files: [uploadFile], nodeId });
    await load(() => evaluate('document.forms[0].submit()'));
    say((await evaluate('document.body.innerText')).includes(path.basename(uploadFile)), 'upload');
    await load(() => evaluate('document.forms[1].d.value = "made by form"; document.forms[1].submit()'));
    say((await evaluate('document.body.innerText')).includes('made by form/'), 'mkdir');

    // Remove: the link asks, YES posts.
    await load(() => page('Page.navigate', { url: base + '?r' + encodeURIComponent('remove me.txt') }));
    await load(() => evaluate('document.forms[0].submit()'));
    say(!(await evaluate('document.body.innerText')).includes('remove me.txt'), 'remove');

    // Another origin tries the same with the token it would have to steal.
    await load(() => page('Page.navigate', { url: 'file://' + attackPage }));
    await sleep(1500);
    say(true, 'attack', await evaluate('document.title'));
    chrome.kill();
    process.exit(0);
}

main().catch((e) => {
    say(false, 'driver', e.message);
    chrome.kill();
    process.exitCode = 1;
});
setTimeout(() => {
    say(false, 'driver', 'timed out');
    chrome.kill();
    process.exit(1);
}, 60000).unref();
