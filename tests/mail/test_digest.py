#!/usr/bin/env python3
"""kelu-report --digest and its mail: the digest's figures equal
`kelu-report --kpi` for the day; sent once through a mail server on
loopback (STARTTLS on a certificate made here, a login) as text and HTML;
every way the sending can fail is said in Chinese and English, keeps the
message beside the record and is sent by the next run; unsafe or malformed
settings are refused with the file and the line."""

import csv
import email
import email.policy
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from decimal import Decimal
from html.parser import HTMLParser
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.dont_write_bytecode = True
sys.path.insert(0, str(HERE.parent / "web"))
import webfixture as wf  # noqa: E402

try:
    import aiosmtpd  # noqa: F401
except ImportError:
    print("python3-aiosmtpd is not installed: skipped")
    sys.exit(77)

DAY = "2003/02/12"          # a Wednesday
WEEK_AGO = "2003/02/05"
USER = "shop"
PASSWORD = "s3cret-Pa55word"
TIMEOUT = 3                 # the settings' whole-message deadline in the deadline case
GRACE = 20                  # what a run may take past it on a busy machine

ODD_NAME = "Tom & <Jerry> 台北市信義區忠孝東路五段一百號旗艦店"
TITLE = "示範商店股份有限公司"  # kelu-demo-gen's report title

fx = None


