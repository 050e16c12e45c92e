"""What the web tests share: three shop databases made by kelu-demo-gen, a
connection store, kelu-serve configurations and users, a running server,
plain HTTP requests to it and kelu-report runs on the same files."""

import datetime
import http.client
import json
import os
import queue
import re
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
from pathlib import Path
from urllib.parse import urlsplit

# Under a fixed clock (faketime, for runs that prove the tests pass at any
# hour): the programs take the faked time; Python keeps the real one, since
# libfaketime breaks its sleeps. The test starts again without the preload,
# which goes to the programs it runs.
if "faketime" in os.environ.get("LD_PRELOAD", ""):
    os.environ["KELU_FAKETIME_PRELOAD"] = os.environ.pop("LD_PRELOAD")
    os.execv(sys.executable, [sys.executable, *sys.argv])
FAKETIME_PRELOAD = os.environ.get("KELU_FAKETIME_PRELOAD")


def programs_env(env):
    """`env` for the programs a test runs: the faked clock, when there is one."""
    if FAKETIME_PRELOAD:
        env["LD_PRELOAD"] = FAKETIME_PRELOAD
    return env


def today(env=None):
    """The programs' today: the faked clock's, else the real one."""
    if FAKETIME_PRELOAD:
        out = subprocess.run(["date", "+%F"], env=programs_env(dict(env or os.environ)), capture_output=True, text=True)
        return datetime.date.fromisoformat(out.stdout.strip())
    return datetime.date.today()


BIN_DIR = Path(os.environ.get("KELU_BIN_DIR", "/work/main/build/bin"))
SERVE = BIN_DIR / "kelu-serve"
REPORT = BIN_DIR / "kelu-report"
DEMO_GEN = BIN_DIR / "kelu-demo-gen"

SHOP_NAMES = ["Alpha", "Beta", "Today", "Later"]
GRANTS = {"ann": ["Alpha", "Beta", "Today", "Later"], "bob": ["Beta"]}

# As scripts/demo writes a connection.
CONNECTION = """[{name}]
DriverName=Interbase
Database={database}
RoleName=RoleName
User_Name=SYSDBA
Password=
ServerCharSet=
SQLDialect=3
BlobSize=-1
CommitRetain=False
WaitOnLocks=True
ErrorResourceFile=
LocaleCode=0000
Interbase TransIsolation=ReadCommited
Trim Char=False
"""


def previous_month(day):
    first = day.replace(day=1) - datetime.timedelta(days=1)
    return first.strftime("%Y/%m")


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name)

    def cookies(self):
        """Set-Cookie values by cookie name."""
        found = {}
        for value in self.headers.get_all("Set-Cookie") or []:
            name = value.split("=", 1)[0].strip()
            found[name] = value
        return found

    def location_path(self):
        return urlsplit(self.headers.get("Location") or "").path


