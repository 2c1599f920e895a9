#!/usr/bin/env python3
"""The checkout page of examples/ in headless Chromium, selling through
fiscal-gateway from another origin, as a person would.

Usage: checkout_check.py CHROMIUM FISCAL_SIM FRCTL FISCAL_GATEWAY WORK_DIR

Starts a new register (fiscal-sim in WORK_DIR, set up with frctl, shift
open), fiscal-gateway allowing one origin, and serves examples/ from two
local web servers: the allowed origin and one the gateway does not know.
From the allowed one the page sells a receipt and shows its number, which
the register's status must confirm; from the other the page shows the
refusal and nothing is stored. Leaves checkout.png in WORK_DIR. Exit 0
when all of it happened, 1 with the reason otherwise.
"""
import functools
import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from panel_check import Browser  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'examples')


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_examples():
    handler = functools.partial(QuietHandler, directory=EXAMPLES)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, 'http://127.0.0.1:%d' % server.server_address[1]


def last_document(base):
    with urllib.request.urlopen(base + '/registers/shop/status', timeout=30) as r:
        return json.loads(r.read())['lastDocument']['number']


def main():
    chromium, sim, frctl, gateway, work = sys.argv[1:6]
    procs = []
    browser = None
    try:
        dev = os.path.join(work, 'register')
        procs.append(subprocess.Popen([sim, '--root', dev], stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(work, 'sim.err'), 'w')))
        line = [frctl, '--port', os.path.join(dev, 'host')]
        for _ in range(300):
            if os.path.exists(os.path.join(dev, 'host')) and subprocess.run(
                    line + ['--timeout', '0.5', 'version'], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        for args in (['set-serial', '0000054322'],
                     ['fiscalize', '--inn', '7707083893', '--reg-number', '0000000001054322', '--user', 'ООО "Касса"',
                      '--place', 'Касса 2', '--address', 'г. Москва', '--tax', '1:included:20.00:НДС 20%'],
                     ['open-shift']):
            r = subprocess.run(line + args, capture_output=True, text=True)
            if r.returncode != 0:
                raise RuntimeError('frctl %s: %s' % (args[0], r.stderr))

        allowed, allowed_origin = serve_examples()
        other, other_origin = serve_examples()
        gw = subprocess.Popen([gateway, '--register', 'shop=' + os.path.join(dev, 'host'), '--listen', '127.0.0.1:0',
                               '--allow-origin', allowed_origin, '--timeout', '60'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        procs.append(gw)
        first = gw.stdout.readline()
        if 'listening on http://127.0.0.1:' not in first:
            raise RuntimeError('fiscal-gateway did not start: ' + first)
        base = 'http://127.0.0.1:%d' % int(first.split('127.0.0.1:')[1].split('/')[0])
        threading.Thread(target=lambda: [None for _ in gw.stdout], daemon=True).start()
        before = last_document(base)

        browser = Browser(chromium, work)
        page = '/checkout.html?gateway=%s&register=shop' % base
        browser.open(allowed_origin + page)
        browser.wait_for("document.getElementById('sell') !== null", 'the Sell button')
        browser.eval("document.getElementById('sell').click()")
        browser.wait_for("document.getElementById('result').className !== ''", 'the answer')
        shown = browser.eval("document.getElementById('result').textContent")
        if not shown.startswith('receipt 1,') or 'total 170.00' not in shown:
            raise RuntimeError('the allowed page shows: ' + shown)
        stored = last_document(base)
        if stored != before + 1 or 'document %d,' % stored not in shown:
            raise RuntimeError('the register stored document %d, the page shows: %s' % (stored, shown))
        print('checkout-check: from %s: %s' % (allowed_origin, shown))
        browser.screenshot(os.path.join(work, 'checkout.png'))

        browser.open(other_origin + page)
        browser.wait_for("document.getElementById('sell') !== null", 'the Sell button')
        browser.eval("document.getElementById('sell').click()")
        browser.wait_for("document.getElementById('result').className === 'refused'", 'the refusal')
        shown = browser.eval("document.getElementById('result').textContent")
        if last_document(base) != stored:
            raise RuntimeError('a page of an origin not allowed had a document stored')
        print('checkout-check: from %s: %s' % (other_origin, shown))
        allowed.shutdown()
        other.shutdown()
        return 0
    except RuntimeError as e:
        print('checkout-check: ' + str(e), file=sys.stderr)
        return 1
    finally:
        if browser:
            browser.close()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()


if __name__ == '__main__':
    sys.exit(main())
