#!/usr/bin/env python3
"""Drives fiscal-sim's control panel in headless Chromium, as a person would.

Usage: panel_check.py CHROMIUM PANEL_URL FRCTL HOST_PORT WORK_DIR

First opens a page of another origin (served here on another port) that
tries what a hostile site would: a plain cross-site POST, a form posted to
the panel, and a read of the panel's state; the panel must refuse them all
and change nothing. Then opens the panel, clicks "paper out", has frctl send
a receipt through the host line (which the register refuses), waits until
the page shows the refusal, clicks "paper ok", sends the receipt again and
waits until the page shows it on the paper. Chromium is driven over its debugging pipe (no extra
packages). Leaves a screenshot panel.png in WORK_DIR. Exit 0 when all of it
happened, 1 with the reason otherwise.
"""
import base64
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

ITEM = 'Проверка панели'


class Browser:
    def __init__(self, chromium, work):
        flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-dev-shm-usage',
                 '--disable-quic', '--disable-background-networking', '--disable-component-update',
                 '--disable-sync', '--hide-scrollbars', '--window-size=1200,900',
                 '--user-data-dir=' + os.path.join(work, 'profile'), '--remote-debugging-pipe']
        # Chromium's sandbox cannot start as root; users are not root.
        if hasattr(os, 'geteuid') and os.geteuid() == 0:
            flags.append('--no-sandbox')
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        log = open(os.path.join(work, 'chromium.log'), 'wb')

        def wire():
            # Chromium reads commands on descriptor 3 and answers on 4; the
            # pipes may already sit on those numbers, so move them out first.
            a, b = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.proc = subprocess.Popen([chromium] + flags + ['about:blank'], stdout=log, stderr=log,
                                     preexec_fn=wire, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.buffer = b''
        self.session = None

    def call(self, method, params=None, session=True, timeout=30):
        self.next_id += 1
        msg = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            msg['sessionId'] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b'\0')
        end = time.time() + timeout
        while time.time() < end:
            while b'\0' in self.buffer:
                raw, self.buffer = self.buffer.split(b'\0', 1)
                reply = json.loads(raw)
                if reply.get('id') == self.next_id:
                    if 'error' in reply:
                        raise RuntimeError('%s: %s' % (method, reply['error']))
                    return reply.get('result', {})
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise RuntimeError('chromium went away (see chromium.log)')
            self.buffer += chunk
        raise RuntimeError('%s: no reply from chromium' % method)

    def open(self, url):
        target = self.call('Target.createTarget', {'url': url}, session=False)['targetId']
        self.session = self.call('Target.attachToTarget', {'targetId': target, 'flatten': True},
                                 session=False)['sessionId']
        self.call('Runtime.enable')

    def eval(self, expression):
        r = self.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True})
        if 'exceptionDetails' in r:
            raise RuntimeError('page script failed: %s' % r['exceptionDetails'].get('text'))
        return r.get('result', {}).get('value')

    def wait_for(self, expression, what, timeout=60):
        # The page may still be loading (its elements not there yet): a
        # script error then means "not yet", not a failure.
        guarded = '(function(){try{return !!(%s);}catch(e){return false;}})()' % expression
        end = time.time() + timeout
        while time.time() < end:
            if self.eval(guarded):
                return
            time.sleep(0.1)
        raise RuntimeError('the page never showed ' + what)

    def screenshot(self, path):
        data = self.call('Page.captureScreenshot', {'format': 'png'})['data']
        with open(path, 'wb') as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.call('Browser.close', session=False, timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


FOREIGN_PAGE = """<!DOCTYPE html><html><body>
<iframe name="sink" style="display:none"></iframe>
<form id="f" method="POST" action="%(panel)sapi/card/out" target="sink" enctype="text/plain">
<input name="x" value="y"></form>
<script>
window.outcome = {};
fetch('%(panel)sapi/paper/out', {method: 'POST', mode: 'no-cors', body: 'x',
                                  headers: {'Content-Type': 'text/plain'}})
  .then(function () { window.outcome.post = 'sent'; }, function () { window.outcome.post = 'failed'; });
fetch('%(panel)sapi/state').then(function (r) { return r.text(); })
  .then(function (t) { window.outcome.read = t; }, function () { window.outcome.read = 'blocked'; });
document.getElementById('f').submit();
setTimeout(function () { window.outcome.done = true; }, 1500);
</script></body></html>"""


def serve_foreign_page(panel_url):
    page = (FOREIGN_PAGE % {'panel': panel_url}).encode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header('Content-Type', 'text/html; charset=utf-8')
            self.send_header('Content-Length', str(len(page)))
            self.end_headers()
            self.wfile.write(page)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def panel_state(panel_url):
    with urllib.request.urlopen(panel_url + 'api/state', timeout=10) as r:
        return json.loads(r.read())


def check_foreign_page_refused(b, panel_url):
    server = serve_foreign_page(panel_url)
    try:
        b.open('http://127.0.0.1:%d/' % server.server_address[1])
        b.wait_for('window.outcome && window.outcome.done', "the foreign page's attempts")
        outcome = b.eval('JSON.stringify(window.outcome)')
        read = json.loads(outcome).get('read', '')
        if read != 'blocked':
            raise RuntimeError("a page of another origin read the panel's state: " + read[:200])
        s = panel_state(panel_url)
        if s['printer']['paper'] != 'ok' or not s['card']['present']:
            raise RuntimeError('a page of another origin changed the register: paper %s, card %s'
                               % (s['printer']['paper'], 'in' if s['card']['present'] else 'out'))
        print('panel-check: a page of another origin was refused: ' + outcome)
    finally:
        server.shutdown()


def receipt(frctl, port):
    return subprocess.run([frctl, '--port', port, '--cashier', '1', '--password', '1111', 'receipt', 'sale',
                           '--item', 'name=%s,price=12.34,qty=1,tax=1' % ITEM, '--cash', '20.00'],
                          capture_output=True, text=True, timeout=60)


def main():
    chromium, url, frctl, port, work = sys.argv[1:6]
    b = Browser(chromium, work)
    try:
        check_foreign_page_refused(b, url)
        b.open(url)
        b.wait_for("document.getElementById('conn').textContent === 'live'", 'that it is live')
        b.wait_for("document.getElementById('state').textContent.indexOf('factory number') >= 0",
                   "the register's state")

        b.eval("document.querySelector('button[data-paper=\"out\"]').click()")
        b.wait_for("document.querySelector('button[data-paper=\"out\"]').classList.contains('on')",
                   'the paper out')
        r = receipt(frctl, port)
        if r.returncode == 0:
            raise RuntimeError('the register took a receipt with its paper out:\n' + r.stdout)
        b.wait_for("document.getElementById('host').textContent.indexOf('refused') >= 0",
                   'the refusal on the host line')
        refusal = b.eval("document.querySelector('#host li.refused').textContent")
        print('panel-check: refusal shown: ' + refusal)
        if b.eval("document.getElementById('paper').textContent.indexOf(%s) >= 0" % json.dumps(ITEM)):
            raise RuntimeError('the refused receipt is on the paper')

        b.eval("document.querySelector('button[data-paper=\"ok\"]').click()")
        b.wait_for("document.querySelector('button[data-paper=\"ok\"]').classList.contains('on')",
                   'the paper ok')
        r = receipt(frctl, port)
        if r.returncode != 0:
            raise RuntimeError('the receipt was refused with the paper ok:\n' + r.stdout + r.stderr)
        b.wait_for("document.getElementById('paper').textContent.indexOf(%s) >= 0" % json.dumps(ITEM),
                   'the receipt on the paper')
        b.wait_for("(function(){var c=document.querySelectorAll('#paper .cut');"
                   "return c.length>0 && c[c.length-1].previousElementSibling !== null;})()",
                   'the cut after the receipt')
        bold = b.eval("(function(){var s=document.querySelector('#paper span.b');"
                      "return s ? parseInt(getComputedStyle(s).fontWeight,10) : 0;})()")
        if not bold or bold < 600:
            raise RuntimeError('bold print does not render bold on the panel')
        b.screenshot(os.path.join(work, 'panel.png'))
        print('panel-check: receipt shown after paper ok; screenshot ' + os.path.join(work, 'panel.png'))
        return 0
    except RuntimeError as e:
        print('panel-check: ' + str(e), file=sys.stderr)
        return 1
    finally:
        b.close()


if __name__ == '__main__':
    sys.exit(main())
