#include "daystore.h"

#include "keluerror.h"
#include "monthreport.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "rowset.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace DayStore {

namespace {
// The signature's form: a store written by a later form sums its days again.
const QString SignatureForm = QStringLiteral("v1");
// Days written per transaction: each day is whole in one, and a killed sync
// loses at most this many days' work.
constexpr int DaysPerCommit = 64;

QString dayText(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

qint64 units(const QVariant &v) { return MonthSearch::unitsOf(v); }

const char *const Tables[] = {
    "CREATE TABLE IF NOT EXISTS kelu_shops (shop TEXT PRIMARY KEY, stored_through TEXT NOT NULL, "
    "synced_at TEXT NOT NULL, title TEXT)",
    "CREATE TABLE IF NOT EXISTS kelu_days (shop TEXT NOT NULL, day TEXT NOT NULL, signature TEXT NOT NULL, "
    "PRIMARY KEY (shop, day))",
    "CREATE TABLE IF NOT EXISTS kelu_day_takings (shop TEXT NOT NULL, day TEXT NOT NULL, cashier TEXT, reg TEXT, "
    "shift TEXT, y INTEGER NOT NULL, n INTEGER NOT NULL, u INTEGER NOT NULL, a INTEGER NOT NULL, "
    "receipts INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kelu_day_takings_day ON kelu_day_takings (shop, day)",
    "CREATE TABLE IF NOT EXISTS kelu_day_sales (shop TEXT NOT NULL, day TEXT NOT NULL, bills INTEGER NOT NULL, "
    "returns INTEGER NOT NULL, PRIMARY KEY (shop, day))",
};

// One statement's rows of the shop, the dates bound.
RowSet shopRows(NamedConnection &conn, const QString &sql, const QString &from, const QString &before)
{
    QVariantMap binds{{QStringLiteral("DBEFORE"), before}};
    QString text = sql;
    if (from.isEmpty()) {
        // From the first day the shop has, whatever its text.
        static const QRegularExpression lower(QStringLiteral("\\w+ >= :DFROM And "));
        text.remove(lower);
    } else {
        binds.insert(QStringLiteral("DFROM"), from);
        text.replace(QLatin1String(":DFROM"), NamedConnection::textPlace(QStringLiteral("DFROM"), from));
    }
    text.replace(QLatin1String(":DBEFORE"), NamedConnection::textPlace(QStringLiteral("DBEFORE"), before));
    return conn.select(text, binds, true);
}

// A day's rows as the shop holds them: counts, sums, the highest number
// and a hash of every row's fields, of the headers, bills and returns.
QMap<QString, QString> signatures(NamedConnection &conn, const QString &from, const QString &before)
{
    QMap<QString, QStringList> pieces;
    struct Part
    {
        const char *table, *date, *number, *amount, *fields;
    };
    const Part parts[] = {
        {"Pos_Master", "Sal_Date", "Sal_No", "REL_Sal",
         "Sal_No || '|' || COALESCE(Sal_Time, '') || '|' || COALESCE(Mch_No, '') || '|' || COALESCE(Class_No, '') "
         "|| '|' || COALESCE(Sales_ID, '') || '|' || COALESCE(Co_Code, '') || '|' "
         "|| COALESCE(CAST(REL_Sal AS VARCHAR(40)), '')"},
        {"Sal_Master", "Bill_Date", "Bill_No", "Total_Money", "Bill_No || '|' || COALESCE(CAST(Total_Money AS VARCHAR(40)), '')"},
        {"SalBK_Master", "Bill_Date", "Bill_No", "Total_Money",
         "Bill_No || '|' || COALESCE(CAST(Total_Money AS VARCHAR(40)), '')"},
    };
    int index = 0;
    for (const Part &p : parts) {
        const QString sql = QStringLiteral("select %2 AS D, COUNT(*) AS C, SUM(%4) AS A, MAX(%3) AS M, "
                                           "SUM(MOD(HASH(%5), 1000000007)) AS H from %1 "
                                           "where %2 >= :DFROM And %2 < :DBEFORE GROUP by %2")
                                .arg(QLatin1String(p.table), QLatin1String(p.date), QLatin1String(p.number),
                                     QLatin1String(p.amount), QLatin1String(p.fields));
        const RowSet rows = shopRows(conn, sql, from, before);
        for (int r = 0; r < rows.count(); ++r) {
            QStringList &day = pieces[rows.text(r, QStringLiteral("D"))];
            if (day.isEmpty())
                day = QStringList{SignatureForm, QString(), QString(), QString()};
            day[1 + index] = QStringLiteral("%1:%2:%3:%4")
                                    .arg(rows.value(r, QStringLiteral("C")).toLongLong())
                                    .arg(units(rows.value(r, QStringLiteral("A"))))
                                    .arg(rows.text(r, QStringLiteral("M")), rows.text(r, QStringLiteral("H")));
        }
        ++index;
    }
    // The pieces in one text; a number holding the separator cannot make two
    // days alike, as each piece's length is in it.
    QMap<QString, QString> out;
    for (auto it = pieces.cbegin(); it != pieces.cend(); ++it) {
        QString sig;
        for (const QString &piece : it.value())
            sig += QString::number(piece.size()) + QLatin1Char(':') + piece + QLatin1Char(';');
        out.insert(it.key(), sig);
    }
    return out;
}

QString sqlError(const QSqlError &e) { return e.text().trimmed(); }
} // namespace

bool parseSource(const QString &text, Source *source)
{
    if (text == QLatin1String("auto"))
        *source = Source::Auto;
    else if (text == QLatin1String("live"))
        *source = Source::Live;
    else if (text == QLatin1String("store"))
        *source = Source::Store;
    else
        return false;
    return true;
}

QString defaultPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("VUzu_Kelu/days.sqlite"));
}