class Fixture:
    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kelu-digest-"))
        self.env = dict(os.environ)
        self.env.pop("FIREBIRD", None)
        for var, sub in (("FIREBIRD_LOCK", "lock"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "runtime")):
            (self.dir / sub).mkdir(mode=0o700)
            self.env[var] = str(self.dir / sub)
        self.env["LC_ALL"] = "C.UTF-8"
        wf.programs_env(self.env)
        self.store = self.dir / "connections.ini"
        sections = []
        for name, seed in (("Alpha", 1), ("Beta", 2)):
            db = self.dir / f"{name.lower()}.fdb"
            self.run([wf.DEMO_GEN, "--database", db, "--first-month", "2003/01", "--months", 2,
                      "--headers-per-month", 300, "--seed", seed])
            sections.append(wf.CONNECTION.format(name=name, database=db))
        # Alpha's rows again, under a long title with HTML's own characters:
        # escaped in the HTML part, a subject of several encoded words.
        odd = self.dir / "odd.fdb"
        self.run([wf.DEMO_GEN, "--database", odd, "--first-month", "2003/01", "--months", 2,
                  "--headers-per-month", 300, "--seed", 1, "--title", ODD_NAME])
        sections.append(wf.CONNECTION.format(name="Odd", database=odd))
        # A shop on a port where nothing listens: it cannot be read.
        sections.append(wf.CONNECTION.format(name="Closed", database="127.0.0.1/1:/x.fdb"))
        self.store.write_text("\n".join(sections), encoding="utf-8")
        self.store.chmod(0o600)
        # The server's certificate, made for this run.
        self.cert, self.key = self.dir / "cert.pem", self.dir / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                        "-keyout", str(self.key), "-out", str(self.cert)], check=True, capture_output=True)
        self.maildir = self.dir / "mail"
        self.maildir.mkdir()
        self.mode_file = self.dir / "mode"
        self.set_mode("ok")
        self.server = subprocess.Popen(
            [sys.executable, str(HERE / "smtpserver.py"), "--cert", str(self.cert), "--key", str(self.key),
             "--mode-file", str(self.mode_file), "--maildir", str(self.maildir), "--user", USER,
             "--password", PASSWORD], stdout=subprocess.PIPE, text=True)
        line = self.server.stdout.readline()
        m = re.match(r"PORT (\d+)", line)
        if not m:
            raise RuntimeError(f"the mail server did not start: {line!r}")
        self.port = int(m.group(1))
        self.settings_count = 0

    def close(self):
        self.server.kill()
        self.server.wait()
        if not os.environ.get("KELU_DIGEST_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def set_mode(self, mode):
        self.mode_file.write_text(mode)

    def run(self, args, check=True):
        done = subprocess.run([str(a) for a in args], capture_output=True, env=self.env, timeout=240)
        if check and done.returncode != 0:
            raise RuntimeError(f"{args} exited {done.returncode}: {done.stderr.decode(errors='replace')}")
        return done

    def report(self, *args):
        return self.run([wf.REPORT, "--store", self.store, *args], check=False)

    def settings(self, **values):
        """A settings file in a folder of its own (so its own record):
        the server here, STARTTLS, the login, unless told otherwise."""
        self.settings_count += 1
        folder = self.dir / f"settings{self.settings_count}"
        folder.mkdir(mode=0o700)
        lines = {"server": "127.0.0.1", "port": str(self.port), "security": "starttls", "user": USER,
                 "password": PASSWORD, "sender": "kelu@example.com", "ca_file": str(self.cert),
                 "connect_timeout": "5", "timeout": "30"}
        lines.update(values)
        path = folder / "mail.ini"
        path.write_text("[smtp]\n" + "".join(f"{k}={v}\n" for k, v in lines.items() if v is not None))
        path.chmod(0o600)
        return path

    def messages(self):
        return sorted(p for p in self.maildir.iterdir() if p.suffix == ".eml")


def money(text):
    return Decimal(text.replace(",", ""))


def kpi_rows(month, shops):
    """kelu-report --kpi's CSV rows of the month by day ("01".."31")."""
    args = ["--month", month, "--kpi"]
    for s in shops:
        args += ["--connection", s]
    done = fx.report(*args)
    assert done.returncode == 0, done.stderr.decode()
    return {r["day"]: r for r in csv.DictReader(io.StringIO(done.stdout.decode()))}


def expected(shops):
    """What the digest of DAY must say, from kelu-report --kpi."""
    feb, jan = kpi_rows("2003/02", shops), kpi_rows("2003/01", shops)
    day, ago = feb["12"], feb["05"]
    month = sum(Decimal(feb[f"{d:02d}"]["A"]) for d in range(1, 13))
    before = sum(Decimal(jan[f"{d:02d}"]["A"]) for d in range(1, 13))
    return {
        "day": [Decimal(day[k]) for k in ("Y", "N", "U", "A", "receipts", "avg_ticket")],
        "ago": [Decimal(ago[k]) for k in ("Y", "N", "U", "A", "receipts", "avg_ticket")],
        "month": month, "before": before,
        "flag": day["flag"], "reason": day["flag_reason"],
    }


LABELS = ["Ｙ 金額", "Ｎ 金額", "Ｕ 金額", "小計金額", "單數", "平均客單價"]


def text_figures(text):
    """The day's six figures and the week before's, the month so far and the
    month before's, as the text part says them."""
    day, ago = [], []
    for label in LABELS:
        m = re.search(rf"^{label}：([-\d,.]+)（上週 ([-\d,.]+)", text, re.M)
        assert m, f"no line {label} in:\n{text}"
        day.append(money(m.group(1)))
        ago.append(money(m.group(2)))
    m = re.search(r"^小計金額：([-\d,.]+)（上月同期 ([-\d,.]+)", text.split("本月至今", 1)[1], re.M)
    return {"day": day, "ago": ago, "month": money(m.group(1)), "before": money(m.group(2))}


class Cells(HTMLParser):
    """The rows of the HTML part's tables: class and cell texts."""

    def __init__(self):
        super().__init__()
        self.rows, self.row, self.cell, self.tables = [], None, None, []
        self.scripts = 0

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "table":
            self.tables.append(a.get("class"))
        elif tag == "tr":
            self.row = (self.tables[-1], a.get("class"), [])
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag in ("script", "img", "iframe", "object", "link"):
            self.scripts += 1

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.row is not None:
            self.row[2].append(self.cell)
            self.cell = None
        elif tag == "tr":
            self.rows.append(self.row)
            self.row = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def html_figures(html):
    p = Cells()
    p.feed(html)
    assert p.scripts == 0, "the HTML part holds a script, an image or a remote resource"
    rows = {(t, c): cells for t, c, cells in p.rows if c}
    codes = ["Y", "N", "U", "A", "receipts", "avg_ticket"]
    return {"day": [money(rows[("day", c)][1]) for c in codes],
            "ago": [money(rows[("day", c)][2]) for c in codes],
            "month": money(rows[("month", "A")][1]), "before": money(rows[("month", "A")][2])}


def parts(path):
    msg = email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
    text = msg.get_body(("plain",)).get_content()
    html = msg.get_body(("html",)).get_content()
    return msg, text, html


def digest_args(settings, *more):
    return ["--digest", "--date", DAY, "--connection", "Alpha", "--mail-to", "owner@example.com,boss@example.com",
            "--mail-settings", settings, *more]


class Digest(unittest.TestCase):
    def assertFigures(self, got, want):
        for key in ("day", "ago", "month", "before"):
            self.assertEqual(got[key], want[key], key)

    def test_figures_equal_kpi(self):
        # Two shops added up, and one that cannot be read, named.
        shops = ["Alpha", "Beta"]
        want = expected(shops)
        args = ["--digest", "--date", DAY, "--connection", "Alpha", "--connection", "Beta",
                "--connection", "Closed", "--skip-unreachable", "--timeout", "5"]
        text = fx.report(*args)
        self.assertEqual(text.returncode, 0, text.stderr.decode())
        text = text.stdout.decode()
        self.assertFigures(text_figures(text), want)
        self.assertIn("無法讀取的店：Closed", text)
        self.assertIn("2003/02/12（星期三）", text)
        # What sold best and the busiest hour of the day (the core's own
        # figures of a day are checked by hand in tst_salesanalysis).
        self.assertRegex(text, r"暢銷商品：1\. .+? [\d,]+\.\d\d")
        busiest = re.search(r"最忙時段：(\d\d) 點（單數 (\d+)，", text)
        self.assertIsNotNone(busiest, text)
        self.assertLessEqual(int(busiest.group(2)), want["day"][4])
        if want["flag"]:
            self.assertIn(want["reason"], text)
        html = fx.report(*args, "--format", "html")
        self.assertEqual(html.returncode, 0, html.stderr.decode())
        html = html.stdout.decode()
        self.assertFigures(html_figures(html), want)
        self.assertIn("Closed", html)
        # The file form is the same.
        out = fx.dir / "digest.html"
        self.assertEqual(fx.report(*args, "--format", "html", "--output", out).returncode, 0)
        self.assertEqual(out.read_text(encoding="utf-8"), html)

    def test_yesterday_by_default(self):
        import datetime
        def yesterday():
            return f"日期：{wf.today(fx.env) - datetime.timedelta(days=1):%Y/%m/%d}"
        # Either side of a midnight the run may cross.
        before = yesterday()
        done = fx.report("--digest", "--connection", "Alpha")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertTrue(before in done.stdout.decode() or yesterday() in done.stdout.decode(), done.stdout.decode())
        self.assertIn("本日無營業資料", done.stdout.decode())

    def test_names_escaped_and_subject_folded(self):
        settings = fx.settings()
        before = len(fx.messages())
        done = fx.report("--digest", "--date", DAY, "--connection", "Odd", "--mail-to", "owner@example.com",
                         "--mail-settings", settings)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        mails = fx.messages()[before:]
        self.assertEqual(len(mails), 1)
        raw = mails[0].read_bytes()
        subject_lines = re.search(rb"^Subject: (.*?)\r\n(?=\S)", raw, re.M | re.S).group(1).split(b"\r\n")
        self.assertGreater(len(subject_lines), 1)
        self.assertTrue(all(len(line) <= 78 for line in subject_lines))
        msg, text, html = parts(mails[0])
        self.assertEqual(msg["Subject"], f"每日摘要 {ODD_NAME} 2003/02/12（星期三）")
        self.assertIn(ODD_NAME, text)
        self.assertNotIn("<Jerry>", html)
        self.assertIn("Tom &amp; &lt;Jerry&gt;", html)
        self.assertFigures(html_figures(html), expected(["Alpha"]))

    def test_sent_once(self):
        settings = fx.settings()
        before = len(fx.messages())
        done = fx.report(*digest_args(settings))
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        mails = fx.messages()[before:]
        self.assertEqual(len(mails), 1)
        msg, text, html = parts(mails[0])
        # The shop by its title, its subtotal and change, why it changed
        # (customers and baskets adding up to the change) and the flag first.
        self.assertEqual(msg["Subject"], f"每日摘要 {TITLE} 2003/02/12（星期三）")
        self.assertEqual(text.splitlines()[0], f"每日摘要　{TITLE}")
        self.assertRegex(text.splitlines()[1], r"^2003/02/12（星期三）　小計 [\d,.]+")
        why = re.match(r"^營業額 [▲▼] [\d.]+%（([-+][\d,]+)）：來客數 [-+]?[\d.]+%（([-+]?[\d,]+)），客單價 [-+]?[\d.]+%（([-+]?[\d,]+)）",
                       text.splitlines()[2])
        self.assertIsNotNone(why, text)
        change, receipts, ticket = (int(g.replace(",", "")) for g in why.groups())
        self.assertEqual(receipts + ticket, change)
        self.assertIn(text.splitlines()[2], html)
        self.assertTrue(text.splitlines()[3].startswith("異常日："), text)
        self.assertEqual(msg.get_content_type(), "multipart/alternative")
        self.assertTrue(re.fullmatch(r"<[^<>@\s]+@example\.com>", msg["Message-ID"]))
        want = expected(["Alpha"])
        self.assertFigures(text_figures(text), want)
        self.assertFigures(html_figures(html), want)
        rcpt = (fx.maildir / ("." + mails[0].stem + ".rcpt")).read_text().split("\n")
        self.assertEqual(sorted(rcpt), ["boss@example.com", "owner@example.com"])
        record = (settings.parent / "digest-sent.json").read_text()
        self.assertIn(msg["Message-ID"], record)
        self.assertNotIn(PASSWORD, done.stderr.decode() + record)
        # Again: nothing more; --force sends a new one.
        again = fx.report(*digest_args(settings))
        self.assertEqual(again.returncode, 0, again.stderr.decode())
        self.assertIn("was sent", again.stderr.decode())
        self.assertEqual(len(fx.messages()), before + 1)
        forced = fx.report(*digest_args(settings, "--force"))
        self.assertEqual(forced.returncode, 0, forced.stderr.decode())
        self.assertEqual(len(fx.messages()), before + 2)

    def test_failures_keep_and_retry(self):
        # mode, settings, words in Chinese and in English on stderr
        cases = [
            ("badauth", {}, "帳號或密碼不對", "refused the login"),
            ("refuse", {}, "拒絕了這封信", "Sender refused by local policy"),
            ("silent", {"timeout": str(TIMEOUT), "connect_timeout": "2"}, "沒有回應", "no answer"),
            ("drop", {}, "中途斷了", "broke off"),
        ]
        for mode, values, chinese, english in cases:
            with self.subTest(mode=mode):
                settings = fx.settings(**values)
                before = len(fx.messages())
                fx.set_mode(mode)
                start = time.monotonic()
                try:
                    failed = fx.report(*digest_args(settings))
                finally:
                    fx.set_mode("ok")
                took = time.monotonic() - start
                err = failed.stderr.decode()
                self.assertEqual(failed.returncode, 2, err)
                self.assertIn(chinese, err)
                self.assertIn(english, err)
                self.assertIn("寄送失敗", err)
                self.assertIn("Sending failed", err)
                self.assertNotIn(PASSWORD, err)
                if mode == "silent":
                    self.assertLess(took, TIMEOUT + GRACE)
                self.assertEqual(len(fx.messages()), before)
                kept = list(settings.parent.glob("digest-unsent-2003-02-12-*.eml"))
                self.assertEqual(len(kept), 1, err)
                kept_id = email.message_from_bytes(kept[0].read_bytes())["Message-ID"]
                # The server is back: the next run sends the kept message, once.
                retry = fx.report(*digest_args(settings))
                self.assertEqual(retry.returncode, 0, retry.stderr.decode())
                self.assertEqual(len(fx.messages()), before + 1)
                msg, text, _ = parts(fx.messages()[-1])
                self.assertEqual(msg["Message-ID"], kept_id)
                self.assertFigures(text_figures(text), expected(["Alpha"]))
                self.assertEqual(list(settings.parent.glob("*.eml")), [])
                third = fx.report(*digest_args(settings))
                self.assertEqual(third.returncode, 0, third.stderr.decode())
                self.assertEqual(len(fx.messages()), before + 1)

    def test_waiting_digest_goes_with_the_next_day(self):
        # The timer's next run is for the next day: it sends the waiting one too.
        settings = fx.settings()
        before = len(fx.messages())
        fx.set_mode("refuse")
        try:
            self.assertEqual(fx.report(*digest_args(settings)).returncode, 2)
        finally:
            fx.set_mode("ok")
        args = digest_args(settings)
        args[args.index(DAY)] = "2003/02/13"
        done = fx.report(*args)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        subjects = sorted(parts(p)[0]["Subject"] for p in fx.messages()[before:])
        self.assertEqual(subjects, [f"每日摘要 {TITLE} 2003/02/12（星期三）", f"每日摘要 {TITLE} 2003/02/13（星期四）"])

    def mail(self, settings, to):
        return fx.report("--digest", "--date", DAY, "--connection", "Alpha", "--mail-to", to, "--mail-settings", settings)

    def recipients(self, path):
        return (fx.maildir / ("." + path.stem + ".rcpt")).read_text().split("\n")

    def test_a_refused_recipient_does_not_stop_the_others(self):
        settings = fx.settings()
        before = len(fx.messages())
        done = self.mail(settings, "owner@example.com,nobody@refused.example")
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 2, err)
        self.assertIn("拒收", err)
        self.assertIn("nobody@refused.example: 550", err)
        mails = fx.messages()[before:]
        self.assertEqual(len(mails), 1)
        self.assertEqual(self.recipients(mails[0]), ["owner@example.com"])
        # Delivered: the next run sends nothing more, and keeps nothing.
        again = self.mail(settings, "owner@example.com,nobody@refused.example")
        self.assertIn("was sent", again.stderr.decode())
        self.assertEqual(len(fx.messages()), before + 1)
        self.assertEqual(list(settings.parent.glob("*.eml")), [])

    def test_a_mended_mail_to_readdresses_the_waiting_message(self):
        settings = fx.settings()
        before = len(fx.messages())
        fx.set_mode("refuse")
        try:
            self.assertEqual(self.mail(settings, "old@example.com").returncode, 2)
        finally:
            fx.set_mode("ok")
        kept = list(settings.parent.glob("*.eml"))
        self.assertEqual(len(kept), 1)
        kept_id = email.message_from_bytes(kept[0].read_bytes())["Message-ID"]
        done = self.mail(settings, "new@example.com")
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        mails = fx.messages()[before:]
        self.assertEqual(len(mails), 1)
        self.assertEqual(self.recipients(mails[0]), ["new@example.com"])
        msg = parts(mails[0])[0]
        self.assertEqual((msg["To"], msg["Message-ID"]), ("new@example.com", kept_id))

    def test_a_run_killed_while_sending_sends_the_same_message_again(self):
        # Kept before it goes: killed while the server holds it, the next
        # run sends that message (its Message-ID), not a second one.
        settings = fx.settings(timeout="60")
        before = len(fx.messages())
        fx.set_mode("silent")
        try:
            run = subprocess.Popen([str(a) for a in [wf.REPORT, "--store", fx.store, *digest_args(settings)]],
                                   env=fx.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Well before the send's own deadline (60 s) ends the run.
            deadline = time.monotonic() + 15
            while not list(settings.parent.glob("*.eml")) and time.monotonic() < deadline and run.poll() is None:
                time.sleep(0.1)
            time.sleep(0.5)
            run.kill()
            run.wait()
        finally:
            fx.set_mode("ok")
        kept = list(settings.parent.glob("*.eml"))
        self.assertEqual(len(kept), 1)
        kept_id = email.message_from_bytes(kept[0].read_bytes())["Message-ID"]
        done = fx.report(*digest_args(settings))
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        mails = fx.messages()[before:]
        self.assertEqual(len(mails), 1)
        self.assertEqual(parts(mails[0])[0]["Message-ID"], kept_id)

    def test_a_lock_that_cannot_be_made_is_said(self):
        settings = fx.settings()
        (settings.parent / "digest-sent.json.lock").mkdir()
        done = self.mail(settings, "owner@example.com")
        err = done.stderr.decode()
        self.assertEqual(done.returncode, 2, err)
        self.assertIn("Cannot create the lock file", err)
        self.assertNotIn("Another kelu-report", err)

    def test_settings_refused(self):
        # settings, file mode, what stderr says
        cases = [
            ("readable by others", {}, 0o644, r"group or others .*chmod 600"),
            ("group can read", {}, 0o640, r"group or others"),
            ("bad port", {"port": "smtp"}, 0o600, r"line 3: port is a whole number"),
            ("bad security", {"security": "ssl"}, 0o600, r"line 4: security is starttls, tls or none"),
            ("no sender", {"sender": None}, 0o600, r"sender= .* is missing"),
            ("plain beyond loopback", {"server": "192.0.2.1", "security": "none"}, 0o600,
             r"line 4: security=none to 192\.0\.2\.1"),
            ("clear text not in words", {"server": "192.0.2.1", "security": "none", "allow_clear_text": "yes"},
             0o600, r"line \d+: allow_clear_text takes exactly the words"),
            ("unknown key", {"passwd": PASSWORD}, 0o600, r"line \d+: unknown setting \"passwd\""),
        ]
        for name, values, mode, said in cases:
            with self.subTest(name):
                settings = fx.settings(**values)
                settings.chmod(mode)
                before = len(fx.messages())
                done = fx.report(*digest_args(settings))
                err = done.stderr.decode()
                self.assertEqual(done.returncode, 2, err)
                self.assertIn(str(settings), err)
                self.assertRegex(err, said)
                self.assertNotIn(PASSWORD, err)
                self.assertEqual(len(fx.messages()), before)
        # A line without "=" is not repeated: it may be a password.
        settings = fx.settings()
        settings.write_text(settings.read_text() + PASSWORD + "\n")
        done = fx.report(*digest_args(settings))
        self.assertEqual(done.returncode, 2)
        self.assertIn("line 11: expected key=value", done.stderr.decode())
        self.assertNotIn(PASSWORD, done.stderr.decode())


def main():
    global fx
    if not wf.DEMO_GEN.exists() or not wf.REPORT.exists():
        print("build kelu-report and kelu-demo-gen first")
        return 1
    fx = Fixture()
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        fx.close()
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
