#!/usr/bin/env python3
"""A day of the README through fiscal-gateway, every response checked
against the schemas of docs/gateway.openapi.json.

Usage: api_check.py FISCAL_SIM FRCTL FISCAL_GATEWAY OPENAPI_JSON

Starts fiscal-sim on a new register in a temporary directory (set up with
frctl), fiscal-gateway in front of it, then drives the day through HTTP:
status, shift opening, sales (cash, card, discounts, a cashier), a return,
a deposit, a payout, the X report, a copy, the control tape, what became
of a request id, the shift closing; then the refusals of the gateway and of
the register and the browser rules. Each response must match the schema
the document gives for its path, method and status; every path of the
document must have been called. Needs python3-jsonschema (Debian).
Exit 0 when all held, 1 with the reasons otherwise.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import jsonschema

SIM, FRCTL, GATEWAY, OPENAPI = sys.argv[1:5]
OPENAPI_DOC = json.load(open(OPENAPI, encoding='utf-8'))
failures = []
called = set()


def fail(text):
    failures.append(text)
    print('FAIL: ' + text, file=sys.stderr)


def template_of(path):
    """The document's path template that path matches, or None."""
    parts = path.split('?')[0].split('/')
    for tpl in OPENAPI_DOC['paths']:
        tparts = tpl.split('/')
        if len(tparts) == len(parts) and all(t == p or t.startswith('{') for t, p in zip(tparts, parts)):
            return tpl
    return None


def validate(method, path, status, body):
    tpl = template_of(path)
    if tpl is None:
        return  # a path outside the API: answered with the error schema
    op = OPENAPI_DOC['paths'][tpl].get(method.lower())
    if op is None:
        fail('%s %s: not in the document' % (method, tpl))
        return
    called.add((method.lower(), tpl))
    resp = op['responses'].get(str(status))
    if resp is None:
        fail('%s %s answered %d, which the document does not list' % (method, tpl, status))
        return
    schema = resp['content']['application/json']['schema']
    wrapped = dict(schema)
    wrapped['components'] = OPENAPI_DOC['components']
    try:
        jsonschema.validate(body, wrapped, cls=jsonschema.Draft202012Validator,
                            format_checker=jsonschema.FormatChecker())
    except jsonschema.ValidationError as e:
        fail('%s %s %d: %s in %s' % (method, path, status, e.message, json.dumps(body, ensure_ascii=False)))


def call(method, path, body=None, want=200, headers=None, raw=None):
    data = raw if raw is not None else (None if body is None else json.dumps(body).encode())
    if method == 'POST' and data is None:
        data = b''
    req = urllib.request.Request(BASE + path, data=data, method=method)
    req.add_header('Content-Type', 'application/json')
    for k, v in (headers or {}).items():
        req.add_header(k, v)
    try:
        with urllib.request.urlopen(req, timeout=120) as r:
            status, text, hdrs = r.status, r.read(), r.headers
    except urllib.error.HTTPError as e:
        status, text, hdrs = e.code, e.read(), e.headers
    parsed = None
    if text:
        try:
            parsed = json.loads(text)
        except ValueError:
            fail('%s %s: the answer is not JSON: %r' % (method, path, text[:200]))
    if method != 'OPTIONS':
        if not (hdrs.get('Content-Type') or '').startswith('application/json'):
            fail('%s %s: Content-Type %s' % (method, path, hdrs.get('Content-Type')))
        validate(method, path, status, parsed)
    if want is not None and status != want:
        fail('%s %s: status %d, wanted %d: %s' % (method, path, status, want, text[:300]))
    return status, parsed, hdrs


def error_code(answer):
    return (answer or {}).get('error', {}).get('code')