Store::Store(const QString &path, bool create)
    : m_path(QFileInfo(path).absoluteFilePath()),
      m_qtName(QStringLiteral("daystore-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    const QString shown = QDir::toNativeSeparators(m_path);
    if (!create && !QFileInfo::exists(m_path))
        throw KeluError(QStringLiteral("The day store %1 does not exist: run kelu-report --sync first").arg(shown));
    if (QFileInfo::exists(m_path) && !QFileInfo(m_path).isFile())
        throw KeluError(QStringLiteral("Cannot open the day store %1: not a file").arg(shown));
    if (create && !QDir().mkpath(QFileInfo(m_path).absolutePath()))
        throw KeluError(QStringLiteral("Cannot create the folder of the day store %1").arg(shown));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_qtName);
    db.setDatabaseName(m_path);
    // A reader waits for a day being written; a writer for the other's day.
    db.setConnectOptions(create ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000")
                                : QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000;QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        const QString why = sqlError(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
        throw KeluError(QStringLiteral("Cannot open the day store %1: %2").arg(shown, why));
    }
    try {
        if (create) {
            exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            for (const char *sql : Tables)
                exec(QLatin1String(sql));
        } else {
            // A file that is no store (or a damaged one) says so here.
            exec(QStringLiteral("SELECT COUNT(*) FROM kelu_shops"));
        }
    } catch (...) {
        QSqlDatabase::database(m_qtName, false).close();
        QSqlDatabase::removeDatabase(m_qtName);
        throw;
    }
}

Store::~Store()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_qtName);
}

void Store::exec(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(QSqlDatabase::database(m_qtName, false));
    if (!q.prepare(sql))
        throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec())
        throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
}

ShopState Store::state(const QString &shop)
{
    QSqlQuery q(QSqlDatabase::database(m_qtName, false));
    q.prepare(QStringLiteral("SELECT stored_through, synced_at, title FROM kelu_shops WHERE shop = ?"));
    q.addBindValue(shop);
    if (!q.exec())
        throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
    ShopState s;
    if (q.next()) {
        s.stored = true;
        s.storedThrough = q.value(0).toString();
        s.syncedAt = QDateTime::fromString(q.value(1).toString(), Qt::ISODate);
        s.title = q.value(2).toString();
    }
    return s;
}