class Fixture:
    """A private folder with the databases, the store, the users and every
    process's environment. Close it to remove the folder."""

    def __init__(self):
        self.dir = Path(tempfile.mkdtemp(prefix="kelu-web-"))
        self.env = dict(os.environ)
        self.env.pop("FIREBIRD", None)
        # kelu-serve and kelu-report open the same files at once: one lock
        # folder and one engine root (under the cache folder) for both.
        for var, sub in (("FIREBIRD_LOCK", "lock"), ("XDG_CACHE_HOME", "cache"),
                         ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "runtime")):
            path = self.dir / sub
            path.mkdir(mode=0o700)
            self.env[var] = str(path)
        self.env["LC_ALL"] = "C.UTF-8"
        self.env["QT_QPA_PLATFORM"] = "offscreen"
        programs_env(self.env)
        self.store = self.dir / "connections.ini"
        self.passwords = {user: secrets.token_urlsafe(18) for user in GRANTS}
        # The shops of today (two, to be added up) have last month too, for
        # the same weekday a week ago, and next month, for a run that goes
        # past midnight into it. Every day's first sale is at 00:00:00, so
        # today so far holds a sale whatever the hour.
        today = globals()["today"](self.env)
        now_shop = ["--first-month", previous_month(today), "--months", 3, "--sale-at-midnight"]
        plans = {
            "Alpha": (["--first-month", "2003/01", "--months", 2], 300, 1),
            "Beta": (["--first-month", "2003/01", "--months", 2], 300, 2),
            "Today": (now_shop, 300, 3),
            "Later": (now_shop, 300, 4),
        }
        sections = []
        for name in SHOP_NAMES:
            period, headers, seed = plans[name]
            database = self.dir / f"{name.lower()}.fdb"
            self.run([DEMO_GEN, "--database", database, *period, "--headers-per-month", headers, "--seed", seed])
            sections.append(CONNECTION.format(name=name, database=database))
        self.store.write_text("\n".join(sections), encoding="utf-8")
        self.store.chmod(0o600)

    def close(self):
        if not os.environ.get("KELU_WEB_KEEP"):
            shutil.rmtree(self.dir, ignore_errors=True)

    def run(self, args, stdin=None, check=True):
        done = subprocess.run([str(a) for a in args], input=stdin, capture_output=True, env=self.env, timeout=240)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(map(str, args))} exited {done.returncode}: "
                               f"{done.stderr.decode(errors='replace')}")
        return done

    def report(self, *args):
        """kelu-report's stdout for these options on the fixture's store."""
        return self.run([REPORT, "--store", self.store, *args]).stdout

    def write_config(self, name, idle_minutes=30, users="users.json", listen="", limits=""):
        """A kelu-serve configuration in the fixture's folder; every config
        shares the store and, unless told, the one users file; `listen` and
        `limits`: more lines of those sections."""
        path = self.dir / name
        path.write_text(
            f"[listen]\naddress=127.0.0.1\nport=0\n{listen}"
            f"[files]\nusers={users}\nstore=connections.ini\n"
            f"[shops]\nnames={','.join(SHOP_NAMES)}\n"
            f"[limits]\nstatements_per_shop=4\ntimeout=120\nsession_idle_minutes={idle_minutes}\n{limits}",
            encoding="utf-8")
        return path

    def add_user(self, config, user, shops, password=None):
        password = password or self.passwords[user]
        self.passwords[user] = password
        self.run([SERVE, "--config", config, "--add-user", user, "--shops", ",".join(shops)],
                 stdin=(password + "\n").encode())
        return password

    def add_users(self, config):
        for user, shops in GRANTS.items():
            self.add_user(config, user, shops)


class Server:
    """kelu-serve --config CONFIG, its URL read from its first line; stderr
    (the access log) goes to a file."""

    def __init__(self, fixture, config):
        self.log_path = fixture.dir / (Path(config).stem + ".log")
        self._log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([str(SERVE), "--config", str(config)], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=self._log, env=fixture.env)
        lines = queue.Queue()
        # Drained to the end so the server never blocks on a full pipe.
        threading.Thread(target=self._drain, args=(lines,), daemon=True).start()
        try:
            first = lines.get(timeout=60)
        except queue.Empty:
            self.proc.kill()
            raise RuntimeError("kelu-serve printed no line within 60 s")
        match = re.fullmatch(r"listening: (http://127\.0\.0\.1:(\d+)/)", first.strip())
        if not match:
            self.proc.kill()
            raise RuntimeError(f"kelu-serve's first line is {first!r}; log: {self.log()}")
        self.url = match.group(1)
        self.port = int(match.group(2))

    def _drain(self, lines):
        for raw in self.proc.stdout:
            lines.put(raw.decode(errors="replace"))
        lines.put("")

    def stop(self):
        """SIGTERM; the exit status (0 expected) within 10 s."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return "still running 10 s after SIGTERM"
        finally:
            self._log.close()

    def log(self):
        return self.log_path.read_text(encoding="utf-8", errors="replace")

    def request(self, method, target, cookie=None, body=None, headers=None, source="127.0.0.1"):
        """One request on a new connection from the loopback address `source`
        (the whole of 127/8 reaches the server, so each is a client address
        of its own)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=240, source_address=(source, 0))
        try:
            sent = dict(headers or {})
            if cookie is not None:
                sent["Cookie"] = f"kelu_session={cookie}"
            conn.request(method, target, body=body, headers=sent)
            got = conn.getresponse()
            return Answer(got.status, got.headers, got.read())
        finally:
            conn.close()

    def api_login(self, user, password, source="127.0.0.1", headers=None):
        return self.request("POST", "/api/login", body=json.dumps({"user": user, "password": password}).encode(),
                            headers={"Content-Type": "application/json", **(headers or {})}, source=source)


def session_token(answer):
    """The kelu_session value set by a login answer."""
    cookie = answer.cookies().get("kelu_session")
    if cookie is None:
        raise AssertionError(f"no kelu_session cookie: {answer.status} {answer.headers.get_all('Set-Cookie')}")
    return cookie.split(";", 1)[0].split("=", 1)[1]
