#!/usr/bin/env python3
"""kelu-serve with a shop whose server takes connections and never answers
(a hung server, a link that stopped): the other shops' users lose nothing,
waits on it end within the deadline and do not add up, the pages say in
Chinese which shop could not be read and nothing of hosts, ports, paths or
the engine's words, and with 全部 the other shops' figures are shown."""

import datetime
import html
import json
import re
import socket
import sys
import threading
import time
import unittest
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import webfixture as wf  # noqa: E402

TIMEOUT = 4          # the servers' statement and connect deadline here
GRACE = 4            # what a wait may take past its deadline (a busy machine)
SHOPS = ["Alpha", "Beta", "Stalled", "Broken"]

fixture = silent = None
servers = []


class SilentServer:
    """A TCP listener on loopback that takes connections and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)


def start_server(name, timeout=TIMEOUT):
    config = fixture.dir / f"{name}.ini"
    config.write_text(
        "[listen]\naddress=127.0.0.1\nport=0\n"
        "[files]\nusers=users.json\nstore=connections.ini\n"
        f"[shops]\nnames={','.join(SHOPS)}\n"
        f"[limits]\nstatements_per_shop=4\ntimeout={timeout}\nsession_idle_minutes=30\n",
        encoding="utf-8")
    srv = wf.Server(fixture, config)
    servers.append(srv)
    return srv


def setUpModule():
    global fixture, silent
    fixture = wf.Fixture()
    try:
        silent = SilentServer()
        with open(fixture.store, "a", encoding="utf-8") as store:
            store.write("\n" + wf.CONNECTION.format(name="Stalled", database=f"127.0.0.1/{silent.port}:/srv/none.fdb"))
            # A database that answers with an error: no such file.
            store.write("\n" + wf.CONNECTION.format(name="Broken", database=str(fixture.dir / "none.fdb")))
        config = fixture.dir / "users.ini"
        config.write_text("[files]\nusers=users.json\nstore=connections.ini\n"
                          f"[shops]\nnames={','.join(SHOPS)}\n", encoding="utf-8")
        fixture.add_user(config, "ann", ["Alpha", "Beta", "Stalled"])
        fixture.add_user(config, "bea", ["Alpha", "Broken"], password=fixture.passwords["ann"])
    except BaseException:
        fixture.close()
        raise


def tearDownModule():
    problems = []
    for srv in servers:
        status = srv.stop()
        if status != 0:
            problems.append(f"kelu-serve ended with {status} on SIGTERM")
    fixture.close()
    if problems:
        raise AssertionError("\n".join(problems))


def login(srv, user="ann"):
    answer = srv.api_login(user, fixture.passwords[user])
    if answer.status != 200:
        raise AssertionError(f"login answered {answer.status}: {answer.body[:200]!r}")
    return wf.session_token(answer)


def timed(srv, target, cookie):
    started = time.monotonic()
    answer = srv.request("GET", target, cookie=cookie)
    return answer, time.monotonic() - started


def in_parallel(calls):
    """Runs the calls at once; their results (or exceptions) in order."""
    results = [None] * len(calls)

    def run(i, call):
        try:
            results[i] = call()
        except Exception as e:  # noqa: BLE001 - reported by the caller
            results[i] = e
    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


class KeptConnection:
    """One kept-alive HTTP connection, as a browser holds it."""

    def __init__(self, srv, cookie):
        import http.client
        self.conn = http.client.HTTPConnection("127.0.0.1", srv.port, timeout=60)
        self.cookie = cookie

    def get(self, target):
        self.conn.request("GET", target, headers={"Cookie": f"kelu_session={self.cookie}"})
        got = self.conn.getresponse()
        return got.status, got.read()


HEALTHY = "/api/month?month=2003/01&shop=Alpha"
# Every kind of answer about a shop that cannot be read: (target, body is
# JSON); the stalled shop's are 503, the broken one's 502.
FAILING_ROUTES = [
    ("/month?month=2003/01&shop={shop}", False),
    ("/api/month?month=2003/01&shop={shop}", True),
    ("/month.csv?month=2003/01&shop={shop}", False),
    ("/month.xlsx?month=2003/01&shop={shop}", False),
    ("/month.pdf?month=2003/01&shop={shop}", False),
    ("/day?date=2003/01/02&shop={shop}", False),
    ("/api/day?date=2003/01/02&shop={shop}", True),
    ("/compare?month=2003/02&compare=previous&by=day&shop={shop}", False),
    ("/range?from=2003/01&to=2003/02&by=month&shop={shop}", False),
    ("/today?shop={shop}", False),
    ("/api/today?shop={shop}", True),
]
# What an answer must never show: the server's address, its port, the
# database's path, the engine's words.
LEAKS = ["127.0.0.1", "none.fdb", "/srv/", "/tmp/", "Cannot", "network", "no answer", "connection", "I/O", "Error", "file"]


class StalledShop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Fresh: the pool's first connects to the stalled shop are under way.
        cls.srv = start_server("stalled")
        cls.cookie = login(cls.srv)

    def test_1_fresh_start_answers_everyone(self):
        # While the first connects wait, every request gets an answer, and
        # the healthy shop's ones are whole.
        calls = [lambda: timed(self.srv, "/month?month=2003/01&shop=Stalled", self.cookie)]
        calls += [lambda: timed(self.srv, HEALTHY, self.cookie) for _ in range(6)]
        results = in_parallel(calls)
        for i, result in enumerate(results):
            with self.subTest(i):
                self.assertNotIsInstance(result, Exception, f"no HTTP answer: {result!r}")
        stalled, took = results[0]
        self.assertEqual(stalled.status, 503)
        self.assertLess(took, TIMEOUT + GRACE)
        for answer, _ in results[1:]:
            self.assertEqual(answer.status, 200)

    def test_2_waits_do_not_add_up(self):
        # Past the rest of the first failure: four requests wait on it at
        # once, each within the deadline, and the next is answered at once.
        time.sleep(wf_rest_left(self.srv, self.cookie))
        results = in_parallel([lambda: timed(self.srv, "/api/month?month=2003/01&shop=Stalled", self.cookie)
                               for _ in range(4)])
        for answer, took in results:
            self.assertEqual(answer.status, 503, (answer.body[:200], self.srv.log()[-3000:]))
            self.assertLess(took, TIMEOUT + GRACE)
        answer, took = timed(self.srv, "/api/month?month=2003/01&shop=Stalled", self.cookie)
        self.assertEqual(answer.status, 503)
        self.assertLess(took, TIMEOUT, "a shop that just failed is tried again")
        retry = int(answer.header("Retry-After"))
        self.assertTrue(1 <= retry <= 30, retry)

    def test_3_healthy_users_lose_nothing(self):
        # Kept-alive and new connections to a healthy shop while requests
        # wait on the stalled shop until their deadline.
        time.sleep(wf_rest_left(self.srv, self.cookie))
        kept = [KeptConnection(self.srv, self.cookie) for _ in range(3)]
        for k in kept:
            self.assertEqual(k.get(HEALTHY)[0], 200)
        waiting = [threading.Thread(target=timed, args=(self.srv, "/api/month?month=2003/01&shop=Stalled", self.cookie))
                   for _ in range(4)]
        for t in waiting:
            t.start()
        statuses = []
        deadline = time.monotonic() + TIMEOUT + 1
        while time.monotonic() < deadline:
            for k in kept:
                statuses.append(k.get(HEALTHY)[0])
            statuses.append(self.srv.request("GET", HEALTHY, cookie=self.cookie).status)
            time.sleep(0.2)
        for t in waiting:
            t.join()
        for k in kept:
            statuses.append(k.get(HEALTHY)[0])
        self.assertEqual(set(statuses), {200}, statuses)

    def test_4_pages_name_the_shop_and_hide_the_server(self):
        broken = login(self.srv, "bea")
        for shop, cookie, status, words in (("Stalled", self.cookie, 503, "連不上"), ("Broken", broken, 502, "回了錯誤")):
            for target, is_json in FAILING_ROUTES:
                target = target.format(shop=shop)
                with self.subTest(target):
                    answer = self.srv.request("GET", target, cookie=cookie)
                    self.assertEqual(answer.status, status, answer.body[:300])
                    if status == 503:
                        self.assertIsNotNone(answer.header("Retry-After"))
                    text = answer.body.decode()
                    if is_json:
                        text = json.loads(text)["error"]
                        self.assertIn(shop, text)
                    else:
                        self.assertIn(f"「{shop}」", text)
                        if not target.startswith("/month.pdf"):
                            self.assertIn(words, text)
                    for leak in LEAKS + [str(silent.port)]:
                        self.assertNotIn(leak, text)
        # The log has what the page does not.
        self.assertIn(f"127.0.0.1/{silent.port}", self.srv.log())

    def test_5_all_shops_show_those_that_answer(self):
        got = self.srv.request("GET", "/api/month?month=2003/01&shop=all", cookie=self.cookie)
        self.assertEqual(got.status, 200, got.body[:300])
        shown = json.loads(got.body)
        self.assertEqual(shown["shops"], ["Alpha", "Beta"])
        self.assertEqual(shown["missing_shops"], ["Stalled"])
        expected = json.loads(fixture.report("--month", "2003/01", "--connection", "Alpha", "--connection", "Beta",
                                             "--format", "json"))
        self.assertEqual(shown["total"], expected["total"])
        for target in ("/month?month=2003/01&shop=all", "/range?from=2003/01&to=2003/02&by=day&shop=all",
                       "/today?shop=all"):
            with self.subTest(target):
                page = self.srv.request("GET", target, cookie=self.cookie)
                self.assertEqual(page.status, 200)
                text = page.body.decode()
                self.assertRegex(text, r"「Stalled」現在連不上")
                for leak in LEAKS + [str(silent.port)]:
                    self.assertNotIn(leak, text)
        today = json.loads(self.srv.request("GET", "/api/today?shop=all", cookie=self.cookie).body)
        self.assertEqual(today["missing_shops"], ["Stalled"])
        csv = self.srv.request("GET", "/month.csv?month=2003/01&shop=all", cookie=self.cookie)
        self.assertEqual(csv.status, 200)
        self.assertEqual(csv.header("X-Kelu-Missing-Shops"), "Stalled")
        # Why it changed, over the shops that answered: kelu-report's twin,
        # and the comparison page says it first.
        bad = self.srv.request("GET", "/api/why?month=2003/02&shop=all&people=boss", cookie=self.cookie)
        self.assertEqual(bad.status, 400, bad.body[:300])
        why = self.srv.request("GET", "/api/why?month=2003/02&compare=previous&shop=all&people=register",
                               cookie=self.cookie)
        self.assertEqual(why.status, 200, why.body[:300])
        got = json.loads(why.body)
        self.assertEqual((got["shops"], got["missing_shops"]), (["Alpha", "Beta"], ["Stalled"]))
        self.assertEqual(why.header("X-Kelu-Missing-Shops"), "Stalled")
        expected = json.loads(fixture.report("--month", "2003/02", "--compare", "previous", "--why", "--people",
                                             "register", "--connection", "Alpha", "--connection", "Beta",
                                             "--format", "json"))
        self.assertEqual(got["why"], expected["why"])
        self.assertIn("registers", got["why"]["movers"])
        cashiers = json.loads(fixture.report("--month", "2003/02", "--compare", "previous", "--why", "--connection",
                                             "Alpha", "--connection", "Beta", "--format", "json"))["why"]["sentence"]
        page = self.srv.request("GET", "/compare?month=2003/02&shop=all", cookie=self.cookie).body.decode()
        self.assertIn(f'<p class="why">{html.escape(cashiers, quote=False)}</p>', page)

    def test_6_no_data_among_those_that_answer_names_the_others(self):
        # The shops that answered hold nothing for 2002/06: that is no
        # answer for the shop that could not be read.
        api = self.srv.request("GET", "/api/month?month=2002/06&shop=all", cookie=self.cookie)
        self.assertEqual(api.status, 404, api.body[:300])
        self.assertEqual(json.loads(api.body)["missing_shops"], ["Stalled"])
        self.assertEqual(api.header("X-Kelu-Missing-Shops"), "Stalled")
        csv = self.srv.request("GET", "/month.csv?month=2002/06&shop=all", cookie=self.cookie)
        self.assertEqual((csv.status, csv.header("X-Kelu-Missing-Shops")), (404, "Stalled"))
        for target in ("/month?month=2002/06&shop=all", "/compare?month=2002/06&shop=all"):
            with self.subTest(target):
                page = self.srv.request("GET", target, cookie=self.cookie)
                self.assertEqual(page.status, 200)
                text = page.body.decode()
                self.assertRegex(text, r"「Stalled」現在連不上")
                self.assertIn("無此條件資料", text)


class StoredDays(unittest.TestCase):
    """With a store of closed days, a shop that cannot be read shows its
    stored days, named with how far they go: 200, not 503."""

    @classmethod
    def setUpClass(cls):
        # Stalled's days as they were when it last answered: the rows of the
        # shop of today (last month to next), synced under its name through
        # a store of connections of their own.
        store = fixture.dir / "sync-connections.ini"
        store.write_text(wf.CONNECTION.format(name="Stalled", database=fixture.dir / "today.fdb"), encoding="utf-8")
        store.chmod(0o600)
        cls.days = fixture.dir / "days.sqlite"
        fixture.run([wf.REPORT, "--sync", "--store", store, "--connection", "Stalled", "--day-store", cls.days])
        config = fixture.dir / "stored.ini"
        config.write_text(
            "[listen]\naddress=127.0.0.1\nport=0\n"
            "[files]\nusers=users.json\nstore=connections.ini\nday_store=days.sqlite\n"
            f"[shops]\nnames={','.join(SHOPS)}\n"
            f"[limits]\nstatements_per_shop=4\ntimeout={TIMEOUT}\nsession_idle_minutes=30\n",
            encoding="utf-8")
        cls.srv = wf.Server(fixture, config)
        servers.append(cls.srv)
        cls.cookie = login(cls.srv)

    def test_a_shop_that_is_down_shows_its_stored_days(self):
        today = wf.today(fixture.env)
        yesterday = (today - datetime.timedelta(days=1)).strftime("%Y/%m/%d")
        last_month = wf.previous_month(today)
        # Every day of last month is stored: the shop is not asked at all.
        kept = json.loads(fixture.report("--month", last_month, "--connection", "Today", "--format", "json"))
        api = self.srv.request("GET", f"/api/month?month={last_month}&shop=Stalled", cookie=self.cookie)
        self.assertEqual(api.status, 200, api.body[:300])
        shown = json.loads(api.body)
        self.assertEqual(shown["total"], kept["total"])
        self.assertEqual(shown["sources"], [{"shop": "Stalled", "source": "store", "stored_through": yesterday,
                                             "synced_at": shown["sources"][0]["synced_at"]}])
        # This month's days after the last sync are the shop's: it does not
        # answer, and its stored days are shown with a note.
        month = today.strftime("%Y/%m")
        note = f"現在連不上：顯示 {yesterday} 以前的日結資料"
        stored = json.loads(fixture.report("--month", month, "--connection", "Stalled", "--source", "store",
                                           "--day-store", self.days, "--format", "json"))
        for target in (f"/api/month?month={month}&shop=Stalled", f"/api/month?month={month}&shop=all"):
            with self.subTest(target):
                api = self.srv.request("GET", target, cookie=self.cookie)
                self.assertEqual(api.status, 200, api.body[:300])
                shown = json.loads(api.body)
                self.assertTrue(any(note in n for n in shown["notes"]), shown["notes"])
                self.assertEqual(shown["missing_shops"], [])
                if target.endswith("Stalled"):
                    self.assertEqual(shown["total"], stored["total"])
        # What sold, too: last month's products from the store equal the
        # shop's, and this month's say whose days they are.
        sold = json.loads(fixture.report("--month", last_month, "--connection", "Today", "--items", "--format", "json"))
        api = self.srv.request("GET", f"/api/items?month={last_month}&shop=Stalled", cookie=self.cookie)
        self.assertEqual(api.status, 200, api.body[:300])
        self.assertEqual(json.loads(api.body)["rows"], sold["rows"])
        api = self.srv.request("GET", f"/api/items?month={month}&shop=Stalled", cookie=self.cookie)
        self.assertEqual(api.status, 200, api.body[:300])
        self.assertTrue(any(note in n for n in json.loads(api.body)["notes"]), api.body[:300])
        # By now the shop rests after its failures: a range of it is shown
        # from the store all the same.
        for target in (f"/month?month={month}&shop=Stalled", f"/month?month={month}&shop=all",
                       f"/items?month={month}&shop=Stalled", f"/range?from={month}&to={month}&by=day&shop=Stalled"):
            with self.subTest(target):
                page = self.srv.request("GET", target, cookie=self.cookie)
                self.assertEqual(page.status, 200)
                text = page.body.decode()
                self.assertIn(note, text)
                for leak in LEAKS + [str(silent.port)]:
                    self.assertNotIn(leak, text)


def wf_rest_left(srv, cookie):
    """Seconds until the stalled shop is tried again (its 503's Retry-After)."""
    answer = srv.request("GET", "/api/month?month=2003/01&shop=Stalled", cookie=cookie)
    if answer.status != 503:
        raise AssertionError(f"the stalled shop answered {answer.status}")
    return int(answer.header("Retry-After") or 0) + 0.5


class Ending(unittest.TestCase):
    def test_heavy_requests_and_sigterm_while_requests_wait(self):
        # A long deadline (the connect's: 15 s), so only the end of the
        # program can end these waits in time.
        srv = start_server("ending", timeout=60)
        cookie = login(srv)
        results = []
        waiting = ["/api/month?month=2003/01&shop=Stalled"] * 4
        # Ranges of all shops, each waiting for the stalled one: every turn
        # of the heavy requests is taken.
        waiting += ["/api/range?from=2003/01&to=2003/02&by=month&shop=all"] * 3
        threads = [threading.Thread(target=lambda t=t: results.append(timed(srv, t, cookie))) for t in waiting]
        for t in threads:
            t.start()
        time.sleep(1)
        # Another heavy request waits briefly, then is told to come back;
        # a light one is answered meanwhile.
        heavy, _ = timed(srv, "/api/range?from=2003/01&to=2003/02&by=month&shop=Alpha", cookie)
        self.assertEqual(heavy.status, 503, heavy.body[:200])
        self.assertIsNotNone(heavy.header("Retry-After"))
        self.assertEqual(srv.request("GET", HEALTHY, cookie=cookie).status, 200)
        started = time.monotonic()
        status = srv.stop()
        took = time.monotonic() - started
        for t in threads:
            t.join(10)
        self.assertEqual(status, 0)
        self.assertLess(took, 5, "SIGTERM waited for the stalled shop")
        self.assertEqual(len(results), len(waiting), "a request got no answer")
        for answer, _ in results:
            self.assertEqual(answer.status, 503)


if __name__ == "__main__":
    unittest.main(verbosity=2)