SyncResult Store::sync(const QString &shop, NamedConnection &conn, const SyncOptions &options)
{
    const QString shown = QDir::toNativeSeparators(m_path);
    // Two syncs of one store at once: the later waits, then fails clearly.
    QLockFile lock(m_path + QStringLiteral(".sync-lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(options.lockWaitMs)) {
        if (lock.error() == QLockFile::LockFailedError)
            throw KeluError(QStringLiteral("Another sync of the day store %1 is running (waited %2 s); try later")
                                .arg(shown)
                                .arg(options.lockWaitMs / 1000));
        throw KeluError(QStringLiteral("Cannot create the lock file %1.sync-lock (is the folder writable?)").arg(shown));
    }

    const QDate today = options.today.isValid() ? options.today : QDate::currentDate();
    const QString before = dayText(today);
    const ShopState was = state(shop);
    // The days to check: every one on a first sync or with verifyAll, else
    // the recent ones and those after the last sync.
    QString from;
    if (was.stored && !options.verifyAll)
        from = std::min(dayText(today.addDays(-options.recheckDays)), was.storedThrough);

    const QMap<QString, QString> live = signatures(conn, from, before);
    QMap<QString, QString> stored;
    {
        QSqlQuery q(QSqlDatabase::database(m_qtName, false));
        q.prepare(QStringLiteral("SELECT day, signature FROM kelu_days WHERE shop = ? AND day >= ? AND day < ?"));
        q.addBindValue(shop);
        q.addBindValue(from);
        q.addBindValue(before);
        if (!q.exec())
            throw KeluError(QStringLiteral("Day store %1: %2").arg(shown, sqlError(q.lastError())));
        while (q.next())
            stored.insert(q.value(0).toString(), q.value(1).toString());
    }
    SyncResult result;
    result.checked = int(live.size());
    QStringList changed;
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        if (stored.value(it.key()) != it.value())
            changed << it.key();
    }
    QStringList gone;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!live.contains(it.key()))
            gone << it.key();
    }

    // The changed days' figures, read in one pass over their span.
    struct Takings
    {
        QVariant cashier, reg, shift;
        qint64 y = 0, n = 0, u = 0, a = 0, receipts = 0;
    };
    QMap<QString, QVector<Takings>> takings;
    QMap<QString, QPair<qint64, qint64>> sales;
    if (!changed.isEmpty()) {
        const QString spanFrom = changed.first();
        const QString spanBefore = before;
        const RowSet rows = shopRows(
            conn,
            QStringLiteral("select Sal_Date, Sales_ID, Mch_No, Class_No, "
                           "SUM(CASE WHEN Co_Code = x'59' THEN REL_Sal END) AS Sal_Y, "
                           "SUM(CASE WHEN Co_Code = x'4E' THEN REL_Sal END) AS Sal_N, "
                           "SUM(CASE WHEN Co_Code = x'55' THEN REL_Sal END) AS Sal_U, "
                           "SUM(REL_Sal) AS Sal_A, COUNT(*) AS Sal_Cnt from Pos_Master "
                           "where Sal_Date >= :DFROM And Sal_Date < :DBEFORE "
                           "GROUP by Sal_Date, Sales_ID, Mch_No, Class_No"),
            spanFrom, spanBefore);
        for (int r = 0; r < rows.count(); ++r) {
            Takings t;
            t.cashier = rows.value(r, QStringLiteral("Sales_ID"));
            t.reg = rows.value(r, QStringLiteral("Mch_No"));
            t.shift = rows.value(r, QStringLiteral("Class_No"));
            t.y = units(rows.value(r, QStringLiteral("Sal_Y")));
            t.n = units(rows.value(r, QStringLiteral("Sal_N")));
            t.u = units(rows.value(r, QStringLiteral("Sal_U")));
            t.a = units(rows.value(r, QStringLiteral("Sal_A")));
            t.receipts = rows.value(r, QStringLiteral("Sal_Cnt")).toLongLong();
            takings[rows.text(r, QStringLiteral("Sal_Date"))] << t;
        }
        for (int sign : {1, -1}) {
            const RowSet bills = shopRows(
                conn,
                QStringLiteral("select Bill_Date, SUM(Total_Money) AS Sal_Amt from %1 "
                               "where Bill_Date >= :DFROM And Bill_Date < :DBEFORE GROUP by Bill_Date")
                    .arg(sign > 0 ? QStringLiteral("Sal_Master") : QStringLiteral("SalBK_Master")),
                spanFrom, spanBefore);
            for (int r = 0; r < bills.count(); ++r) {
                auto &pair = sales[bills.text(r, QStringLiteral("Bill_Date"))];
                (sign > 0 ? pair.first : pair.second) += units(bills.value(r, QStringLiteral("Sal_Amt")));
            }
        }
    }

    QString title;
    try {
        title = MonthReport::reportTitle(conn).trimmed();
    } catch (const KeluError &) {
        title = was.title; // a shop without the title table keeps what it had
    }

    QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
    auto inTransaction = [&](const std::function<void()> &work) {
        exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            work();
            exec(QStringLiteral("COMMIT"));
        } catch (...) {
            QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            throw;
        }
    };
    QStringList work = changed + gone;
    for (int start = 0; start < work.size(); start += DaysPerCommit) {
        inTransaction([&] {
            for (int i = start; i < std::min(int(work.size()), start + DaysPerCommit); ++i) {
                const QString &day = work.at(i);
                exec(QStringLiteral("DELETE FROM kelu_day_takings WHERE shop = ? AND day = ?"), {shop, day});
                exec(QStringLiteral("DELETE FROM kelu_day_sales WHERE shop = ? AND day = ?"), {shop, day});
                if (!live.contains(day)) {
                    exec(QStringLiteral("DELETE FROM kelu_days WHERE shop = ? AND day = ?"), {shop, day});
                    ++result.removed;
                    continue;
                }
                for (const Takings &t : takings.value(day))
                    exec(QStringLiteral("INSERT INTO kelu_day_takings VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                         {shop, day, t.cashier, t.reg, t.shift, t.y, t.n, t.u, t.a, t.receipts});
                if (sales.contains(day))
                    exec(QStringLiteral("INSERT INTO kelu_day_sales VALUES (?, ?, ?, ?)"),
                         {shop, day, sales.value(day).first, sales.value(day).second});
                exec(QStringLiteral("INSERT INTO kelu_days VALUES (?, ?, ?) ON CONFLICT (shop, day) DO UPDATE SET "
                                    "signature = excluded.signature"),
                     {shop, day, live.value(day)});
                ++result.summed;
            }
        });
    }
    result.storedThrough = dayText(today.addDays(-1));
    inTransaction([&] {
        exec(QStringLiteral("INSERT INTO kelu_shops VALUES (?, ?, ?, ?) ON CONFLICT (shop) DO UPDATE SET "
                            "stored_through = excluded.stored_through, synced_at = excluded.synced_at, "
                            "title = excluded.title"),
             {shop, result.storedThrough, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), title});
    });
    return result;
}