def run_day():
    s, st, _ = call('GET', '/registers/shop/status')
    if st and st['shift']['open']:
        fail('a new register has an open shift')
    call('GET', '/registers')
    _, served, _ = call('GET', '/openapi.json')
    if served != OPENAPI_DOC:
        fail('GET /openapi.json is not docs/gateway.openapi.json')

    _, shift, _ = call('POST', '/registers/shop/shift/open', {'requestId': 'day-shift-open'})
    _, sale, _ = call('POST', '/registers/shop/receipts', {
        'type': 'sale', 'requestId': 'day-sale-1',
        'items': [{'name': 'Хлеб', 'price': '45.00', 'quantity': '2', 'tax': 1}],
        'payments': {'cash': '100.00'}})
    if sale and (sale['total'], sale['change'], sale['receiptNumber']) != ('90.00', '10.00', 1):
        fail('first sale: %s' % sale)
    _, card, _ = call('POST', '/registers/shop/receipts', {
        'type': 'sale', 'requestId': 'day-sale-2',
        'items': [{'name': 'Сыр', 'price': '350.00', 'quantity': '1.5', 'tax': 1, 'section': 2, 'discount': '25.00'},
                  {'name': 'Молоко', 'price': '80.00', 'quantity': '1', 'tax': 2}],
        'discount': '5.00', 'payments': {'card': '575.00'}})
    if card and card['total'] != '575.00':
        fail('sale by card with discounts: %s' % card)
    _, third, _ = call('POST', '/registers/shop/receipts', {
        'type': 'sale', 'cashier': {'number': 1, 'password': '1111'},
        'items': [{'name': 'Чай', 'price': '0.5', 'quantity': '3', 'tax': 2}]}, headers={'Idempotency-Key': 'day-sale-3'})
    if third and (third['total'], third.get('requestId')) != ('1.50', 'day-sale-3'):
        fail('sale by cashier 1: %s' % third)
    call('POST', '/registers/shop/receipts', {
        'type': 'return', 'requestId': 'day-return',
        'items': [{'name': 'Хлеб', 'price': '45.00', 'quantity': '1', 'tax': 1}], 'payments': {'cash': '45.00'}})
    _, dep, _ = call('POST', '/registers/shop/deposits', {'amount': '500.00', 'requestId': 'day-deposit'})
    _, pay, _ = call('POST', '/registers/shop/payouts', {'amount': '100.00', 'requestId': 'day-payout'})
    if dep and pay and (dep['cashInDrawer'], pay['cashInDrawer']) != ('546.50', '446.50'):
        fail('drawer after deposit and payout: %s %s' % (dep, pay))
    call('POST', '/registers/shop/reports/x')
    if sale:
        call('POST', '/registers/shop/copies', {'number': sale['number']})
    call('POST', '/registers/shop/control-tape', {})

    # What became of a request: the register's own record.
    s, q, _ = call('GET', '/registers/shop/requests/day-sale-1', want=None)
    supported = s == 200
    if supported:
        if not q['found'] or q['kind'] != 'receipt' or q['answer'] != sale:
            fail('request day-sale-1 as the register recorded it: %s, sale %s' % (q, sale))
        _, q, _ = call('GET', '/registers/shop/requests/never-sent')
        if q and q['found']:
            fail('a request never sent is found')
        # The same request again: the stored document, nothing made.
        _, again, hdrs = call('POST', '/registers/shop/receipts', {
            'type': 'sale', 'requestId': 'day-sale-1',
            'items': [{'name': 'Хлеб', 'price': '45.00', 'quantity': '2', 'tax': 1}],
            'payments': {'cash': '100.00'}})
        if again != sale or hdrs.get('Fiscal-Replayed') != 'true':
            fail('a repeated request: %s, first %s' % (again, sale))
        # The id of another document: refused.
        s, e, _ = call('POST', '/registers/shop/deposits', {'amount': '1.00', 'requestId': 'day-sale-1'}, want=409)
    else:
        print('api_check: the register has no request query yet (%d); exactly-once checks left out' % s)

    # Refused by the register: mapped to a status, with its code and name.
    s, e, _ = call('POST', '/registers/shop/receipts', {
        'type': 'sale', 'items': [{'name': 'Хлеб', 'price': '45.00', 'quantity': '1', 'tax': 1},
                                  {'name': 'Соль', 'price': '15.00', 'quantity': '1', 'tax': 5}]}, want=422)
    if e and (e['error']['name'], e['error'].get('item')) != ('RES_BAD_TAX', 1):
        fail('a refused item: %s' % e)
    s, e, _ = call('POST', '/registers/shop/receipts', {
        'type': 'sale', 'cashier': {'number': 1, 'password': '9'},
        'items': [{'name': 'Хлеб', 'price': '45.00', 'quantity': '1', 'tax': 1}]}, want=422)
    if error_code(e) != 18:
        fail('a wrong password: %s' % e)

    _, z, _ = call('POST', '/registers/shop/shift/close', {'requestId': 'day-shift-close'})
    s, e, _ = call('POST', '/registers/shop/receipts', {
        'type': 'sale', 'items': [{'name': 'Хлеб', 'price': '45.00', 'quantity': '1', 'tax': 1}]}, want=409)
    if error_code(e) != 27:
        fail('a sale in a closed shift: %s' % e)
    _, st, _ = call('GET', '/registers/shop/status')
    if st and z and st['lastDocument']['number'] != z['number']:
        fail('status after the day: %s, Z %s' % (st, z))
    return supported


