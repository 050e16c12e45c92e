#!/usr/bin/env python3
"""kelu-serve in headless Chromium at a phone's and a PC's size: the login
form, the month grid against kelu-report, a day's receipts reached by its
link, the CSV download, and the logout button. Screenshots of every page go
to $KELU_WEB_SHOTS (else a temporary folder). Exit 77 without Chromium."""

import base64
import json
import os
import re
import shutil
import sys
import tempfile
import time
import unittest
from decimal import Decimal
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import webfixture as wf  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if Path("/usr/bin/chromedriver").exists()
                                                else None)
if __name__ == "__main__" and not (CHROMIUM and CHROMEDRIVER):
    print("SKIP: chromium or chromedriver is not installed")
    sys.exit(77)

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

MONTH = "2003/01"
SHOP = "Alpha"
SIZES = [("phone", 390, 844), ("pc", 1280, 800)]

fixture = server = None
shots = None


def setUpModule():
    global fixture, server, shots
    shots = Path(os.environ.get("KELU_WEB_SHOTS") or tempfile.mkdtemp(prefix="kelu-web-shots-"))
    shots.mkdir(parents=True, exist_ok=True)
    print(f"screenshots: {shots}", file=sys.stderr)
    fixture = wf.Fixture()
    try:
        config = fixture.write_config("serve.ini")
        fixture.add_users(config)
        server = wf.Server(fixture, config)
    except BaseException:
        fixture.close()
        raise


def tearDownModule():
    try:
        status = server.stop() if server else 0
    finally:
        fixture.close()
    if status != 0:
        raise AssertionError(f"kelu-serve ended with {status} on SIGTERM")


def number(text):
    """A figure as the page writes it (12,480.00 or 12480) as a Decimal."""
    cleaned = re.sub(r"[,\s\u00a0]", "", text)
    return Decimal(cleaned) if re.fullmatch(r"-?\d+(\.\d+)?", cleaned) else None


