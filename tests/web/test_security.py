#!/usr/bin/env python3
"""kelu-serve over plain HTTP: who may ask what, the answers' headers and
cookie, logins and their limits, the access log, and the API's figures
against kelu-report's on the same databases."""

import html
import json
import os
import re
import secrets
import socket
import sys
import threading
import time
import unittest
import zipfile
from decimal import ROUND_HALF_UP, Decimal
from pathlib import Path
from urllib.parse import parse_qs, quote, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import webfixture as wf  # noqa: E402

fixture = server = short = proxied = reloading = None
tokens = []        # every session token given out, for the log check
sessions = {}      # who -> (token, csrf)
wrong_passwords = []


def login(srv, user, password=None, source="127.0.0.1"):
    answer = srv.api_login(user, password or fixture.passwords[user], source=source)
    check_headers(answer, f"POST /api/login as {user}")
    if answer.status != 200:
        raise AssertionError(f"login of {user} answered {answer.status}: {answer.body[:200]!r}")
    token = wf.session_token(answer)
    tokens.append(token)
    return token, json.loads(answer.body)["csrf"]


def setUpModule():
    global fixture, server, short, proxied, reloading
    fixture = wf.Fixture()
    try:
        config = fixture.write_config("serve.ini")
        fixture.add_users(config)
        # Locked out by the tests of failed logins, so no other test may
        # need them.
        for user in ("dora", "frank", "gina", "hana"):
            fixture.add_user(config, user, ["Beta"], password=secrets.token_urlsafe(18))
        server = wf.Server(fixture, config)
        # 3 seconds without a request end a session here, and 7.2 seconds
        # however busy.
        short = wf.Server(fixture, fixture.write_config("short.ini", idle_minutes=0.05,
                                                        limits="session_max_hours=0.002\n"))
        # Behind a TLS proxy on 127.0.0.1.
        proxied = wf.Server(fixture, fixture.write_config("proxied.ini", listen="behind_tls_proxy=true\n"))
        # A users file of its own, changed while it serves.
        reload_config = fixture.write_config("reload.ini", users="reload-users.json")
        fixture.add_user(reload_config, "ivy", ["Alpha", "Beta"], password=secrets.token_urlsafe(18))
        reloading = wf.Server(fixture, reload_config)
        make_sessions()
    except BaseException:
        # unittest skips tearDownModule after a failed setUpModule.
        for srv in (server, short, proxied, reloading):
            if srv is not None:
                srv.stop()
        fixture.close()
        raise


def make_sessions():
    for user in ("ann", "bob"):
        sessions[user] = login(server, user)
    sessions["victim"] = login(server, "ann")
    gone = login(server, "ann")
    answer = server.request("POST", "/api/logout", cookie=gone[0], headers={"X-CSRF-Token": gone[1]})
    if answer.status != 200:
        raise AssertionError(f"POST /api/logout with the right token answered {answer.status}")
    sessions["gone"] = gone
    sessions["forged"] = (secrets.token_hex(32), secrets.token_hex(16))
    sessions["ivy"] = login(reloading, "ivy")
    expiring = login(short, "ann")
    answer = short.request("GET", "/api/month?month=2003/01&shop=Alpha", cookie=expiring[0])
    if answer.status != 200:
        raise AssertionError(f"a new session on the short server answered {answer.status}")
    time.sleep(5)
    sessions["expired"] = expiring


def tearDownModule():
    problems = []
    for srv in (server, short, proxied, reloading):
        if srv is not None:
            status = srv.stop()
            if status != 0:
                problems.append(f"kelu-serve ended with {status} on SIGTERM")
    try:
        if server is not None:
            problems += log_problems(server.log() + short.log())
    finally:
        fixture.close()
    if problems:
        raise AssertionError("\n".join(problems))


def log_problems(log):
    """The access log keeps no secret and no query, and names who asked
    what and the answer."""
    problems = []
    secrets_seen = [p for p in list(fixture.passwords.values()) + wrong_passwords if p in log]
    if secrets_seen:
        problems.append(f"the access log holds {len(secrets_seen)} password(s)")
    if any(t in log for t in tokens):
        problems.append("the access log holds a session token")
    if "shop=Alpha" in log or "month=2003" in log:
        problems.append("the access log holds a query")
    lines = log.splitlines()
    for words in (["ann", "/api/month", "200"], ["bob", "/api/month", "403"], ["GET", "/month", "303"],
                  ["/api/login", "401"], ["/api/login", "429"]):
        if not any(all(w in line for w in words) for line in lines):
            problems.append(f"no access log line names all of {words}")
    return problems


SECURITY_HEADERS = {
    "X-Content-Type-Options": "nosniff",
    "Referrer-Policy": "same-origin",
    "X-Frame-Options": "DENY",
    "Cache-Control": "no-store",
}
CSP_DIRECTIVES = ["default-src 'self'", "frame-ancestors 'none'", "form-action 'self'", "base-uri 'none'"]


def check_headers(answer, what):
    for name, value in SECURITY_HEADERS.items():
        if (answer.header(name) or "").strip().lower() != value.lower():
            raise AssertionError(f"{what}: {name} is {answer.header(name)!r}")
    csp = [d.strip() for d in (answer.header("Content-Security-Policy") or "").split(";")]
    missing = [d for d in CSP_DIRECTIVES if d not in csp]
    if missing or "unsafe-inline" in ";".join(csp):
        raise AssertionError(f"{what}: Content-Security-Policy is {answer.header('Content-Security-Policy')!r}")


def ask(who, request, srv=None):
    """`request` is "METHOD /target" or (METHOD, /target, form dict or
    None, header dict or None); {csrf} and {other} stand for the session's
    CSRF token and another session's."""
    if isinstance(request, str):
        request = tuple(request.split(" ", 1)) + (None, None)
    method, target, form, headers = request
    token, csrf = sessions[who] if who else (None, None)
    fill = {"csrf": csrf, "other": sessions["ann"][1]}
    body = None
    sent = {k: v.format(**fill) for k, v in (headers or {}).items()}
    if form is not None:
        body = "&".join(f"{k}={quote(v.format(**fill))}" for k, v in form.items()).encode()
        sent["Content-Type"] = "application/x-www-form-urlencoded"
    srv = srv or (short if who == "expired" else server)
    answer = srv.request(method, target, cookie=token, body=body, headers=sent)
    check_headers(answer, f"{who}: {method} {target}")
    return answer