PeriodReport::Days Store::read(const QString &shop, const PeriodReport::Range &range,
                               const MonthSearch::Filters &filters, bool sales, int historyDays, const QString &through)
{
    const PeriodReport::ReadBounds b = PeriodReport::readBounds(range, historyDays);
    QString sql = QStringLiteral("SELECT day, SUM(y), SUM(n), SUM(u), SUM(a), SUM(receipts) FROM kelu_day_takings "
                                 "WHERE shop = ? AND day >= ? AND day < ?");
    QVariantList binds{shop, b.from, b.before};
    if (!through.isEmpty()) {
        sql += QStringLiteral(" AND day <= ?");
        binds << through;
    }
    // As the shop compares them: trailing blanks do not count.
    const std::pair<const char *, const QString *> columns[] = {
        {"cashier", &filters.cashier}, {"reg", &filters.reg}, {"shift", &filters.shift}};
    for (const auto &[column, value] : columns) {
        if (value->isEmpty())
            continue;
        sql += QStringLiteral(" AND rtrim(%1, ' ') = ?").arg(QLatin1String(column));
        QString v = *value;
        while (v.endsWith(QLatin1Char(' ')))
            v.chop(1);
        binds << v;
    }
    sql += QStringLiteral(" GROUP BY day ORDER BY day");
    QSqlQuery q(QSqlDatabase::database(m_qtName, false));
    q.setForwardOnly(true);
    auto run = [&](const QString &text, const QVariantList &values) {
        if (!q.prepare(text))
            throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
        for (const QVariant &v : values)
            q.addBindValue(v);
        if (!q.exec())
            throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
    };
    PeriodReport::Days out;
    run(sql, binds);
    while (q.next()) {
        PeriodReport::Figures f;
        f.y = q.value(1).toLongLong();
        f.n = q.value(2).toLongLong();
        f.u = q.value(3).toLongLong();
        f.a = q.value(4).toLongLong();
        f.receipts = q.value(5).toLongLong();
        f.hasHeaders = true;
        PeriodReport::addDay(out, range, q.value(0).toString(), f);
    }
    if (sales) {
        QString s = QStringLiteral("SELECT day, bills, returns FROM kelu_day_sales WHERE shop = ? AND day >= ? AND day < ?");
        QVariantList v{shop, b.rangeFrom, b.before};
        if (!through.isEmpty()) {
            s += QStringLiteral(" AND day <= ?");
            v << through;
        }
        run(s, v);
        while (q.next())
            PeriodReport::addSalesAmount(out, q.value(0).toString(), q.value(1).toLongLong() - q.value(2).toLongLong());
    }
    return out;
}