class Browser(unittest.TestCase):
    def start(self, name, width, height):
        self.downloads = Path(tempfile.mkdtemp(prefix="kelu-web-dl-", dir=fixture.dir))
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                    f"--window-size={width},{height}", "--lang=zh-TW"):
            options.add_argument(arg)
        options.add_experimental_option("prefs", {"download.default_directory": str(self.downloads),
                                                  "download.prompt_for_download": False})
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.addCleanup(driver.quit)
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 600})
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": str(self.downloads)})
        self.driver, self.name = driver, name
        return driver

    def shot(self, page):
        """A whole-page screenshot, and no console error (a refused inline
        script or style shows there)."""
        driver = self.driver
        size = driver.execute_cdp_cmd("Page.getLayoutMetrics", {})["cssContentSize"]
        png = driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": size["width"], "height": size["height"], "scale": 1}})["data"]
        (shots / f"{self.name}-{page}.png").write_bytes(base64.b64decode(png))
        # The browser's own favicon request is not the page's.
        errors = [e["message"] for e in driver.get_log("browser")
                  if e["level"] == "SEVERE" and "/favicon.ico" not in e["message"]]
        self.assertEqual(errors, [], f"{page}: console errors")
        overflow = driver.execute_script("return document.documentElement.scrollWidth - window.innerWidth")
        self.assertLessEqual(overflow, 0, f"{page} is wider than the {self.name}'s screen")

    def path(self):
        return urlsplit(self.driver.current_url).path

    def wait_for_path(self, predicate):
        """The path once a click's navigation is over (no time asserted)."""
        try:
            WebDriverWait(self.driver, 60).until(lambda d: predicate(self.path()))
        except Exception:
            pass
        return self.path()

    def log_in(self, fresh=True):
        driver = self.driver
        if fresh:
            driver.get(server.url + "login")
            self.shot("login")
        password = driver.find_element(By.CSS_SELECTOR, "form input[type=password]")
        form = password.find_element(By.XPATH, "ancestor::form")
        user = form.find_element(By.CSS_SELECTOR, "input:not([type]), input[type=text], input[type=email]")
        user.send_keys("ann")
        password.send_keys(fixture.passwords["ann"])
        form.find_element(By.CSS_SELECTOR, "button[type=submit], input[type=submit], button:not([type])").click()
        self.assertNotEqual(self.wait_for_path(lambda p: p != "/login"), "/login", "the login form did not log in")
        cookie = driver.get_cookie("kelu_session")
        self.assertTrue(cookie["httpOnly"])
        self.assertEqual(cookie["sameSite"], "Strict")
        self.assertFalse(cookie["secure"])
        self.shot("after-login")

    def grid(self):
        """{day: {code: Decimal}} from the month page's day grid, its cells
        marked with kelu-report's column codes."""
        tables = self.driver.execute_script("""
            return Array.from(document.querySelectorAll('table.figures')).map(t => ({
                cols: Array.from(t.querySelectorAll('thead th')).map(th => th.dataset.col),
                rows: Array.from(t.querySelectorAll('tbody tr:not(.total)')).map(tr => Object.fromEntries(
                    Array.from(tr.querySelectorAll('td')).map(td => [td.dataset.col, td.innerText.trim()])))}));""")
        grid = next((t for t in tables if {"day", "Y", "N", "U", "A"} <= set(t["cols"])), None)
        self.assertIsNotNone(grid, "the month page has no grid with the columns day, Y, N, U, A")
        days = {}
        for row in grid["rows"]:
            day = re.match(r"\d{1,2}\b", row.get("day", ""))
            self.assertIsNotNone(day, f"a grid row without a day: {row}")
            days[f"{int(day.group()):02d}"] = {k: number(row.get(k, "")) for k in ("Y", "N", "U", "A")}
        return days

    def figures_fit(self, page, codes):
        """On a phone the columns a page exists for are shown, each cell
        within the screen's width; and no word on the page is English."""
        driver = self.driver
        cells = driver.execute_script("""
            const codes = arguments[0];
            return Array.from(document.querySelectorAll('table.figures td, table.figures th'))
                .filter(td => codes.includes(td.dataset.col))
                .map(td => { const r = td.getBoundingClientRect();
                             return [td.dataset.col, r.width > 0 ? r.right : -1]; });""", codes)
        self.assertEqual({c for c, _ in cells}, set(codes), f"{page}: columns missing")
        if self.name == "phone":
            width = driver.execute_script("return window.innerWidth")
            outside = [(c, r) for c, r in cells if r < 0 or r > width]
            self.assertEqual(outside, [], f"{page}: figures off a {width} px screen")
        self.no_english(page, driver.execute_script("return document.body.innerText"))

    def no_english(self, what, text):
        # Letters a page may show: the shops' and the user's names, the
        # download kinds, units in the products' names (鮮奶 936ml).
        words = set(re.findall(r"[A-Za-z]{2,}", text)) - {"CSV", "Excel", "PDF", "ann", *wf.GRANTS["ann"], "ml", "kg"}
        self.assertEqual(words, set(), f"{what}: English words")

    def wait_for_download(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            done = [p for p in self.downloads.iterdir() if not p.name.endswith(".crdownload")]
            if done and not any(p.name.endswith(".crdownload") for p in self.downloads.iterdir()):
                return done
            time.sleep(0.2)
        self.fail("no download arrived within 60 s")

    def walk(self, name, width, height):
        driver = self.start(name, width, height)
        self.log_in()

        driver.get(f"{server.url}month?month={MONTH}&shop={SHOP}")
        self.assertEqual(self.path(), "/month")
        self.shot("month")
        report = json.loads(fixture.report("--month", MONTH, "--connection", SHOP, "--format", "json"))
        shown = self.grid()
        self.assertEqual(sorted(shown), [d["day"] for d in report["days"]])
        for row in report["days"]:
            expected = {k: Decimal(str(row[k])) for k in ("Y", "N", "U", "A")}
            self.assertEqual(shown[row["day"]], expected, f"day {row['day']}")

        # The CSV the page offers, as downloaded by the browser.
        link = next(a for a in driver.find_elements(By.CSS_SELECTOR, "a[href]")
                    if urlsplit(a.get_attribute("href")).path == "/month.csv")
        href = link.get_attribute("href")
        link.click()
        downloaded = self.wait_for_download()
        self.assertEqual(len(downloaded), 1)
        target = urlsplit(href)
        direct = server.request("GET", f"{target.path}?{target.query}",
                                cookie=driver.get_cookie("kelu_session")["value"])
        self.assertEqual(direct.status, 200)
        self.assertEqual(downloaded[0].read_bytes(), direct.body)
        # The month's download carries the flags its page shows.
        self.assertEqual(direct.body, fixture.report("--month", MONTH, "--connection", SHOP, "--kpi",
                                                     "--headings", "zh", "--bom"))
        # Downloads are for people: no English in them either.
        session = driver.get_cookie("kelu_session")["value"]
        for download in (f"/month.csv?month={MONTH}&shop={SHOP}", f"/compare.csv?month=2003/02&shop=all",
                         f"/range.csv?from=2003/01&to=2003/02&shop=all"):
            answer = server.request("GET", download, cookie=session)
            self.assertEqual(answer.status, 200, download)
            self.no_english(download, answer.body.decode("utf-8-sig"))

        # A day without sale headers is marked on the chart, not drawn as a hairline.
        empty_days = {f"{MONTH}/{d['day']}" for d in json.loads(
            fixture.report("--month", MONTH, "--connection", SHOP, "--format", "json", "--kpi"))["days"]
            if d["receipts"] == 0}
        marked = {t.get_attribute("textContent").split("（")[0] for t in
                  driver.find_elements(By.CSS_SELECTOR, "svg.wide rect.nodata title")}
        self.assertEqual(marked, empty_days)

        # The shop's cashiers, registers and shifts to pick from, with names;
        # a name, a number without its zeros and a shift in small letters
        # find their codes.
        choices = {dl.get_attribute("id"): [(o.get_attribute("value"), o.get_attribute("textContent"))
                                            for o in dl.find_elements(By.TAG_NAME, "option")]
                   for dl in driver.find_elements(By.TAG_NAME, "datalist")}
        self.assertEqual(set(choices), {"cashier-choices", "register-choices", "shift-choices"})
        self.assertTrue(all(choices.values()), choices)
        code, name = next((c, n) for c, n in choices["cashier-choices"] if n != c)
        reg = next(c for c, _ in choices["register-choices"] if c.isdigit() and c != str(int(c)))
        shift = next(c for c, _ in choices["shift-choices"] if c.lower() != c)
        driver.get(f"{server.url}month?month={MONTH}&shop={SHOP}&cashier={name}&register={int(reg)}"
                   f"&shift={shift.lower()}")
        self.assertEqual([driver.find_element(By.NAME, n).get_attribute("value")
                          for n in ("cashier", "register", "shift")], [code, reg, shift])
        driver.get(f"{server.url}month?month={MONTH}&shop={SHOP}&cashier={name}")
        self.assertEqual(driver.find_element(By.NAME, "cashier").get_attribute("value"), code)
        by_cashier = json.loads(fixture.report("--month", MONTH, "--connection", SHOP, "--cashier", code,
                                               "--format", "json"))
        shown = self.grid()
        for row in by_cashier["days"]:
            self.assertEqual(shown[row["day"]]["A"], Decimal(str(row["A"])), f"day {row['day']} of {code}")
        driver.get(f"{server.url}month?month={MONTH}&shop={SHOP}")

        # A day's receipts from its link in the grid.
        day_link = next(a for a in driver.find_elements(By.CSS_SELECTOR, "table a[href]")
                        if urlsplit(a.get_attribute("href")).path == "/day"
                        and parse_qs(urlsplit(a.get_attribute("href")).query).get("date") == ["2003/01/02"])
        day_link.click()
        self.assertEqual(self.wait_for_path(lambda p: p == "/day"), "/day")
        query = parse_qs(urlsplit(driver.current_url).query)
        self.assertEqual(query.get("date"), ["2003/01/02"])
        self.assertEqual(query.get("shop"), [SHOP])
        total = driver.find_element(By.CSS_SELECTOR, "table.figures tr.total td[data-col=amount]").text
        day02 = next(d for d in report["days"] if d["day"] == "02")
        self.assertEqual(number(total), Decimal(str(day02["A"])))
        # The sums above the list, seen on a phone without scrolling sideways.
        sums = next(p.text for p in driver.find_elements(By.CSS_SELECTOR, "p.context") if p.text.startswith("合計"))
        shown = dict(re.findall(r"(合計|Y|N|U) ([\d,.]+)", sums))
        self.assertEqual({k: number(v) for k, v in shown.items()},
                         {"合計": Decimal(str(day02["A"])), **{k: Decimal(str(day02[k])) for k in ("Y", "N", "U")}})
        self.shot("day")
        self.figures_fit("day", ["receipt", "time", "amount"])
        # The day's receipts as a download: Chinese headings, codes kept as text.
        receipts = server.request("GET", f"/day.csv?date=2003/01/02&shop={SHOP}",
                                  cookie=driver.get_cookie("kelu_session")["value"])
        self.assertEqual(receipts.status, 200)
        lines = receipts.body.decode("utf-8-sig").splitlines()
        self.assertTrue(lines[0].startswith("單號,時間,收銀員"), lines[0])
        self.assertTrue(lines[-1].startswith("合計,"), lines[-1])
        self.no_english("day.csv", "\n".join(lines))
        if self.name == "phone":
            link = driver.find_element(By.CSS_SELECTOR, "nav a[href^='/month']")
            self.assertGreaterEqual(min(link.size["width"], link.size["height"]), 44)

        # The shop and month chosen follow the menu to the other pages.
        driver.find_element(By.CSS_SELECTOR, "nav a[href^='/compare']").click()
        self.assertEqual(self.wait_for_path(lambda p: p == "/compare"), "/compare")
        self.assertEqual(parse_qs(urlsplit(driver.current_url).query), {"shop": [SHOP], "month": [MONTH]})
        self.figures_fit("compare", ["day", "A", "A_earlier", "change_pct"])
        driver.get(f"{server.url}compare?month=2003/02&shop={SHOP}")
        self.shot("compare")
        self.figures_fit("compare", ["day", "A", "A_earlier", "change_pct"])
        # A rise or fall is marked by arrow and sign, not colour alone.
        changes = [td.text for td in driver.find_elements(By.CSS_SELECTOR, "td[data-col=change_pct]") if td.text]
        self.assertTrue(changes)
        for text in changes:
            self.assertRegex(text, r"^(▲ \+|▼ -)[\d,.]+%$|^0(\.0+)?%$")
        # Every shop added up, and like set against like: the days both
        # months have, beside the total row of whole months.
        driver.get(f"{server.url}compare?month=2003/02&shop=all")
        self.shot("compare-all")
        shops = wf.GRANTS["ann"]
        both = json.loads(fixture.report("--month", "2003/02", "--compare", "previous", "--format", "json",
                                         *[a for s in shops for a in ("--connection", s)]))
        # The earlier month of the shops added up is the sum of each shop's
        # (those with data in 2003: the others add nothing).
        each = [json.loads(fixture.report("--month", "2003/02", "--compare", "previous", "--format", "json",
                                          "--connection", s))["days"] for s in ("Alpha", "Beta")]
        for i, day in enumerate(both["days"]):
            self.assertEqual(Decimal(str(day["A_earlier"] or 0)),
                             sum(Decimal(str(e[i]["A_earlier"] or 0)) for e in each), f"day {day['day']}")
        matched = [d for d in both["days"] if d["A_earlier"] is not None]
        like = driver.find_element(By.CSS_SELECTOR, "p.like").text
        figures = re.search(r"兩期都有的 (\d+) 天.*本期 ([\d,.]+)，前期 ([\d,.]+)", like)
        self.assertIsNotNone(figures, like)
        self.assertEqual((int(figures.group(1)), number(figures.group(2)), number(figures.group(3))),
                         (len(matched), sum(Decimal(str(d["A"])) for d in matched),
                          sum(Decimal(str(d["A_earlier"])) for d in matched)))
        self.no_english("compare-all", driver.execute_script("return document.body.innerText"))
        driver.get(f"{server.url}compare?month=2003/02&shop={SHOP}")
        driver.find_element(By.CSS_SELECTOR, "nav a[href^='/range']").click()
        self.assertEqual(self.wait_for_path(lambda p: p == "/range"), "/range")
        self.assertEqual(driver.find_element(By.NAME, "from").get_attribute("value"), "2003/02")
        driver.get(f"{server.url}range?from=2003/01&to=2003/02&by=day&shop={SHOP}")
        self.shot("range")
        self.figures_fit("range", ["A"])
        # The totals also above the chart and the long table.
        top = driver.find_element(By.CSS_SELECTOR, "p.like").text
        total = driver.find_element(By.CSS_SELECTOR, "table.figures tr.total td[data-col=A]").text
        self.assertEqual(number(re.search(r"小計 ([\d,.]+)", top).group(1)), number(total))
        driver.find_element(By.CSS_SELECTOR, "nav a[href^='/month']").click()
        self.assertEqual(self.wait_for_path(lambda p: p == "/month"), "/month")
        self.figures_fit("month", ["day", "A", "receipts", "flag"])
        # Day links are big enough for a finger.
        if self.name == "phone":
            sizes = [(a.size["width"], a.size["height"]) for a in driver.find_elements(By.CSS_SELECTOR, "table a[href]")]
            self.assertTrue(sizes)
            self.assertGreaterEqual(min(min(w, h) for w, h in sizes), 44)
        else:
            # At 150 % (a 1280 px screen shows 853 px) the month's table,
            # the reasons of its flags last, fits without scrolling.
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": 853, "height": 533, "deviceScaleFactor": 1.5, "mobile": False})
            driver.get(f"{server.url}month?month={MONTH}&shop={SHOP}")
            self.shot("month-150")
            spare = driver.execute_script(
                "const s = document.querySelector('.scroll'); return s.clientWidth - s.scrollWidth")
            self.assertGreaterEqual(spare, 0, "the month's table is cut at 150 %")
            driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                   {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

        # What sold, when and by whom: the menu brings the shop and month.
        driver.find_element(By.CSS_SELECTOR, "nav a[href^='/items']").click()
        self.assertEqual(self.wait_for_path(lambda p: p == "/items"), "/items")
        self.assertEqual(parse_qs(urlsplit(driver.current_url).query).get("shop"), [SHOP])
        for page, options, codes, total_code, words in (
                ("items", ["--items"], ["label", "sales", "gross_pct", "share_pct"], "sales", "銷售額"),
                ("hours", ["--hours"], ["hour", "receipts", "takings"], "takings", "營業額"),
                ("people", ["--people", "cashier"], ["label", "takings", "share_pct", "per_day"], "takings", "營業額")):
            by = "&by=cashier" if page == "people" else ""
            driver.get(f"{server.url}{page}?month={MONTH}&shop={SHOP}{by}")
            self.shot(page)
            self.figures_fit(page, codes)
            report = json.loads(fixture.report("--month", MONTH, "--connection", SHOP, *options, "--format", "json"))
            top = driver.find_element(By.CSS_SELECTOR, "p.like").text
            self.assertEqual(number(re.search(words + r" ([\d,.-]+)", top).group(1)),
                             Decimal(str(report["total"][total_code])), f"{page}: {top}")
            answer = server.request("GET", f"/{page}.csv?month={MONTH}&shop={SHOP}{by}",
                                    cookie=driver.get_cookie("kelu_session")["value"])
            self.assertEqual(answer.status, 200)
            self.no_english(f"{page}.csv", answer.body.decode("utf-8-sig"))

        # A session that ran out: said so, and back to the page after the login.
        driver.delete_cookie("kelu_session")
        driver.add_cookie({"name": "kelu_session", "value": "x" * 43, "path": "/"})
        driver.get(f"{server.url}compare?month={MONTH}&shop={SHOP}")
        self.assertEqual(self.path(), "/login")
        self.assertIn("登入逾時，請重新登入", driver.find_element(By.TAG_NAME, "body").text)
        self.shot("expired")
        self.log_in(fresh=False)
        self.assertEqual(self.path(), "/compare")
        self.assertEqual(parse_qs(urlsplit(driver.current_url).query), {"shop": [SHOP], "month": [MONTH]})

        # Log out with the page's button; the month then needs a login.
        driver.find_element(By.CSS_SELECTOR, "form[action='/logout'][method=post i] [type=submit]").click()
        self.assertEqual(self.wait_for_path(lambda p: p == "/login"), "/login")
        self.assertIn("已登出", driver.find_element(By.TAG_NAME, "body").text)
        driver.get(f"{server.url}month?month={MONTH}&shop={SHOP}")
        self.assertEqual(self.path(), "/login")
        self.shot("after-logout")

    def test_phone(self):
        self.walk(*SIZES[0])

    def test_pc(self):
        self.walk(*SIZES[1])


if __name__ == "__main__":
    unittest.main(verbosity=2)