M = "month=2003/01"
RANGE = "from=2003/01&to=2003/02&by=month"
COMPARE = "month=2003/02&compare=previous&by=day"
ROUTES = [
    # Without a session a page goes to /login, an API call gets 401.
    ("month page, no session", None, f"GET /month?{M}&shop=Alpha", 303),
    ("today page, no session", None, "GET /today", 303),
    ("day page, no session", None, "GET /day?date=2003/01/02", 303),
    ("compare page, no session", None, f"GET /compare?{COMPARE}", 303),
    ("range page, no session", None, f"GET /range?{RANGE}", 303),
    ("month csv, no session", None, f"GET /month.csv?{M}", 303),
    ("month api, no session", None, f"GET /api/month?{M}&shop=Alpha", 401),
    ("today api, no session", None, "GET /api/today", 401),
    ("day api, no session", None, "GET /api/day?date=2003/01/02", 401),
    ("compare api, no session", None, f"GET /api/compare?{COMPARE}", 401),
    ("range api, no session", None, f"GET /api/range?{RANGE}", 401),
    ("api logout, no session", None, "POST /api/logout", 401),
    ("login page, no session", None, "GET /login", 200),
    # A token never given out, one past its idle time, one logged out.
    ("forged cookie, page", "forged", f"GET /month?{M}", 303),
    ("forged cookie, api", "forged", f"GET /api/month?{M}", 401),
    ("expired session, page", "expired", f"GET /month?{M}&shop=Alpha", 303),
    ("expired session, api", "expired", f"GET /api/month?{M}&shop=Alpha", 401),
    ("logged out session, page", "gone", f"GET /month?{M}&shop=Alpha", 303),
    ("logged out session, api", "gone", f"GET /api/month?{M}&shop=Alpha", 401),
    # Only granted shops.
    ("ann's shop, api", "ann", f"GET /api/month?{M}&shop=Alpha", 200),
    ("ann's shop, page", "ann", f"GET /month?{M}&shop=Alpha", 200),
    ("bob's shop, page", "bob", f"GET /month?{M}&shop=Beta", 200),
    ("bob's shop, csv", "bob", f"GET /month.csv?{M}&shop=Beta", 200),
    ("bob, Alpha, month api", "bob", f"GET /api/month?{M}&shop=Alpha", 403),
    ("bob, Alpha, month page", "bob", f"GET /month?{M}&shop=Alpha", 403),
    ("bob, Alpha, month csv", "bob", f"GET /month.csv?{M}&shop=Alpha", 403),
    ("bob, Alpha, day api", "bob", "GET /api/day?date=2003/01/02&shop=Alpha", 403),
    ("bob, Alpha, range api", "bob", f"GET /api/range?{RANGE}&shop=Alpha", 403),
    ("bob, Alpha, compare api", "bob", f"GET /api/compare?{COMPARE}&shop=Alpha", 403),
    ("bob, Today, today api", "bob", "GET /api/today?shop=Today", 403),
    ("ann, shop not in the store", "ann", f"GET /api/month?{M}&shop=Nowhere", 403),
    # Parameters that are no period.
    ("month 13", "ann", "GET /api/month?month=2003/13&shop=Alpha", 400),
    ("month with a dash", "ann", "GET /api/month?month=2003-01&shop=Alpha", 400),
    ("month in words, page", "ann", "GET /month?month=january&shop=Alpha", 400),
    ("month 13, csv", "ann", "GET /month.csv?month=2003/13&shop=Alpha", 400),
    ("30 February", "ann", "GET /api/day?date=2003/02/30&shop=Alpha", 400),
    ("range ends before it starts", "ann", "GET /api/range?from=2003/02&to=2003/01&by=month&shop=Alpha", 400),
    ("range by week", "ann", "GET /api/range?from=2003/01&to=2003/02&by=week&shop=Alpha", 400),
    ("compare sideways", "ann", "GET /api/compare?month=2003/02&compare=sideways&by=day&shop=Alpha", 400),
    # What one request may ask: ten years by month, a year by day.
    ("range of 120 months by month", "ann", "GET /api/range?from=2003/01&to=2012/12&by=month&shop=all", 200),
    ("range of 121 months by month", "ann", "GET /api/range?from=2003/01&to=2013/01&by=month&shop=all", 400),
    ("the whole calendar by month", "ann", "GET /api/range?from=0001/01&to=9999/12&by=month&shop=all", 400),
    ("range of 12 months by day, page", "ann", "GET /range?from=2003/01&to=2003/12&by=day&shop=all", 200),
    ("range of 13 months by day", "ann", "GET /api/range?from=2003/01&to=2004/01&by=day&shop=Alpha", 400),
    ("range of 13 months by day, csv", "ann", "GET /range.csv?from=2003/01&to=2004/01&by=day&shop=Alpha", 400),
    # What sold, when and by whom: the same session, shops and periods.
    ("items api, no session", None, f"GET /api/items?{M}&shop=Alpha", 401),
    ("hours api, forged cookie", "forged", f"GET /api/hours?{M}&shop=Alpha", 401),
    ("bob, Alpha, items api", "bob", f"GET /api/items?{M}&shop=Alpha", 403),
    ("bob, Alpha, people api", "bob", f"GET /api/people?{M}&shop=Alpha&by=shift", 403),
    ("bob's shop, hours api", "bob", f"GET /api/hours?{M}&shop=Beta", 200),
    ("items, month 13", "ann", "GET /api/items?month=2003/13&shop=Alpha", 400),
    ("items, no period", "ann", "GET /api/items?shop=Alpha", 400),
    ("items, range of 121 months", "ann", "GET /api/items?from=2003/01&to=2013/01&shop=Alpha", 400),
    ("items, group by brand", "ann", f"GET /api/items?{M}&shop=Alpha&group=brand", 400),
    ("items, top and bottom", "ann", f"GET /api/items?{M}&shop=Alpha&top=3&bottom=3", 400),
    ("items, top zero", "ann", f"GET /api/items?{M}&shop=Alpha&top=0", 400),
    ("people by boss", "ann", f"GET /api/people?{M}&shop=Alpha&by=boss", 400),
    ("hours, a post", "ann", ("POST", "/api/hours", {}, None), 405),
    # Their pages and downloads: the same rules, the words in Chinese.
    ("items page, no session", None, f"GET /items?{M}&shop=Alpha", 303),
    ("bob, Alpha, hours page", "bob", f"GET /hours?{M}&shop=Alpha", 403),
    ("bob, Alpha, people csv", "bob", f"GET /people.csv?{M}&shop=Alpha", 403),
    ("bob's shop, items page", "bob", f"GET /items?{M}&shop=Beta", 200),
    ("items page, empty form", "ann", "GET /items", 200),
    ("hours page, month 13", "ann", "GET /hours?from=2003/13&to=2003/13&shop=Alpha", 400),
    ("items xlsx, group by brand", "ann", f"GET /items.xlsx?{M}&shop=Alpha&group=brand", 400),
    ("people page, to before from", "ann", "GET /people?from=2003/02&to=2003/01&shop=Alpha", 400),
    ("NUL in a cashier, items page", "ann", f"GET /items?{M}&shop=Alpha&cashier=001%00x", 400),
    ("items pdf", "ann", f"GET /items.pdf?{M}&shop=Alpha", 404),
    # Routes that do not exist.
    ("unknown page", "ann", "GET /nowhere", 404),
    ("unknown api", "ann", "GET /api/nowhere", 404),
    ("unknown static file", None, "GET /static/nowhere.css", 404),
    # Logout needs the session's own CSRF token; a refusal keeps the session.
    ("logout, no token", "victim", ("POST", "/logout", {}, None), 403),
    ("logout, wrong token", "victim", ("POST", "/logout", {"csrf": "wrong"}, None), 403),
    ("logout, another session's token", "victim", ("POST", "/logout", {"csrf": "{other}"}, None), 403),
    ("api logout, no token", "victim", "POST /api/logout", 403),
    ("api logout, wrong token", "victim", ("POST", "/api/logout", None, {"X-CSRF-Token": "wrong"}), 403),
    ("api logout, another session's token", "victim", ("POST", "/api/logout", None, {"X-CSRF-Token": "{other}"}),
     403),
    ("after refused logouts, the session lives", "victim", f"GET /api/month?{M}&shop=Alpha", 200),
    # A login another site's page could send: a form without the login
    # page's token, a post from elsewhere, JSON sent as a form's text.
    ("login form without its token", None, ("POST", "/login", {"user": "ann", "password": "x"}, None), 403),
    ("login from another site", None,
     ("POST", "/login", {"user": "ann", "password": "x"}, {"Origin": "http://evil.example"}), 403),
    ("logout from another site", "victim", ("POST", "/logout", {"csrf": "{csrf}"}, {"Sec-Fetch-Site": "cross-site"}),
     403),
    ("api login as text/plain", None,
     ("POST", "/api/login", None, {"Content-Type": "text/plain"}), 415),
    # A login token and cookie the server never gave, equal as they are.
    ("login form with a token of its own", None,
     ("POST", "/login", {"user": "ann", "password": "x", "login_token": "aaaa"}, {"Cookie": "kelu_login=aaaa"}), 403),
    ("login form with a token in the right shape, unsigned", None,
     ("POST", "/login", {"user": "ann", "password": "x", "login_token": "a" * 32 + ".1.b"},
      {"Cookie": "kelu_login=" + "a" * 32 + ".1.b"}), 403),
    # An origin a browser hides: a sandboxed frame or a data: page.
    ("api login with Origin: null", None,
     ("POST", "/api/login", None, {"Origin": "null", "Content-Type": "application/json"}), 403),
    ("logout with Origin: null", "victim", ("POST", "/logout", {"csrf": "{csrf}"}, {"Origin": "null"}), 403),
    # No CORS: a preflight is a method not allowed, with our headers.
    ("preflight of the api login", None,
     ("OPTIONS", "/api/login", None, {"Origin": "http://evil.example", "Access-Control-Request-Method": "POST",
                                      "Access-Control-Request-Headers": "content-type"}), 405),
    ("preflight of a page", "ann",
     ("OPTIONS", f"/api/month?{M}", None, {"Origin": "http://evil.example", "Access-Control-Request-Method": "GET"}),
     405),
    # Control characters in a filter or a choice: refused alike everywhere.
    ("NUL in a cashier, page", "ann", f"GET /month?{M}&shop=Alpha&cashier=001%00x", 400),
    ("NUL in a cashier, api", "ann", f"GET /api/month?{M}&shop=Alpha&cashier=001%00x", 400),
    ("NUL in a cashier, csv", "ann", f"GET /month.csv?{M}&shop=Alpha&cashier=001%00x", 400),
    ("NUL in a cashier, xlsx", "ann", f"GET /month.xlsx?{M}&shop=Alpha&cashier=001%00x", 400),
    ("NUL in a cashier, pdf", "ann", f"GET /month.pdf?{M}&shop=Alpha&cashier=001%00x", 400),
    ("NUL alone as a cashier, pdf", "ann", f"GET /month.pdf?{M}&shop=Alpha&cashier=%00", 400),
    ("newline before a register, day", "ann", "GET /api/day?date=2003/01/02&shop=Alpha&register=%0a01", 400),
    ("tab in a shift, range csv", "ann", f"GET /range.csv?{RANGE}&shop=Alpha&shift=A%09", 400),
    ("escape in a compare choice", "ann", f"GET /compare?{COMPARE}&shop=Alpha&sales=1%1b", 400),
    ("DEL in a shop, today", "ann", "GET /api/today?shop=Today%7f", 400),
    ("NUL in a parameter's name", "ann", f"GET /api/month?{M}&shop=Alpha&x%00=1", 400),
    # A control character in the path names no page (it is not cut off).
    ("NUL in the path", "ann", f"GET /api/month%00.csv?{M}&shop=Alpha", 400),
    ("NUL in a page's path", "ann", f"GET /month%00?{M}&shop=Alpha", 400),
    ("NUL in the login's next", None, "GET /login?next=%00", 400),
    # No CORS, with or without a session.
    ("preflight without a session", None,
     ("OPTIONS", f"/api/month?{M}", None, {"Origin": "http://evil.example", "Access-Control-Request-Method": "GET"}),
     405),
]