PeriodReport::Days readDays(Source source, const QString &storePath, const QString &shop, NamedConnection *connection,
                            const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales,
                            int historyDays, Provenance *provenance)
{
    auto live = [&] {
        if (!connection)
            throw KeluError(QStringLiteral("shop %1: no connection to read it live").arg(shop));
        return PeriodReport::read(*connection, range, filters, sales, historyDays);
    };
    if (source == Source::Live || storePath.isEmpty())
        return live();
    // No store yet: nothing was ever synced there.
    if (source == Source::Auto && !QFileInfo::exists(storePath))
        return live();
    PeriodReport::Days stored;
    ShopState state;
    try {
        Store store(storePath, false);
        state = store.state(shop);
        if (!state.stored) {
            if (source == Source::Store)
                throw KeluError(QStringLiteral("shop %1 has no stored days in %2: run kelu-report --sync --connection %1")
                                    .arg(shop, QDir::toNativeSeparators(store.path())));
            return live();
        }
        stored = store.read(shop, range, filters, sales, historyDays,
                            source == Source::Store ? QString() : state.storedThrough);
    } catch (const KeluError &e) {
        if (source == Source::Store)
            throw;
        // A damaged, locked or unreadable store: the shop tells it all.
        if (provenance)
            provenance->note = QStringLiteral("Note: shop %1 is read live: %2").arg(shop, e.text());
        return live();
    }
    if (provenance) {
        provenance->fromStore = true;
        provenance->state = state;
    }
    // The store alone, or every day of the range a closed, stored one: the
    // shop is not asked.
    if (source == Source::Store || PeriodReport::readBounds(range, historyDays).before <= state.storedThrough)
        return stored;
    if (!connection)
        throw KeluError(QStringLiteral("shop %1: no connection to read the days after %2").arg(shop, state.storedThrough));
    const PeriodReport::Days after = PeriodReport::read(*connection, range, filters, sales, historyDays, state.storedThrough);
    return PeriodReport::sum({stored, after});
}

PeriodReport::Reader reader(Source source, const QString &storePath, const QString &shop, NamedConnection *connection)
{
    return [=](const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales, int historyDays) {
        return readDays(source, storePath, shop, connection, range, filters, sales, historyDays);
    };
}

QString pathFromSetting(const QString &setting, const QString &base)
{
    if (setting.trimmed().isEmpty())
        return defaultPath();
    return QDir(base).absoluteFilePath(setting.trimmed());
}

} // namespace DayStore