def run_refusals():
    # The gateway's own refusals, before anything reaches a line.
    item = {'name': 'Хлеб', 'price': '45.00', 'quantity': '1', 'tax': 1}
    cases = [
        ('not JSON', None, b'{"type":', 400),
        ('float amount', {'type': 'sale', 'items': [dict(item, price=45.0)]}, None, 400),
        ('character outside 866', {'type': 'sale', 'items': [dict(item, name='Хлеб €')]}, None, 400),
        ('unknown type', {'type': 'gift', 'items': [item]}, None, 400),
        ('no items', {'type': 'sale', 'items': []}, None, 400),
        ('too many items', {'type': 'sale', 'items': [item] * 6}, None, 400),
        ('unknown member', {'type': 'sale', 'items': [item], 'tip': '1.00'}, None, 400),
        ('discount above the items', {'type': 'sale', 'items': [item], 'discount': '46.00'}, None, 400),
        ('body too large', None, b'{"type":"sale","items":[],"x":"' + b'a' * 5000 + b'"}', 413),
    ]
    for what, body, raw, want in cases:
        s, e, _ = call('POST', '/registers/shop/receipts', body, want=want, raw=raw)
        if e is None or 'error' not in e:
            fail('%s: no error body' % what)
        elif what == 'character outside 866' and "'€' (U+20AC)" not in e['error']['message']:
            fail('the message does not name the character: %s' % e)
    call('POST', '/registers/nowhere/receipts', {'type': 'sale', 'items': [item]}, want=404)
    call('GET', '/registers/nowhere/status', want=404)
    call('GET', '/nothing/here', want=404)
    s, e, _ = call('GET', '/registers/gone/status', want=503)
    # Browser rules.
    call('GET', '/registers', headers={'Host': 'attacker.example:%d' % PORT}, want=403)
    call('GET', '/registers', headers={'Origin': 'http://attacker.example'}, want=403)
    s, _, h = call('GET', '/registers', headers={'Origin': 'http://shop.test'})
    if h.get('Access-Control-Allow-Origin') != 'http://shop.test':
        fail('an allowed origin gets no Access-Control-Allow-Origin')
    s, _, h = call('OPTIONS', '/registers/shop/receipts', want=204, headers={
        'Origin': 'http://shop.test', 'Access-Control-Request-Method': 'POST',
        'Access-Control-Request-Private-Network': 'true'})
    if h.get('Access-Control-Allow-Private-Network') != 'true':
        fail('the private-network preflight is not answered')
    s, _, h = call('OPTIONS', '/registers/shop/receipts', want=204, headers={
        'Origin': 'http://shop.test', 'Access-Control-Request-Method': 'POST'})
    if 'Access-Control-Allow-Private-Network' in h:
        fail('the private-network header is sent unasked')
    call('OPTIONS', '/registers/shop/receipts', want=403, headers={
        'Origin': 'http://attacker.example', 'Access-Control-Request-Method': 'POST'})


def main():
    global BASE, PORT
    work = tempfile.mkdtemp(prefix='gateway-api-')
    dev = os.path.join(work, 'device')
    procs = []
    ok = False
    try:
        sim = subprocess.Popen([SIM, '--root', dev], stdout=subprocess.DEVNULL,
                               stderr=open(os.path.join(work, 'sim.err'), 'w'))
        procs.append(sim)
        frctl = [FRCTL, '--port', os.path.join(dev, 'host')]
        for _ in range(300):
            if os.path.exists(os.path.join(dev, 'host')) and subprocess.run(
                    frctl + ['--timeout', '0.5', 'version'], capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        setup = [['set-serial', '0000054321'],
                 ['fiscalize', '--inn', '7707083893', '--reg-number', '0000000001054321', '--user', 'ООО "Проверка"',
                  '--place', 'Касса 1', '--address', 'г. Москва', '--tax', '1:included:20.00:НДС 20%',
                  '--tax', '2:none:0:БЕЗ НДС'],
                 ['cashier', 'set', '1', '--name', 'Кассир', '--rights', 'sale,reports', '--new-password', '1111']]
        for args in setup:
            r = subprocess.run(frctl + args, capture_output=True, text=True)
            if r.returncode != 0:
                fail('frctl %s: %s' % (args[0], r.stderr))
                return 1
        gw = subprocess.Popen([GATEWAY, '--register', 'shop=' + os.path.join(dev, 'host'),
                               '--register', 'gone=' + os.path.join(work, 'no-such-line'),
                               '--listen', '127.0.0.1:0', '--allow-origin', 'http://shop.test',
                               '--max-body', '4096', '--max-items', '5', '--timeout', '60'],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        procs.append(gw)
        first = gw.stdout.readline()
        if 'listening on http://127.0.0.1:' not in first:
            fail('fiscal-gateway did not say where it listens: %r' % first)
            return 1
        PORT = int(first.split('127.0.0.1:')[1].split('/')[0])
        BASE = 'http://127.0.0.1:%d' % PORT
        supported = run_day()
        run_refusals()
        for tpl, item in OPENAPI_DOC['paths'].items():
            for method in item:
                if (method, tpl) not in called:
                    fail('%s %s was never called' % (method.upper(), tpl))
        ok = not failures
        print('api_check: %s (%d responses checked%s)' % (
            'passed' if ok else 'FAILED', len(called), '' if supported else ', no request query'))
        return 0 if ok else 1
    finally:
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print('api_check: what it left is in ' + work, file=sys.stderr)


if __name__ == '__main__':
    sys.exit(main())