class Access(unittest.TestCase):
    def test_routes(self):
        for name, who, request, status in ROUTES:
            with self.subTest(name):
                answer = ask(who, request)
                self.assertEqual(answer.status, status, answer.body[:300])
                if status == 303:
                    self.assertEqual(answer.location_path(), "/login")
                cors = [h for h in answer.headers if h.lower().startswith("access-control-")]
                self.assertEqual(cors, [])

    def test_control_characters_are_named_in_chinese(self):
        answer = ask("ann", f"GET /month?{M}&shop=Alpha&cashier=001%00x")
        self.assertEqual(answer.status, 400)
        html = answer.body.decode()
        self.assertIn("控制字元", html)
        self.assertNotIn("\0", html)

    def test_answers_civetweb_makes_carry_the_headers(self):
        # Requests civetweb answers itself, before the web view sees them.
        for name, raw in (("no HTTP version", b"GET /\r\n\r\n"),
                          ("a header without a colon", b"GET /login HTTP/1.1\r\nHost: x\r\nno colon here\r\n\r\n"),
                          ("a length that is no number", b"POST /login HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n"),
                          # Declined: answered as plain HTTP, with a status line.
                          ("a WebSocket upgrade", b"GET /static/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                           b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                           b"Sec-WebSocket-Version: 13\r\n\r\n")):
            with self.subTest(name):
                with socket.create_connection(("127.0.0.1", server.port), timeout=30) as conn:
                    conn.sendall(raw)
                    got = b""
                    while b"\r\n\r\n" not in got:
                        chunk = conn.recv(65536)
                        if not chunk:
                            break
                        got += chunk
                head = got.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
                self.assertRegex(head[0], r"^HTTP/1\.[01] 4\d\d ")
                headers = {}
                for line in head[1:]:
                    key, _, value = line.partition(":")
                    headers.setdefault(key.strip().lower(), value.strip())
                for key, value in SECURITY_HEADERS.items():
                    if key == "Cache-Control":
                        self.assertIn("no-store", headers.get("cache-control", ""))
                    else:
                        self.assertEqual(headers.get(key.lower(), "").lower(), value.lower(), key)
                self.assertIn("frame-ancestors 'none'", headers.get("content-security-policy", ""))
                self.assertFalse([h for h in headers if h.startswith("access-control-")])

    def test_static_files_need_no_session(self):
        page = ask(None, "GET /login")
        files = sorted(set(re.findall(r'(?:href|src)="(/static/[^"?#]+)', page.body.decode())))
        self.assertTrue(files, "the login page links no /static/ file")
        for path in files:
            with self.subTest(path):
                self.assertEqual(ask(None, f"GET {path}").status, 200)

    def test_no_file_outside_static(self):
        for target in ("/static/../../../../etc/passwd", "/static/%2e%2e/%2e%2e/%2e%2e/%2e%2e/etc/passwd",
                       "/static/..%2f..%2f..%2f..%2fetc%2fpasswd"):
            with self.subTest(target):
                answer = ask(None, f"GET {target}")
                self.assertNotEqual(answer.status, 200)
                self.assertNotIn(b"root:", answer.body)

    def test_pages_have_no_inline_script_or_style(self):
        # The policy forbids both; a page using them would be broken.
        for who, target in ((None, "/login"), ("ann", f"/month?{M}&shop=Alpha"), ("ann", "/today?shop=Today"),
                            ("ann", "/day?date=2003/01/02&shop=Alpha"), ("ann", f"/compare?{COMPARE}&shop=Alpha"),
                            ("ann", f"/range?{RANGE}&shop=all")):
            with self.subTest(target):
                answer = ask(who, f"GET {target}")
                self.assertEqual(answer.status, 200)
                self.assertTrue(answer.header("Content-Type").startswith("text/html"))
                html = answer.body.decode()
                self.assertNotRegex(html, r"(?i)<script|<style|\sstyle\s*=|\son[a-z]+\s*=|javascript:")


class Login(unittest.TestCase):
    def test_login_answer_and_cookie(self):
        answer = server.api_login("ann", fixture.passwords["ann"])
        check_headers(answer, "login")
        self.assertEqual(answer.status, 200)
        body = json.loads(answer.body)
        self.assertEqual(body["user"], "ann")
        self.assertEqual(body["shops"], ["Alpha", "Beta", "Today", "Later"])
        self.assertTrue(body["csrf"])
        cookie = answer.cookies()["kelu_session"]
        attributes = [a.strip().lower() for a in cookie.split(";")[1:]]
        self.assertIn("httponly", attributes)
        self.assertIn("samesite=strict", attributes)
        self.assertIn("path=/", attributes)
        self.assertNotIn("secure", attributes)
        token = wf.session_token(answer)
        tokens.append(token)
        # 256 random bits are at least 43 characters in any usual spelling.
        self.assertGreaterEqual(len(token), 43)
        self.assertNotIn(token, tokens[:-1])

    def test_bob_sees_his_shop_only(self):
        answer = server.api_login("bob", fixture.passwords["bob"])
        self.assertEqual(answer.status, 200)
        tokens.append(wf.session_token(answer))
        self.assertEqual(json.loads(answer.body)["shops"], ["Beta"])

    def test_wrong_password(self):
        wrong = "Wr0ng-" + secrets.token_urlsafe(12)
        wrong_passwords.append(wrong)
        answer = server.api_login("ann", wrong)
        check_headers(answer, "wrong password")
        self.assertEqual(answer.status, 401)
        self.assertNotIn("kelu_session", answer.cookies())

    def test_too_many_failures_for_a_user(self):
        # Each try from another address, so only the user's count grows.
        for n in range(5):
            wrong = "Wr0ng-" + secrets.token_urlsafe(12)
            wrong_passwords.append(wrong)
            self.assertEqual(server.api_login("dora", wrong, source=f"127.0.0.{11 + n}").status, 401)
        refused = server.api_login("dora", fixture.passwords["dora"], source="127.0.0.16")
        check_headers(refused, "6th login of dora")
        self.assertEqual(refused.status, 429)
        self.assertNotIn("kelu_session", refused.cookies())
        self.assertEqual(server.api_login("ann", fixture.passwords["ann"], source="127.0.0.17").status, 200)

    def test_parallel_guesses_count_before_they_are_checked(self):
        # 60 wrong logins for one name from one address at once, the right
        # one among them; meanwhile another user logs in from elsewhere.
        right = fixture.passwords["frank"]
        guesses = ["Wr0ng-" + secrets.token_urlsafe(12) for _ in range(59)]
        wrong_passwords.extend(guesses)
        guesses.insert(30, right)
        statuses = [None] * len(guesses)
        start = threading.Barrier(len(guesses) + 1)

        def guess(n):
            start.wait()
            statuses[n] = server.api_login("frank", guesses[n], source="127.0.0.31").status

        threads = [threading.Thread(target=guess, args=(n,)) for n in range(len(guesses))]
        for t in threads:
            t.start()
        start.wait()
        other = server.api_login("ann", fixture.passwords["ann"], source="127.0.0.32")
        for t in threads:
            t.join()
        checked = [s for s in statuses if s != 429]
        self.assertLessEqual(len(checked), 5, statuses)
        self.assertEqual(set(statuses) - {401, 200, 429}, set(), statuses)
        self.assertIn(429, statuses)
        self.assertEqual(other.status, 200)

    def test_the_owners_browser_keeps_its_own_allowance(self):
        def attempt(password, source, device=None):
            headers = {"Cookie": f"kelu_device={device}"} if device else None
            return server.api_login("gina", password, source=source, headers=headers)

        first = attempt(fixture.passwords["gina"], "127.0.0.41")
        self.assertEqual(first.status, 200)
        tokens.append(wf.session_token(first))
        cookie = first.cookies()["kelu_device"]
        attributes = [a.strip().lower() for a in cookie.split(";")[1:]]
        for attribute in ("httponly", "samesite=strict", "path=/"):
            self.assertIn(attribute, attributes)
        max_age = [int(a.split("=")[1]) for a in attributes if a.startswith("max-age=")]
        self.assertTrue(max_age and max_age[0] >= 30 * 86400, cookie)
        mark = cookie.split(";", 1)[0].split("=", 1)[1]
        ann = server.api_login("ann", fixture.passwords["ann"], source="127.0.0.42")
        anns_mark = ann.cookies()["kelu_device"].split(";", 1)[0].split("=", 1)[1]
        tokens.append(wf.session_token(ann))
        # Someone else tries the name from browsers never seen.
        for n in range(5):
            wrong = "Wr0ng-" + secrets.token_urlsafe(12)
            wrong_passwords.append(wrong)
            self.assertEqual(attempt(wrong, f"127.0.0.{43 + n}").status, 401)
        for name, device, status in (
                ("a browser never seen", None, 429),
                ("a browser gina logged in with", mark, 200),
                ("ann's browser", anns_mark, 429),
                ("a made-up mark", secrets.token_hex(16) + "." + secrets.token_hex(32), 429),
                ("gina's mark, altered", mark[:-1] + ("0" if mark[-1] != "0" else "1"), 429)):
            with self.subTest(name):
                answer = attempt(fixture.passwords["gina"], "127.0.0.48", device)
                self.assertEqual(answer.status, status)
                if status == 200:
                    tokens.append(wf.session_token(answer))

    def test_the_owners_browser_is_not_queued_behind_unknown_names(self):
        # Made-up names from a new address each hold the password checks
        # for longer than a check may wait; the owner's known browser is
        # checked on its own.
        first = server.api_login("hana", fixture.passwords["hana"], source="127.0.0.51")
        self.assertEqual(first.status, 200)
        tokens.append(wf.session_token(first))
        mark = first.cookies()["kelu_device"].split(";", 1)[0].split("=", 1)[1]
        start = threading.Barrier(161)
        flood = []

        def unknown(n):
            start.wait()
            flood.append(server.api_login(f"nobody{n}", "Wr0ng-" + secrets.token_urlsafe(8),
                                          source=f"127.0.{2 + n // 200}.{1 + n % 200}").status)

        threads = [threading.Thread(target=unknown, args=(n,)) for n in range(160)]
        for t in threads:
            t.start()
        start.wait()
        time.sleep(0.5)
        owner = server.api_login("hana", fixture.passwords["hana"], source="127.0.0.52",
                                 headers={"Cookie": f"kelu_device={mark}"})
        for t in threads:
            t.join()
        self.assertEqual(owner.status, 200, owner.body[:200])
        tokens.append(wf.session_token(owner))
        self.assertEqual(set(flood) - {401, 503}, set(), flood)

    def test_login_form_token_is_this_servers(self):
        def form(srv):
            page = srv.request("GET", "/login")
            token = re.search(r'name="login_token" value="([^"]+)"', page.body.decode()).group(1)
            cookie = page.cookies()["kelu_login"].split(";", 1)[0]
            return token, cookie

        def post(token, cookie):
            body = f"login_token={quote(token)}&user=ann&password={quote(fixture.passwords['ann'])}".encode()
            return server.request("POST", "/login", body=body,
                                  headers={"Content-Type": "application/x-www-form-urlencoded", "Cookie": cookie,
                                           "Origin": f"http://127.0.0.1:{server.port}"})

        token, cookie = form(server)
        answer = post(token, cookie)
        self.assertEqual(answer.status, 303)
        self.assertEqual(answer.location_path(), "/today")
        tokens.append(wf.session_token(answer))
        # Another server's form, whole and valid there.
        token, cookie = form(short)
        self.assertEqual(post(token, cookie).status, 403)

    def test_login_returns_only_to_our_pages(self):
        page = server.request("GET", "/login?next=" + quote(f"/month?{M}&shop=Alpha"))
        text = page.body.decode()
        token = re.search(r'name="login_token" value="([^"]+)"', text).group(1)
        cookie = page.cookies()["kelu_login"].split(";", 1)[0]
        self.assertIn('name="next"', text)
        for nxt, where in ((f"/month?{M}&shop=Alpha", f"/month?{M}&shop=Alpha"), ("//evil.example/x", "/today"),
                           ("https://evil.example/", "/today"), ("/\\evil.example", "/today"),
                           ("/today\r\nSet-Cookie: a=b", "/today"), ("/static/app.css", "/today")):
            with self.subTest(nxt):
                body = (f"login_token={quote(token)}&user=ann&password={quote(fixture.passwords['ann'])}"
                        f"&next={quote(nxt)}").encode()
                answer = server.request("POST", "/login", body=body,
                                        headers={"Content-Type": "application/x-www-form-urlencoded", "Cookie": cookie,
                                                 "Origin": f"http://127.0.0.1:{server.port}"})
                self.assertEqual(answer.status, 303)
                self.assertEqual(answer.headers.get("Location"), where)
                tokens.append(wf.session_token(answer))

    def test_too_many_failures_from_an_address(self):
        for n in range(5):
            wrong = "Wr0ng-" + secrets.token_urlsafe(12)
            wrong_passwords.append(wrong)
            self.assertEqual(server.api_login(f"nobody{n}", wrong, source="127.0.0.21").status, 401)
        refused = server.api_login("ann", fixture.passwords["ann"], source="127.0.0.21")
        self.assertEqual(refused.status, 429)
        self.assertNotIn("kelu_session", refused.cookies())
        self.assertEqual(server.api_login("ann", fixture.passwords["ann"], source="127.0.0.22").status, 200)

    def test_logout_form_with_token_ends_the_session(self):
        token, csrf = login(server, "ann")
        sessions["leaving"] = (token, csrf)
        answer = ask("leaving", ("POST", "/logout", {"csrf": "{csrf}"}, None))
        self.assertEqual(answer.status, 303)
        self.assertEqual(ask("leaving", f"GET /api/month?{M}&shop=Alpha").status, 401)

    def test_api_logout_with_token_ends_the_session(self):
        token, csrf = login(server, "bob")
        sessions["leaving"] = (token, csrf)
        answer = ask("leaving", ("POST", "/api/logout", None, {"X-CSRF-Token": "{csrf}"}))
        self.assertEqual(answer.status, 200)
        self.assertEqual(ask("leaving", f"GET /month?{M}&shop=Beta").status, 303)


# Paths that would write log lines of their own: (name, path as sent).
FORGED_PATHS = [
    ("newline", "/nothing%0a1999-01-01T00:00:00Z%20127.0.0.1%20ann%20GET%20/month.pdf%20200%201ms"),
    ("carriage return", "/nothing%0d1999-01-01T00:00:00Z%20127.0.0.1%20ann%20GET%20/month.pdf%20200%201ms"),
    ("line separator", "/nothing%e2%80%a81999-01-01T00:00:00Z%20127.0.0.1%20ann%20GET%20/month.pdf%20200%201ms"),
    ("escape sequence", "/nothing%1b[2K%0d1999-01-01T00:00:00Z%20x"),
    ("fields in spaces", "/nothing%20200%201ms%201999-01-01T00:00:00Z"),
]


class AccessLog(unittest.TestCase):
    def test_a_path_cannot_forge_a_line(self):
        for name, path in FORGED_PATHS:
            with self.subTest(name):
                answer = ask(None, f"GET {path}")
                self.assertIn(answer.status, (303, 400, 404))
        lines = server.log().splitlines()
        self.assertFalse([line for line in lines if "1999-01-01" in line.split(" ", 1)[0]], "a forged line")
        access = [line for line in lines if "/nothing" in line]
        self.assertTrue(access)
        for line in access:
            # time, client, user, method, path, status, duration
            self.assertEqual(len(line.split(" ")), 7, line)
            self.assertNotIn("\x1b", line)
        self.assertTrue(any("/nothing\\x0a1999" in line for line in access), access)


def wait_for(what, check, seconds=15):
    """Polls `check` until true: a change of the users file applies within
    a few seconds."""
    deadline = time.monotonic() + seconds
    while not check():
        if time.monotonic() > deadline:
            raise AssertionError(f"not within {seconds} s: {what}")
        time.sleep(0.3)


class UsersFileWhileServing(unittest.TestCase):
    """The reloading server's users file changes under it."""

    path = property(lambda self: fixture.dir / "reload-users.json")

    def rewrite(self, change=None, text=None, mode=0o600):
        if text is None:
            data = json.loads(self.path.read_text(encoding="utf-8"))
            change(data["users"])
            text = json.dumps(data)
        temp = self.path.with_name("reload-users.new")
        temp.write_text(text, encoding="utf-8")
        temp.chmod(mode)
        os.replace(temp, self.path)

    def add(self, user, shops, password=None):
        return fixture.add_user(fixture.dir / "reload.ini", user, shops, password or secrets.token_urlsafe(18))

    def status(self, token, target=f"/api/month?{M}&shop=Alpha"):
        return reloading.request("GET", target, cookie=token).status

    def wait_read(self, what):
        """Waits until the server has read the users file as it is now. A held
        session's requests make it look: polling with logins would spend this
        address's allowance of refused tries."""
        count = len(json.loads(self.path.read_text(encoding="utf-8"))["users"])
        said = f"was read again: {count} user(s)"

        def read():
            self.assertEqual(self.status(sessions["ivy"][0]), 200)
            lines = [line for line in reloading.log().splitlines() if "was read again" in line]
            return bool(lines) and lines[-1].endswith(said)
        wait_for(what, read)

    def test_a_user_added_while_serving_logs_in(self):
        password = self.add("jay", ["Alpha"])
        self.wait_read("jay is read")
        self.assertEqual(reloading.api_login("jay", password).status, 200)

    def test_removed_user_new_password_removed_shop_end_sessions(self):
        for user in ("kim", "lee", "max"):
            self.add(user, ["Alpha", "Beta"], fixture.passwords.setdefault(user, secrets.token_urlsafe(18)))
        self.wait_read("kim, lee and max are read")
        held = {user: [login(reloading, user)[0] for _ in range(2)] for user in ("kim", "lee", "max")}
        for tokens_of in held.values():
            for token in tokens_of:
                self.assertEqual(self.status(token), 200)
        old_password = fixture.passwords["lee"]
        self.rewrite(lambda users: users.remove(next(u for u in users if u["name"] == "kim")))
        fixture.passwords["lee"] = self.add("lee", ["Alpha", "Beta"], secrets.token_urlsafe(18))
        self.rewrite(lambda users: next(u for u in users if u["name"] == "max").update(shops=["Alpha"]))
        for user in ("kim", "lee", "max"):
            with self.subTest(user):
                for token in held[user]:
                    wait_for(f"{user}'s session ends", lambda: self.status(token) == 401)
        # The sessions have ended, so the file was read again: one try each, as
        # every refused try counts against this address's allowance.
        self.assertEqual(reloading.api_login("kim", fixture.passwords["kim"]).status, 401)
        self.assertEqual(reloading.api_login("lee", old_password).status, 401)
        self.assertEqual(reloading.api_login("lee", fixture.passwords["lee"]).status, 200)
        # A new login of max sees the shop left, not the one taken.
        token = login(reloading, "max")[0]
        self.assertEqual(self.status(token), 200)
        self.assertEqual(self.status(token, f"/api/month?{M}&shop=Beta"), 403)
        # The others' sessions go on.
        self.assertEqual(self.status(sessions["ivy"][0]), 200)

    def test_a_bad_file_keeps_the_last_good_one(self):
        password = fixture.passwords.setdefault("nia", secrets.token_urlsafe(18))
        self.add("nia", ["Alpha"], password)
        self.wait_read("nia is read")
        token = login(reloading, "nia")[0]
        good = self.path.read_text(encoding="utf-8")
        for name, text, mode, words in (("not JSON", "{ users: [", 0o600, "no users file"),
                                        ("readable by others", good, 0o644, "chmod 600"),
                                        ("a user without a hash", '{"users": [{"name": "nia", "shops": ["Alpha"]}]}',
                                         0o600, "argon2id")):
            with self.subTest(name):
                before = reloading.log().count("cannot be used")
                self.rewrite(text=text, mode=mode)
                # The file is looked at on requests.
                wait_for("the log names the bad file",
                         lambda: self.status(token) == 200 and reloading.log().count("cannot be used") > before)
                # Requests for three seconds more: the log says it once.
                until = time.monotonic() + 3
                while time.monotonic() < until:
                    self.assertEqual(self.status(token), 200)
                    time.sleep(0.2)
                self.assertEqual(reloading.api_login("nia", password).status, 200)
                told = [line for line in reloading.log().splitlines() if "cannot be used" in line]
                self.assertEqual(len(told), before + 1)
                self.assertIn(words, told[-1])
        self.rewrite(text=good)
        self.path.chmod(0o600)


class Proxy(unittest.TestCase):
    def test_forwarded_address_only_from_the_proxy(self):
        # (name, source, X-Forwarded-For, the client the log names)
        cases = [
            ("from the proxy, its entry", "127.0.0.1", "10.1.1.1", "10.1.1.1"),
            ("from the proxy, the last of several", "127.0.0.1", "10.9.9.9, 10.2.2.2", "10.2.2.2"),
            ("from the proxy, no address", "127.0.0.1", "127.0.0.1.evil", "127.0.0.1"),
            ("from elsewhere on loopback", "127.0.0.61", "10.3.3.3", "127.0.0.61"),
        ]
        for name, source, forwarded, client in cases:
            with self.subTest(name):
                wrong = "Wr0ng-" + secrets.token_urlsafe(12)
                wrong_passwords.append(wrong)
                user = f"nobody{secrets.token_hex(4)}"
                answer = proxied.api_login(user, wrong, source=source, headers={"X-Forwarded-For": forwarded})
                self.assertEqual(answer.status, 401)
                self.assertIn(f"failed login for user {user} from {client}\n", proxied.log())


class Lifetime(unittest.TestCase):
    def test_a_busy_session_ends_at_its_longest(self):
        # The short server: idle 3 s, longest 7.2 s; a request every second.
        token = login(short, "ann")[0]
        started = time.monotonic()
        seen = []
        while time.monotonic() - started < 12:
            status = short.request("GET", "/api/shops", cookie=token).status
            seen.append((round(time.monotonic() - started, 1), status))
            if status == 401:
                break
            time.sleep(1)
        self.assertEqual(seen[-1][1], 401, seen)
        self.assertGreater(seen[-1][0], 5, seen)
        self.assertTrue(all(s == 200 for _, s in seen[:-1]), seen)


ALL = [option for shop in wf.GRANTS["ann"] for option in ("--connection", shop)]
SAME_AS_REPORT = [
    # (who, API request, kelu-report options besides --format json)
    ("ann", "/api/month?month=2003/01&shop=Alpha", ["--month", "2003/01", "--connection", "Alpha"]),
    ("ann", "/api/month?month=2003/01", ["--month", "2003/01", "--connection", "Alpha"]),
    ("ann", "/api/month?month=2003/01&shop=Alpha&cashier=001&register=01&shift=A&sales=1",
     ["--month", "2003/01", "--connection", "Alpha", "--cashier", "001", "--register", "01", "--shift", "A",
      "--sales"]),
    ("ann", "/api/month?month=2003/02&shop=Beta&kpi=1", ["--month", "2003/02", "--connection", "Beta", "--kpi"]),
    ("ann", "/api/month?month=2003/01&shop=all", ["--month", "2003/01", *ALL]),
    ("bob", "/api/month?month=2003/01&shop=all", ["--month", "2003/01", "--connection", "Beta"]),
    ("ann", "/api/range?from=2003/01&to=2003/02&by=month&shop=Alpha",
     ["--from", "2003/01", "--to", "2003/02", "--by", "month", "--connection", "Alpha"]),
    ("ann", "/api/range?from=2003/01&to=2003/02&by=day&shop=all",
     ["--from", "2003/01", "--to", "2003/02", "--by", "day", *ALL]),
    ("ann", "/api/compare?month=2003/02&compare=previous&by=weekday&shop=Alpha",
     ["--month", "2003/02", "--compare", "previous", "--compare-by", "weekday", "--connection", "Alpha"]),
    # The earlier period has no data: nulls, never zeros.
    ("ann", "/api/compare?month=2003/02&compare=year&by=day&shop=Beta",
     ["--month", "2003/02", "--compare", "year", "--compare-by", "day", "--connection", "Beta"]),
    ("ann", "/api/items?month=2003/01&shop=Alpha", ["--month", "2003/01", "--connection", "Alpha", "--items"]),
    ("ann", "/api/items?from=2003/01&to=2003/02&shop=all&group=mid&top=3&cashier=001",
     ["--from", "2003/01", "--to", "2003/02", *ALL, "--items", "--group", "mid", "--top", "3", "--cashier", "001"]),
    ("ann", "/api/hours?month=2003/02&shop=all", ["--month", "2003/02", *ALL, "--hours"]),
    ("bob", "/api/people?month=2003/01&shop=all&by=shift", ["--month", "2003/01", "--connection", "Beta",
                                                            "--people", "shift"]),
    ("ann", "/api/people?month=2003/01&shop=Alpha&by=register&shift=A",
     ["--month", "2003/01", "--connection", "Alpha", "--people", "register", "--shift", "A"]),
]


# The downloads carry the grids' Chinese headings and a byte order mark; the
# month's carries the flags its page shows.
DOWNLOADS = [
    ("ann", "/month.csv?month=2003/01&shop=Alpha", ["--month", "2003/01", "--connection", "Alpha", "--kpi"]),
    ("ann", "/month.csv?month=2003/01&shop=Alpha&cashier=001&sales=1",
     ["--month", "2003/01", "--connection", "Alpha", "--cashier", "001", "--sales", "--kpi"]),
    ("bob", "/month.csv?month=2003/02&shop=all", ["--month", "2003/02", "--connection", "Beta", "--kpi"]),
    ("ann", "/range.csv?from=2003/01&to=2003/02&by=day&shop=all",
     ["--from", "2003/01", "--to", "2003/02", "--by", "day", *ALL]),
    ("ann", "/compare.csv?month=2003/02&compare=previous&by=weekday&shop=Alpha",
     ["--month", "2003/02", "--compare", "previous", "--compare-by", "weekday", "--connection", "Alpha"]),
]


def api_json(who, target):
    answer = ask(who, f"GET {target}")
    if answer.status != 200:
        raise AssertionError(f"{target} answered {answer.status}: {answer.body[:300]!r}")
    return json.loads(answer.body, parse_float=Decimal)


def class_sums(receipts, up_to=None):
    """Takings per class and the receipt count of a day's receipts, those
    up to `up_to` (HH:MM:SS) only when given; entries without a time are
    no receipts and left to the test that looks for them."""
    sums = {"Y": Decimal(0), "N": Decimal(0), "U": Decimal(0)}
    count = 0
    for r in receipts:
        if r.get("time") and (up_to is None or r["time"] <= up_to):
            sums[r["class"]] += Decimal(str(r["amount"]))
            count += 1
    return sums, count


# Configurations kelu-serve refuses before it listens: (name, settings,
# words the message must hold). The users file is the fixture's.
BAD_CONFIGS = [
    ("unknown key", "[listen]\nport=0\nportt=1\n", "unknown setting"),
    ("port out of range", "[listen]\nport=70000\n", "listen/port"),
    ("network without TLS", "[listen]\naddress=0.0.0.0\nport=0\n", "needs TLS"),
    ("unknown shop", "[listen]\nport=0\n[shops]\nnames=Nowhere\n", "Nowhere"),
    ("no store", "[listen]\nport=0\n[files]\nstore=\n", "store"),
    ("idle minutes next to nothing", "[limits]\nsession_idle_minutes=1e-9\n", "session_idle_minutes"),
    ("idle minutes zero", "[limits]\nsession_idle_minutes=0\n", "from 0.05 to 1440"),
    ("idle minutes not a number", "[limits]\nsession_idle_minutes=nan\n", "session_idle_minutes"),
    ("idle minutes beyond a day", "[limits]\nsession_idle_minutes=1441\n", "session_idle_minutes"),
    ("longest session zero", "[limits]\nsession_max_hours=0\n", "session_max_hours"),
    ("longest session infinite", "[limits]\nsession_max_hours=inf\n", "session_max_hours"),
    ("a day's timeout", "[limits]\ntimeout=86400\n", "from 1 to 600"),
    ("no statement at once", "[limits]\nstatements_per_shop=0\n", "statements_per_shop"),
    ("proxy that is no address", "[listen]\nport=0\nproxy_address=proxy.example\n", "proxy_address"),
    ("network without TLS names nginx", "[listen]\naddress=0.0.0.0\nport=0\n", "nginx must be in front"),
]


class Configuration(unittest.TestCase):
    def test_bad_configurations_are_refused_clearly(self):
        for name, text, words in BAD_CONFIGS:
            with self.subTest(name):
                base = "[files]\nusers=users.json\nstore=connections.ini\n[shops]\nnames=Alpha\n"
                # Later sections of the same name would be "set twice": the
                # row's own settings replace the base's.
                sections = {}
                for chunk in (base + text).split("["):
                    if chunk.strip():
                        head, _, body = chunk.partition("]")
                        sections.setdefault(head, {})
                        for line in body.strip().splitlines():
                            key, _, value = line.partition("=")
                            sections[head][key] = value
                path = fixture.dir / "bad.ini"
                path.write_text("".join(f"[{h}]\n" + "".join(f"{k}={v}\n" for k, v in kv.items())
                                        for h, kv in sections.items()), encoding="utf-8")
                done = fixture.run([wf.SERVE, "--config", path], check=False)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(words, done.stderr.decode())

    def test_users_file_readable_by_others_is_refused(self):
        users = fixture.dir / "users.json"
        mode = users.stat().st_mode
        users.chmod(0o644)
        try:
            done = fixture.run([wf.SERVE, "--config", fixture.dir / "serve.ini"], check=False)
        finally:
            users.chmod(mode)
        self.assertEqual(done.returncode, 2)
        self.assertIn("chmod 600", done.stderr.decode())


class Figures(unittest.TestCase):
    def test_downloads_are_what_kelu_report_writes(self):
        for who, target, options in DOWNLOADS:
            with self.subTest(f"{who} {target}"):
                answer = ask(who, f"GET {target}")
                self.assertEqual(answer.status, 200, answer.body[:300])
                self.assertTrue(answer.header("Content-Type").startswith("text/csv"))
                self.assertEqual(answer.body, fixture.report(*options, "--headings", "zh", "--bom"))

    def test_workbook_and_printed_report(self):
        # The workbook's sheet is kelu-report's (its file's dates differ);
        # the PDF is kelu-report's printed report of the month.
        answer = ask("ann", "GET /month.xlsx?month=2003/01&shop=Alpha")
        self.assertEqual(answer.status, 200, answer.body[:300])
        mine = fixture.dir / "web.xlsx"
        mine.write_bytes(answer.body)
        theirs = fixture.dir / "report.xlsx"
        fixture.report("--month", "2003/01", "--connection", "Alpha", "--kpi", "--headings", "zh",
                       "--format", "xlsx", "--output", str(theirs))
        sheet = "xl/worksheets/sheet1.xml"
        with zipfile.ZipFile(mine) as a, zipfile.ZipFile(theirs) as b:
            self.assertEqual(a.read(sheet), b.read(sheet))
            self.assertEqual(a.read("xl/sharedStrings.xml"), b.read("xl/sharedStrings.xml"))
        answer = ask("ann", "GET /month.pdf?month=2003/01&shop=Alpha")
        self.assertEqual(answer.status, 200, answer.body[:300])
        self.assertTrue(answer.body.startswith(b"%PDF"))
        self.assertIn("attachment", answer.header("Content-Disposition"))
        self.assertEqual(ask("ann", "GET /month.pdf?month=2003/01&shop=all").status, 400)

    def test_day_receipts_add_up_to_the_month_row(self):
        day = api_json("ann", "/api/day?date=2003/01/02&shop=Alpha")
        month = json.loads(fixture.report("--month", "2003/01", "--connection", "Alpha", "--format", "json"),
                           parse_float=Decimal)
        row = next(r for r in month["days"] if r["day"] == "02")
        not_receipts = [r for r in day["receipts"] if r.get("class") not in ("Y", "N", "U") or not r.get("time")]
        self.assertEqual(not_receipts, [], "entries of receipts that are no receipt")
        sums, _ = class_sums(day["receipts"])
        self.assertEqual(sums, {k: Decimal(str(row[k])) for k in ("Y", "N", "U")})
        self.assertEqual(Decimal(str(day["total"]["amount"])), Decimal(str(row["A"])))
        self.assertEqual(sum(Decimal(str(h)) for h in day["per_hour"]), Decimal(str(row["A"])))

    def test_today_is_the_days_receipts_so_far(self):
        today = api_json("ann", "/api/today?shop=Today")
        figures = {f["figure"]: f for f in today["figures"] + [today["total"]]}
        for side, date in (("today", today["date"]), ("last_week", today["last_week"])):
            with self.subTest(side):
                receipts = api_json("ann", f"/api/day?date={date}&shop=Today")["receipts"]
                sums, count = class_sums(receipts, today["up_to"])
                # The fixture's first sale of a day is at 00:00:00.
                self.assertGreater(count, 0)
                for code in ("Y", "N", "U"):
                    self.assertEqual(Decimal(str(figures[code][side])), sums[code], code)
                self.assertEqual(Decimal(str(figures["A"][side])), sum(sums.values()))
                self.assertEqual(figures["receipts"][side], count)

    def test_today_without_receipts_yet_says_so(self):
        # Alpha sells only in 2003: its today is that of a shop before its
        # first sale of the day (or just after midnight).
        today = api_json("ann", "/api/today?shop=Alpha")
        figures = {f["figure"]: f for f in today["figures"] + [today["total"]]}
        for side in ("today", "last_week"):
            with self.subTest(side):
                self.assertEqual(figures["receipts"][side], 0)
                self.assertEqual([figures[f][side] for f in ("Y", "N", "U", "A", "avg_ticket")], [None] * 5)
        day = api_json("ann", f"/api/day?date={today['date']}&shop=Alpha")
        self.assertEqual(day["receipts"], [])
        self.assertEqual(Decimal(str(day["total"]["amount"])), 0)
        page = ask("ann", "GET /today?shop=Alpha")
        self.assertEqual(page.status, 200)
        self.assertIn("今天到現在還沒有收銀資料。", page.body.decode())
        page = ask("ann", f"GET /day?date={today['date']}&shop=Alpha")
        self.assertEqual(page.status, 200)
        self.assertIn("還沒有收銀資料", page.body.decode())

    def test_today_of_all_shops_adds_them_up(self):
        def values(answer):
            return {f["figure"]: f for f in answer["figures"] + [answer["total"]]}
        # Asked within one second, so every answer counts up to the same time.
        for _ in range(5):
            each = [api_json("ann", f"/api/today?shop={shop}") for shop in wf.GRANTS["ann"]]
            together = api_json("ann", "/api/today?shop=all")
            if len({t["up_to"] for t in each + [together]}) == 1:
                break
        else:
            self.fail("the answers never counted up to the same second")
        self.assertEqual(together["shops"], wf.GRANTS["ann"])
        shown = values(together)
        for side in ("today", "last_week"):
            for figure in ("Y", "N", "U", "A", "receipts"):
                with self.subTest(side=side, figure=figure):
                    self.assertEqual(shown[figure][side] or 0, sum(values(t)[figure][side] or 0 for t in each))
            receipts, amount = shown["receipts"][side], shown["A"][side]
            self.assertGreater(receipts, 0, f"{side}: the fixture's shops of today have receipts")
            self.assertEqual(shown["avg_ticket"][side], (Decimal(amount) / receipts).quantize(Decimal("0.01"), ROUND_HALF_UP))


    def test_typed_months_and_days_are_read_as_meant(self):
        # What a phone's digit pad or a hurried hand types gives the page of
        # the month or day meant, downloads included.
        for page, typed, meant in (
                ("/month?shop=Alpha&month={}", "200301", "2003/01"),
                ("/month?shop=Alpha&month={}", "2003-01", "2003/01"),
                ("/month?shop=Alpha&month={}", "2003/1", "2003/01"),
                ("/month?shop=Alpha&month={}", "20030115", "2003/01"),
                ("/month?shop=Alpha&month={}", " ２００３０１ ", "2003/01"),
                ("/compare?shop=Alpha&month={}", "200302", "2003/02"),
                ("/range?shop=Alpha&to=2003/02&from={}", "2003.1", "2003/01"),
                ("/items?shop=Alpha&month={}", "200301", "2003/01"),
                ("/day?shop=Alpha&date={}", "20030102", "2003/01/02"),
                ("/day?shop=Alpha&date={}", "2003-1-2", "2003/01/02"),
                ("/month.csv?shop=Alpha&month={}", "200301", "2003/01")):
            with self.subTest(page=page, typed=typed):
                got = ask("ann", "GET " + page.format(quote(typed)))
                self.assertEqual(got.status, 200, got.body[:300])
                self.assertEqual(got.body, ask("ann", "GET " + page.format(quote(meant))).body)
        # What means no month is still refused; the API takes months as
        # written, as kelu-report does.
        for target in ("/month?shop=Alpha&month=2003/13", "/month?shop=Alpha&month=2003011",
                       "/day?shop=Alpha&date=20030230", "/api/month?shop=Alpha&month=200301"):
            with self.subTest(target):
                self.assertEqual(ask("ann", "GET " + target).status, 400)

    def test_dated_pages_step_to_the_period_around(self):
        def steps(target):
            body = ask("ann", "GET " + target).body.decode()
            found = []
            for block in re.findall(r'<p class="steps">(.*?)</p>', body):
                for href in re.findall(r'href="([^"]*)"', block):
                    parts = urlsplit(html.unescape(href))
                    found.append((parts.path, {k: v[0] for k, v in parse_qs(parts.query).items()}))
            return found
        today = api_json("ann", "/api/today?shop=Today")["date"]
        for target, want in (
                ("/month?month=2003/01&shop=Alpha",
                 [("/month", {"month": "2002/12", "shop": "Alpha"}), ("/month", {"month": "2003/02", "shop": "Alpha"})]),
                # A month without data is no dead end: it links the nearest with data too.
                ("/month?month=2002/06&shop=Alpha",
                 [("/month", {"month": "2002/05", "shop": "Alpha"}), ("/month", {"month": "2002/07", "shop": "Alpha"}),
                  ("/month", {"month": "2003/01", "shop": "Alpha"})]),
                ("/compare?month=2003/02&shop=all&compare=year",
                 [("/compare", {"month": "2003/01", "shop": "all", "compare": "year"}),
                  ("/compare", {"month": "2003/03", "shop": "all", "compare": "year"})]),
                ("/items?month=2003/01&shop=Alpha&bottom=5",
                 [("/items", {"from": "2002/12", "to": "2002/12", "shop": "Alpha", "bottom": "5"}),
                  ("/items", {"from": "2003/02", "to": "2003/02", "shop": "Alpha", "bottom": "5"})]),
                ("/range?from=2003/01&to=2003/02&shop=Alpha",
                 [("/range", {"from": "2002/12", "to": "2003/01", "shop": "Alpha"}),
                  ("/range", {"from": "2003/02", "to": "2003/03", "shop": "Alpha"})]),
                ("/day?date=2003/01/01&shop=Alpha&cashier=001",
                 [("/day", {"date": "2002/12/31", "shop": "Alpha", "cashier": "001"}),
                  ("/month", {"month": "2003/01", "shop": "Alpha", "cashier": "001"}),
                  ("/day", {"date": "2003/01/02", "shop": "Alpha", "cashier": "001"})]),
                ("/today?shop=Today",
                 [("/day", {"date": today, "shop": "Today"}), ("/hours", {"month": today[:7], "shop": "Today"})])):
            with self.subTest(target):
                self.assertEqual(steps(target), want)

    def test_filters_not_on_the_lists_are_said(self):
        said = "不是清單上的代碼或名稱"
        for typed, word in (("王", "收銀員「王」"), ("一個很長很長的收銀員名字", "收銀員「一個很長很長的收銀員名字」")):
            with self.subTest(typed):
                page = ask("ann", f"GET /month?month=2003/01&shop=Alpha&cashier={quote(typed)}")
                self.assertEqual(page.status, 200, page.body[:300])
                self.assertIn(f"{word} {said}", page.body.decode())
        for query, word in (("register=9", "機台「9」"), ("shift=Z", "班別「Z」")):
            with self.subTest(query):
                self.assertIn(f"{word} {said}", ask("ann", f"GET /month?month=2003/01&shop=Alpha&{query}").body.decode())
        # A code on the list says nothing; the API takes codes only.
        self.assertNotIn(said, ask("ann", "GET /month?month=2003/01&shop=Alpha&cashier=001").body.decode())
        self.assertEqual(ask("ann", "GET /api/month?month=2003/01&shop=Alpha&cashier=1234567").status, 400)

    def test_a_month_without_data_links_the_nearest_with_data(self):
        # Alpha sells in 2003/01 and 2003/02 only.
        for target, months in (("/month?month=2002/06&shop=Alpha", ["2003/01"]),
                               ("/month?month=2003/05&shop=Alpha&cashier=001", ["2003/02"]),
                               ("/compare?month=2003/04&shop=Alpha", ["2003/02"])):
            with self.subTest(target):
                body = ask("ann", "GET " + target).body.decode()
                self.assertIn("最近有資料的月份", body)
                block = body[body.index("最近有資料的月份"):]
                block = block[:block.index("</p>")]
                found = [parse_qs(urlsplit(html.unescape(h)).query)["month"][0] for h in re.findall(r'href="([^"]*)"', block)]
                self.assertEqual(found, months)

    def test_a_shop_is_named_once_by_its_title(self):
        title = "示範商店股份有限公司"
        month = ask("ann", "GET /month?month=2003/01&shop=Alpha").body.decode()
        self.assertIn(f"【{title}】", month)
        self.assertNotIn("店: Alpha", month)
        # Known from then on: the day's and today's pages name it so too.
        for target in ("/day?date=2003/01/02&shop=Alpha", "/today?shop=Alpha"):
            with self.subTest(target):
                page = ask("ann", "GET " + target).body.decode()
                self.assertIn(f"店: {title}", page)
                self.assertNotIn("店: Alpha", page)

    def test_download_names_tell_downloads_apart(self):
        names = set()
        for target in ("/items.csv?month=2003/01&shop=Alpha", "/items.csv?month=2003/01&shop=Alpha&group=top",
                       "/items.csv?month=2003/01&shop=Beta", "/items.csv?month=2003/01&shop=all",
                       "/items.csv?month=2003/01&shop=Alpha&bottom=5", "/people.csv?month=2003/01&shop=Alpha&by=shift",
                       "/people.csv?month=2003/01&shop=Alpha", "/month.csv?month=2003/01&shop=Alpha",
                       "/month.csv?month=2003/01&shop=Beta"):
            with self.subTest(target):
                answer = ask("ann", "GET " + target)
                self.assertEqual(answer.status, 200)
                name = re.fullmatch(r'attachment; filename="([A-Za-z0-9_.-]+)"', answer.header("Content-Disposition"))
                self.assertIsNotNone(name, answer.header("Content-Disposition"))
                names.add(name.group(1))
        self.assertEqual(len(names), 9, names)

    def test_bottom_of_the_products_is_what_is_shown(self):
        body = ask("ann", "GET /items?month=2003/01&shop=Alpha&bottom=5").body.decode()
        self.assertIn("銷售額後 5 名", body)
        self.assertNotIn("銷售額前", body)
        self.assertIn('<option value="b5" selected>後 5 名</option>', body)
        links = re.findall(r'href="(/items\.(?:csv|xlsx)\?[^"]*)"', body)
        self.assertEqual(len(links), 2)
        for link in links:
            self.assertEqual(parse_qs(urlsplit(html.unescape(link)).query).get("bottom"), ["5"], link)
        chart = body[body.index('<figure class="chart rank">'):]
        chart = chart[:chart.index("</figure>")]
        self.assertNotIn("其他", chart)
        # The form's one choice names top or bottom.
        self.assertEqual(ask("ann", "GET /items?month=2003/01&shop=Alpha&list=b5").body, body.encode())
        self.assertEqual(ask("ann", "GET /items?month=2003/01&shop=Alpha&list=x5").status, 400)

    def test_api_answers_what_kelu_report_writes(self):
        for who, target, options in SAME_AS_REPORT:
            with self.subTest(f"{who} {target}"):
                answer = ask(who, f"GET {target}")
                self.assertEqual(answer.status, 200, answer.body[:300])
                self.assertTrue(answer.header("Content-Type").startswith("application/json"))
                expected = fixture.report(*options, "--format", "json")
                if answer.body != expected:
                    # Readable first, exact after.
                    self.assertEqual(json.loads(answer.body), json.loads(expected))
                    self.assertEqual(answer.body, expected)


if __name__ == "__main__":
    unittest.main(verbosity=2)
