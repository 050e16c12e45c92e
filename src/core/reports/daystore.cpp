#include "daystore.h"

#include "calendar.h"
#include "keluerror.h"
#include "monthreport.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "rowset.h"
#include "salesanalysis.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QJsonObject>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QLockFile>
#include <QMap>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <array>
#include <memory>

namespace DayStore {

namespace {
// The signature's form: a store written by a later form sums its days again.
const QString SignatureForm = QStringLiteral("v2");
// Days written per transaction: each day is whole in one, and a killed sync
// loses at most this many days' work.
constexpr int DaysPerCommit = 64;

QString dayText(const QDate &d) { return d.toString(QStringLiteral("yyyy/MM/dd")); }

qint64 units(const QVariant &v) { return MonthSearch::unitsOf(v); }

// The form of the store's tables (SQLite: PRAGMA user_version;
// PostgreSQL: the table kelu_form): a store of an earlier form is emptied
// by the next sync and filled again.
constexpr int StoreForm = 4;

const char *const Tables[] = {
    "CREATE TABLE IF NOT EXISTS kelu_shops (shop TEXT PRIMARY KEY, stored_through TEXT NOT NULL, "
    "synced_at TEXT NOT NULL, title TEXT)",
    "CREATE TABLE IF NOT EXISTS kelu_days (shop TEXT NOT NULL, day TEXT NOT NULL, signature TEXT NOT NULL, "
    "digest TEXT NOT NULL, PRIMARY KEY (shop, day))",
    // line_receipts: the headers with at least one sale line.
    "CREATE TABLE IF NOT EXISTS kelu_day_takings (shop TEXT NOT NULL, day TEXT NOT NULL, cashier TEXT, reg TEXT, "
    "shift TEXT, y BIGINT NOT NULL, n BIGINT NOT NULL, u BIGINT NOT NULL, a BIGINT NOT NULL, "
    "receipts BIGINT NOT NULL, line_receipts BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kelu_day_takings_day ON kelu_day_takings (shop, day)",
    // Each day's takings over every cashier, register and shift: a report
    // without filters reads a row a day (a chain's 全部: a row a shop a day).
    "CREATE TABLE IF NOT EXISTS kelu_day_totals (shop TEXT NOT NULL, day TEXT NOT NULL, y BIGINT NOT NULL, "
    "n BIGINT NOT NULL, u BIGINT NOT NULL, a BIGINT NOT NULL, receipts BIGINT NOT NULL, PRIMARY KEY (shop, day))",
    "CREATE TABLE IF NOT EXISTS kelu_day_sales (shop TEXT NOT NULL, day TEXT NOT NULL, bills BIGINT NOT NULL, "
    "returns BIGINT NOT NULL, PRIMARY KEY (shop, day))",
    // hour: the first three characters of the headers' time ("10:"), as
    // the shop has them.
    "CREATE TABLE IF NOT EXISTS kelu_day_hours (shop TEXT NOT NULL, day TEXT NOT NULL, cashier TEXT, reg TEXT, "
    "shift TEXT, hour TEXT, receipts BIGINT NOT NULL, a BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kelu_day_hours_day ON kelu_day_hours (shop, day)",
    // kind: P a product (code, name), T, M, D a category of the top, middle
    // or lowest level; receipts: headers with it; last_at: the latest
    // header's "date time".
    "CREATE TABLE IF NOT EXISTS kelu_day_items (shop TEXT NOT NULL, kind TEXT NOT NULL, day TEXT NOT NULL, "
    "cashier TEXT, reg TEXT, shift TEXT, code TEXT, name TEXT, last_at TEXT NOT NULL, qty BIGINT NOT NULL, "
    "sales BIGINT NOT NULL, cost BIGINT NOT NULL, nocost BIGINT NOT NULL, receipts BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kelu_day_items_day ON kelu_day_items (shop, kind, day)",
    // The same added up per month (the first seven characters of the day,
    // so a month's range of day texts is its rows): a year of products
    // without filters reads twelve months of codes, not every day's.
    "CREATE TABLE IF NOT EXISTS kelu_month_items (shop TEXT NOT NULL, kind TEXT NOT NULL, month TEXT NOT NULL, "
    "code TEXT, name TEXT, last_at TEXT NOT NULL, qty BIGINT NOT NULL, sales BIGINT NOT NULL, cost BIGINT NOT NULL, "
    "nocost BIGINT NOT NULL, receipts BIGINT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS kelu_month_items_month ON kelu_month_items (shop, kind, month)",
    // The cashiers' (C) and shifts' (S) names as of the last sync.
    "CREATE TABLE IF NOT EXISTS kelu_names (shop TEXT NOT NULL, who TEXT NOT NULL, code TEXT, name TEXT)",
};
// The items' index is (shop, kind, day): naming every kind lets a day or a
// month be found by it instead of by all the shop's rows.
const char *const ItemKinds = "kind IN ('P', 'T', 'M', 'D') AND ";
const char *const DayTables[] = {"kelu_day_takings", "kelu_day_totals", "kelu_day_sales", "kelu_day_hours",
                                 "kelu_day_items"};

// One statement's rows of the shop, the dates bound.
// A statement of the shop's with its dates bound (see shopRows).
QString shopStatement(const QString &sql, const QString &from, const QString &before, QVariantMap *bound)
{
    QVariantMap &binds = *bound;
    binds.insert(QStringLiteral("DBEFORE"), before);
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
    return text;
}

RowSet shopRows(NamedConnection &conn, const QString &sql, const QString &from, const QString &before)
{
    QVariantMap binds;
    const QString text = shopStatement(sql, from, before, &binds);
    return conn.select(text, binds, true);
}

// A day's signature has two parts. The check, read cheaply every night
// for the recent days: per table of the shop (headers, bills, returns) the
// count, the sum and the highest number, and the headers' sums per class.
// The digest, of the day's rows as stored (takings, hours, products and
// categories per cashier, register and shift): it also sees takings moved
// between them or a product renamed; a check of every day (verifyAll)
// compares it too.
struct Piece
{
    qint64 count = 0, units = 0, y = 0, n = 0, u = 0;
    QString highest;
    bool seen = false;
    void add(qint64 c, qint64 a, const QString &h)
    {
        count += c;
        units += a;
        highest = std::max(highest, h);
        seen = true;
    }
};
// Per day: headers, bills, returns.
using Pieces = QMap<QString, std::array<Piece, 3>>;

QString checkText(const std::array<Piece, 3> &day)
{
    QString sig = SignatureForm;
    for (size_t i = 0; i < day.size(); ++i) {
        const Piece &p = day[i];
        sig += QLatin1Char('|');
        if (!p.seen)
            continue;
        sig += QStringLiteral("%1:%2:%3:%4").arg(p.count).arg(p.units).arg(p.highest.size()).arg(p.highest);
        if (i == 0)
            sig += QStringLiteral(":%1:%2:%3").arg(p.y).arg(p.n).arg(p.u);
    }
    return sig;
}

// The checks of the days from `from` to before `before`: one pass, grouped
// by day only, over each table.
void checkPieces(NamedConnection &conn, const QString &from, const QString &before, bool headers, Pieces *pieces)
{
    if (headers) {
        const RowSet rows = shopRows(conn,
                                     QStringLiteral("select Sal_Date AS D, COUNT(*) AS C, SUM(REL_Sal) AS A, MAX(Sal_No) AS M, "
                                                    "SUM(CASE WHEN Co_Code = x'59' THEN REL_Sal END) AS Y, "
                                                    "SUM(CASE WHEN Co_Code = x'4E' THEN REL_Sal END) AS N, "
                                                    "SUM(CASE WHEN Co_Code = x'55' THEN REL_Sal END) AS U from Pos_Master "
                                                    "where Sal_Date >= :DFROM And Sal_Date < :DBEFORE GROUP by Sal_Date"),
                                     from, before);
        for (int r = 0; r < rows.count(); ++r) {
            Piece &p = (*pieces)[rows.text(r, QStringLiteral("D"))][0];
            p.add(rows.value(r, QStringLiteral("C")).toLongLong(), units(rows.value(r, QStringLiteral("A"))),
                  rows.text(r, QStringLiteral("M")));
            p.y += units(rows.value(r, QStringLiteral("Y")));
            p.n += units(rows.value(r, QStringLiteral("N")));
            p.u += units(rows.value(r, QStringLiteral("U")));
        }
    }
    int index = 1;
    for (const char *table : {"Sal_Master", "SalBK_Master"}) {
        const RowSet rows = shopRows(conn,
                                     QStringLiteral("select Bill_Date AS D, COUNT(*) AS C, SUM(Total_Money) AS A, "
                                                    "MAX(Bill_No) AS M from %1 where Bill_Date >= :DFROM And "
                                                    "Bill_Date < :DBEFORE GROUP by Bill_Date")
                                         .arg(QLatin1String(table)),
                                     from, before);
        for (int r = 0; r < rows.count(); ++r)
            (*pieces)[rows.text(r, QStringLiteral("D"))][size_t(index)].add(
                rows.value(r, QStringLiteral("C")).toLongLong(), units(rows.value(r, QStringLiteral("A"))),
                rows.text(r, QStringLiteral("M")));
        ++index;
    }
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

bool isUrl(const QString &store)
{
    return store.startsWith(QLatin1String("postgresql://")) || store.startsWith(QLatin1String("postgres://"));
}

Store::Store(const QString &path, bool create)
    : m_path(isUrl(path) ? path : QFileInfo(path).absoluteFilePath()),
      m_qtName(QStringLiteral("daystore-") + QUuid::createUuid().toString(QUuid::WithoutBraces)), m_pg(isUrl(path))
{
    QSqlDatabase db;
    if (m_pg) {
        // postgresql://user[:password]@host[:port]/database[?option=value&...]
        const QUrl url(m_path);
        m_shown = url.toDisplayString(QUrl::RemovePassword | QUrl::RemoveQuery);
        const QString database = url.path().mid(1);
        if (!url.isValid() || url.host().isEmpty() || database.isEmpty())
            throw KeluError(QStringLiteral("The day store %1 is no postgresql://user@host/database address").arg(m_shown));
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            throw KeluError(QStringLiteral("Cannot open the day store %1: Qt's PostgreSQL driver (QPSQL) is not installed")
                                .arg(m_shown));
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_qtName);
        db.setHostName(url.host());
        db.setPort(url.port(5432));
        db.setDatabaseName(database);
        db.setUserName(url.userName());
        if (!url.password().isEmpty())
            db.setPassword(url.password()); // else libpq's PGPASSWORD or ~/.pgpass
        // Every wait on the server ends: the connect, a statement, a lock.
        QStringList options{QStringLiteral("connect_timeout=15"),
                            QStringLiteral("options='-c statement_timeout=600000 -c lock_timeout=600000'")};
        // Only libpq's own words (sslmode=require, ...), never anything else.
        static const QRegularExpression option(QStringLiteral("^[a-z_]+=[A-Za-z0-9_./-]*$"));
        for (const QString &o : url.query(QUrl::FullyDecoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
            if (!option.match(o).hasMatch())
                throw KeluError(QStringLiteral("The day store %1: the option \"%2\" cannot be used").arg(m_shown, o.section(QLatin1Char('='), 0, 0)));
            options << o;
        }
        db.setConnectOptions(options.join(QLatin1Char(';')));
    } else {
        m_shown = QDir::toNativeSeparators(m_path);
        if (!create && !QFileInfo::exists(m_path))
            throw KeluError(QStringLiteral("The day store %1 does not exist: run kelu-report --sync first").arg(m_shown));
        if (QFileInfo::exists(m_path) && !QFileInfo(m_path).isFile())
            throw KeluError(QStringLiteral("Cannot open the day store %1: not a file").arg(m_shown));
        if (create && !QDir().mkpath(QFileInfo(m_path).absolutePath()))
            throw KeluError(QStringLiteral("Cannot create the folder of the day store %1").arg(m_shown));
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_qtName);
        db.setDatabaseName(m_path);
        // A reader waits for a day being written; a writer for the other's day.
        db.setConnectOptions(create ? QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000")
                                    : QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000;QSQLITE_OPEN_READONLY"));
    }
    const QString shown = m_shown;
    if (!db.open()) {
        const QString why = sqlError(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
        throw KeluError(QStringLiteral("Cannot open the day store %1: %2").arg(shown, why));
    }
    try {
        // A file that is no store (or a damaged one) says so here.
        QSqlQuery q = run(m_pg ? QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'kelu_shops' AND "
                                                "schemaname = current_schema()")
                               : QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'kelu_shops'"));
        const bool hasTables = q.next() && q.value(0).toInt() > 0;
        int form = 0;
        if (!m_pg) {
            q = run(QStringLiteral("PRAGMA user_version"));
            form = q.next() ? q.value(0).toInt() : 0;
        } else if (hasTables) {
            q = run(QStringLiteral("SELECT COUNT(*) FROM pg_tables WHERE tablename = 'kelu_form' AND schemaname = current_schema()"));
            if (q.next() && q.value(0).toInt() > 0) {
                q = run(QStringLiteral("SELECT MAX(form) FROM kelu_form"));
                form = q.next() ? q.value(0).toInt() : 0;
            }
        }
        q = QSqlQuery();
        if (create) {
            if (!m_pg)
                exec(QStringLiteral("PRAGMA journal_mode=WAL"));
            // An earlier form's tables are replaced by the sync, under its lock.
            m_earlierForm = hasTables && form != StoreForm;
            if (!m_earlierForm)
                createTables();
        } else if (!hasTables) {
            throw KeluError(QStringLiteral("%1 is no day store").arg(shown));
        } else if (form != StoreForm) {
            throw KeluError(QStringLiteral("The day store %1 was made by another version: run kelu-report --sync to fill it again")
                                .arg(shown));
        }
    } catch (...) {
        m_prepared.clear();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_qtName);
        throw;
    }
}

void Store::createTables()
{
    for (const char *sql : Tables) {
        QString text = QLatin1String(sql);
        // Days and codes compare as bytes, as in the shop and in SQLite.
        if (m_pg)
            text.replace(QStringLiteral(" TEXT"), QStringLiteral(" TEXT COLLATE \"C\""));
        exec(text);
    }
    if (m_pg) {
        exec(QStringLiteral("CREATE TABLE IF NOT EXISTS kelu_form (form BIGINT NOT NULL)"));
        exec(QStringLiteral("DELETE FROM kelu_form"));
        exec(QStringLiteral("INSERT INTO kelu_form VALUES (%1)").arg(StoreForm));
    } else {
        exec(QStringLiteral("PRAGMA user_version = %1").arg(StoreForm));
    }
}

void Store::begin()
{
    if (m_pg) {
        if (!QSqlDatabase::database(m_qtName, false).transaction())
            throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(QSqlDatabase::database(m_qtName, false).lastError())));
    } else {
        exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
}

void Store::commit()
{
    if (m_pg) {
        if (!QSqlDatabase::database(m_qtName, false).commit())
            throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(QSqlDatabase::database(m_qtName, false).lastError())));
    } else {
        exec(QStringLiteral("COMMIT"));
    }
}

void Store::rollback()
{
    if (m_pg)
        QSqlDatabase::database(m_qtName, false).rollback();
    else
        QSqlQuery(QSqlDatabase::database(m_qtName, false)).exec(QStringLiteral("ROLLBACK"));
}

Store::~Store()
{
    m_prepared.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_qtName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_qtName);
}

QSqlQuery Store::run(const QString &sql, const QVariantList &binds, QSql::NumericalPrecisionPolicy precision)
{
    QSqlQuery q(QSqlDatabase::database(m_qtName, false));
    // Forward only, Qt reads PostgreSQL's rows one by one, and the next
    // statement loses those of a query still open: there, the whole
    // answer at once (they are sums, a few rows).
    q.setForwardOnly(!m_pg);
    q.setNumericalPrecisionPolicy(precision);
    // Qt prepares on PostgreSQL with PREPARE, which takes no table
    // statements: a statement without values goes as it is.
    if (m_pg && binds.isEmpty()) {
        if (!q.exec(sql))
            throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(q.lastError())));
        return q;
    }
    if (!q.prepare(sql))
        throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(q.lastError())));
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec())
        throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(q.lastError())));
    return q;
}

void Store::exec(const QString &sql, const QVariantList &binds) { run(sql, binds); }

void Store::insert(const QString &sql, const QVariantList &binds)
{
    auto it = m_prepared.find(sql);
    if (it == m_prepared.end()) {
        QSqlQuery q(QSqlDatabase::database(m_qtName, false));
        if (!q.prepare(sql))
            throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(q.lastError())));
        it = m_prepared.emplace(sql, q).first;
    }
    QSqlQuery &q = it->second;
    for (int i = 0; i < binds.size(); ++i)
        q.bindValue(i, binds.at(i));
    if (!q.exec())
        throw KeluError(QStringLiteral("Day store %1: %2").arg(m_shown, sqlError(q.lastError())));
}

namespace {
// "?, ?, ?": the places of n values.
QString places(int n)
{
    QStringList p;
    for (int i = 0; i < n; ++i)
        p << QStringLiteral("?");
    return p.join(QStringLiteral(", "));
}

// A day's takings from the columns y, n, u, a, receipts at `first` on.
PeriodReport::Figures takingsAt(const QSqlQuery &q, int first)
{
    PeriodReport::Figures f;
    f.y = q.value(first).toLongLong();
    f.n = q.value(first + 1).toLongLong();
    f.u = q.value(first + 2).toLongLong();
    f.a = q.value(first + 3).toLongLong();
    f.receipts = q.value(first + 4).toLongLong();
    f.hasHeaders = true;
    return f;
}
} // namespace

ShopState Store::state(const QString &shop) { return states({shop}).value(shop); }

QMap<QString, ShopState> Store::states(const QStringList &shops)
{
    QMap<QString, ShopState> out;
    if (shops.isEmpty())
        return out;
    QVariantList binds;
    for (const QString &shop : shops)
        binds << shop;
    QSqlQuery q = run(QStringLiteral("SELECT shop, stored_through, synced_at, title FROM kelu_shops WHERE shop IN (%1)")
                          .arg(places(int(shops.size()))),
                      binds);
    while (q.next()) {
        ShopState s;
        s.stored = true;
        s.storedThrough = q.value(1).toString();
        s.syncedAt = QDateTime::fromString(q.value(2).toString(), Qt::ISODate);
        s.title = q.value(3).toString();
        out.insert(q.value(0).toString(), s);
    }
    return out;
}

namespace {
// A row's cashier, register and shift, as the shop has them.
struct Grain
{
    QVariant cashier, reg, shift;
};
// Null and empty apart, as the shop's filters tell them apart.
QString field(const QVariant &v) { return v.isNull() ? QStringLiteral("-") : QLatin1Char('=') + v.toString(); }
QString grainKey(const QVariant &c, const QVariant &r, const QVariant &s)
{
    return field(c) + QLatin1Char('\t') + field(r) + QLatin1Char('\t') + field(s);
}

struct TakingsRow
{
    Grain grain;
    qint64 y = 0, n = 0, u = 0, a = 0, receipts = 0, lineReceipts = 0;
};
struct HourRow
{
    Grain grain;
    QVariant hour;
    qint64 receipts = 0, a = 0;
};
struct ItemRow
{
    Grain grain;
    QString kind, day;
    QVariant code, name;
    QString lastAt;
    qint64 qty = 0, sales = 0, cost = 0, nocost = 0, receipts = 0;
};
// A day's rows as they are stored.
struct DayRows
{
    QMap<QString, TakingsRow> takings; // by grain
    QVector<HourRow> hours;
    QHash<QString, ItemRow> items; // by kind, grain, code and name
};

// The digest of a day's rows: any change of what the day's reports show
// changes it.
QString digestOf(const DayRows &day)
{
    if (day.takings.isEmpty())
        return QStringLiteral(""); // bills only: stored as empty, not null
    QStringList rows;
    for (auto it = day.takings.cbegin(); it != day.takings.cend(); ++it)
        rows << QStringList{QStringLiteral("T"), it.key(), QString::number(it->y), QString::number(it->n),
                            QString::number(it->u), QString::number(it->a), QString::number(it->receipts),
                            QString::number(it->lineReceipts)}
                    .join(QLatin1Char('\t'));
    for (const HourRow &h : day.hours)
        rows << QStringList{QStringLiteral("H"), grainKey(h.grain.cashier, h.grain.reg, h.grain.shift), field(h.hour),
                            QString::number(h.receipts), QString::number(h.a)}
                    .join(QLatin1Char('\t'));
    for (auto it = day.items.cbegin(); it != day.items.cend(); ++it)
        rows << QStringList{it.key(), it->lastAt, QString::number(it->qty), QString::number(it->sales),
                            QString::number(it->cost), QString::number(it->nocost), QString::number(it->receipts)}
                    .join(QLatin1Char('\t'));
    rows.sort();
    return QString::fromLatin1(QCryptographicHash::hash(rows.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Days read per statement of sale lines: a month's lines at a time.
constexpr int LineDaysPerRead = 31;
} // namespace

SyncResult Store::sync(const QString &shop, NamedConnection &conn, const SyncOptions &options)
{
    // Two syncs of one store at once: the later waits, then fails clearly.
    // A chain's shops share a PostgreSQL store and sync side by side: there
    // a shop's syncs wait for each other, under a lock of the server's.
    const auto busy = [&] {
        return KeluError(QStringLiteral("Another sync of the day store %1 is running (waited %2 s); try later")
                             .arg(m_shown)
                             .arg(options.lockWaitMs / 1000));
    };
    QLockFile lock(m_path + QStringLiteral(".sync-lock"));
    std::unique_ptr<void, std::function<void(void *)>> serverLock;
    if (m_pg) {
        const QString key = QStringLiteral("kelu-sync:") + shop;
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            QSqlQuery q = run(QStringLiteral("SELECT pg_try_advisory_lock(hashtext(?))"), {key});
            if (q.next() && q.value(0).toBool())
                break;
            if (waited.elapsed() >= options.lockWaitMs)
                throw busy();
            QThread::msleep(200);
        }
        serverLock = {this, [this, key](void *) {
                          try {
                              run(QStringLiteral("SELECT pg_advisory_unlock(hashtext(?))"), {key});
                          } catch (const KeluError &) {
                              // the lock ends with the connection anyway
                          }
                      }};
    } else {
        lock.setStaleLockTime(0);
        if (!lock.tryLock(options.lockWaitMs)) {
            if (lock.error() == QLockFile::LockFailedError)
                throw busy();
            throw KeluError(QStringLiteral("Cannot create the lock file %1.sync-lock (is the folder writable?)").arg(m_shown));
        }
    }

    auto inTransaction = [&](const std::function<void()> &work) {
        begin();
        try {
            work();
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    };
    if (m_earlierForm) {
        // Made by another version: emptied, and filled again below.
        inTransaction([&] {
            for (const char *table : {"kelu_shops", "kelu_days", "kelu_day_takings", "kelu_day_totals", "kelu_day_sales",
                                      "kelu_day_hours", "kelu_day_items", "kelu_month_items", "kelu_names"})
                exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(QLatin1String(table)));
            createTables();
        });
        m_earlierForm = false;
    }

    const QDate today = options.today.isValid() ? options.today : QDate::currentDate();
    const QString before = dayText(today);
    const ShopState was = state(shop);
    // The days to check: every one on a first sync or with verifyAll, else
    // the recent ones and those after the last sync.
    QString from;
    if (was.stored && !options.verifyAll)
        from = std::min(dayText(today.addDays(-options.recheckDays)), was.storedThrough);

    QMap<QString, DayRows> days;
    // The days' headers as stored, from `spanFrom` on; with `headerCheck`
    // the headers' check of each day comes from them (else from the check
    // pass, which holds the same sums).
    Pieces pieces;
    auto readHeaders = [&](const QString &spanFrom, bool headerCheck) {
        const RowSet rows = shopRows(
            conn,
            QStringLiteral("select Sal_Date, Sales_ID, Mch_No, Class_No, SUBSTRING(Sal_Time FROM 1 FOR 3) AS Sal_Hour, "
                           "SUM(CASE WHEN Co_Code = x'59' THEN REL_Sal END) AS Sal_Y, "
                           "SUM(CASE WHEN Co_Code = x'4E' THEN REL_Sal END) AS Sal_N, "
                           "SUM(CASE WHEN Co_Code = x'55' THEN REL_Sal END) AS Sal_U, "
                           "SUM(REL_Sal) AS Sal_A, COUNT(*) AS Sal_Cnt, MAX(Sal_No) AS Sal_Max from Pos_Master "
                           "where Sal_Date >= :DFROM And Sal_Date < :DBEFORE "
                           "GROUP by Sal_Date, Sales_ID, Mch_No, Class_No, SUBSTRING(Sal_Time FROM 1 FOR 3)"),
            spanFrom, before);
        for (int r = 0; r < rows.count(); ++r) {
            const Grain g{rows.value(r, QStringLiteral("Sales_ID")), rows.value(r, QStringLiteral("Mch_No")),
                          rows.value(r, QStringLiteral("Class_No"))};
            const QString day = rows.text(r, QStringLiteral("Sal_Date"));
            const qint64 y = units(rows.value(r, QStringLiteral("Sal_Y")));
            const qint64 n = units(rows.value(r, QStringLiteral("Sal_N")));
            const qint64 u = units(rows.value(r, QStringLiteral("Sal_U")));
            const qint64 a = units(rows.value(r, QStringLiteral("Sal_A")));
            const qint64 receipts = rows.value(r, QStringLiteral("Sal_Cnt")).toLongLong();
            DayRows &d = days[day];
            TakingsRow &t = d.takings[grainKey(g.cashier, g.reg, g.shift)];
            t.grain = g;
            t.y += y;
            t.n += n;
            t.u += u;
            t.a += a;
            t.receipts += receipts;
            d.hours << HourRow{g, rows.value(r, QStringLiteral("Sal_Hour")), receipts, a};
            if (headerCheck) {
                Piece &piece = pieces[day][0];
                piece.add(receipts, a, rows.text(r, QStringLiteral("Sal_Max")));
                piece.y += y;
                piece.n += n;
                piece.u += u;
            }
        }
    };
    // The sale lines of the days read, a month at a time: per header and
    // product (with its categories) on the server, as the products report
    // groups them, then per day and grain here. A header counts once per
    // product and per category it has (their receipts), and once in the
    // grain's headers with lines.
    auto readLines = [&](const std::function<void(const QStringList &chunk)> &onChunk) {
        const QStringList list = days.keys();
        for (int start = 0; start < list.size(); start += LineDaysPerRead) {
            const int end = std::min(int(list.size()), start + LineDaysPerRead);
            // Ordered as grouped (no more work for the server), so a
            // header's rows come together and are added up one header at
            // a time.
            QVariantMap binds;
            const QString sql = shopStatement(
                QStringLiteral(
                    "select M.SAL_DATE AS D, M.SAL_NO AS H, M.SALES_ID AS C, M.MCH_NO AS R, M.CLASS_NO AS S, "
                    "MAX(M.SAL_TIME) AS T, S.PROD_ID AS P, S.TOP_ITEMID AS TI, S.MID_ITEMID AS MI, S.PD_ITEMID AS DI, "
                    "MAX(S.PROD_NAME) AS NAME, CAST(SUM(S.SAL_QTY) AS VARCHAR(24)) AS QTY, "
                    "CAST(SUM(S.AMT) AS VARCHAR(24)) AS SALES, "
                    "CAST(SUM(COALESCE(S.STD_COST, 0) * S.SAL_QTY) AS VARCHAR(24)) AS COST, "
                    "SUM(CASE WHEN S.STD_COST IS NULL THEN 1 ELSE 0 END) AS NOCOST "
                    "from POS_MASTER M JOIN POS_SUB S ON S.SAL_NO = M.SAL_NO || '' AND S.SAL_DATE = M.SAL_DATE || '' "
                    "where M.SAL_DATE >= :DFROM And M.SAL_DATE < :DBEFORE "
                    "GROUP by M.SAL_DATE, M.SAL_NO, M.SALES_ID, M.MCH_NO, M.CLASS_NO, S.PROD_ID, S.TOP_ITEMID, "
                    "S.MID_ITEMID, S.PD_ITEMID "
                    "ORDER by M.SAL_DATE, M.SAL_NO, M.SALES_ID, M.MCH_NO, M.CLASS_NO"),
                list.at(start), end < list.size() ? list.at(end) : before, &binds);
            // In the order of `columns`.
            enum { D, H, C, R, S, T, P, TI, MI, DI, NAME, QTY, SALES, COST, NOCOST, Columns };
            static const QStringList columns{QStringLiteral("D"),    QStringLiteral("H"),     QStringLiteral("C"),
                                             QStringLiteral("R"),    QStringLiteral("S"),     QStringLiteral("T"),
                                             QStringLiteral("P"),    QStringLiteral("TI"),    QStringLiteral("MI"),
                                             QStringLiteral("DI"),   QStringLiteral("NAME"),  QStringLiteral("QTY"),
                                             QStringLiteral("SALES"), QStringLiteral("COST"), QStringLiteral("NOCOST")};
            static const char *const kinds[] = {"P", "T", "M", "D"};
            const int codeOf[] = {P, TI, MI, DI};

            // One header's products and categories (a few), then into its day.
            QVector<ItemRow> header;
            DayRows *day = nullptr;
            QString headerKey, gk, dayText;
            auto flush = [&] {
                if (!day)
                    return;
                day->takings[gk].lineReceipts += 1;
                for (const ItemRow &h : std::as_const(header)) {
                    ItemRow &i = day->items[h.kind + QLatin1Char('\t') + gk + QLatin1Char('\t') + field(h.code)
                                            + QLatin1Char('\t') + field(h.name)];
                    if (i.kind.isEmpty()) {
                        i.grain = h.grain;
                        i.kind = h.kind;
                        i.code = h.code;
                        i.name = h.name;
                    }
                    i.lastAt = std::max(i.lastAt, h.lastAt);
                    i.qty += h.qty;
                    i.sales += h.sales;
                    i.cost += h.cost;
                    i.nocost += h.nocost;
                    i.receipts += 1;
                }
                header.clear();
            };
            // A month of lines goes by as it is read, never held whole.
            conn.stream(sql, binds, true, columns, [&](const StreamRow &row) {
                const QString date = row.value(D).toString();
                const Grain g{row.value(C), row.value(R), row.value(S)};
                const QString key = date + QLatin1Char('\t') + row.value(H).toString() + QLatin1Char('\t')
                                    + grainKey(g.cashier, g.reg, g.shift);
                if (key != headerKey) {
                    flush();
                    headerKey = key;
                    gk = grainKey(g.cashier, g.reg, g.shift);
                    if (date != dayText || !day) {
                        const auto d = days.find(date);
                        day = d == days.end() ? nullptr : &d.value(); // (a day not read: cannot be)
                        dayText = date;
                    }
                }
                if (!day)
                    return true;
                const QString lastAt = date + QLatin1Char(' ') + row.value(T).toString();
                const QVariant name = row.value(NAME);
                const qint64 qty = units(row.value(QTY));
                const qint64 sales = units(row.value(SALES));
                const qint64 cost = units(row.value(COST));
                const qint64 nocost = row.value(NOCOST).toLongLong();
                for (int k = 0; k < 4; ++k) {
                    const QVariant code = row.value(codeOf[k]);
                    const QString kind = QLatin1String(kinds[k]);
                    auto it = std::find_if(header.begin(), header.end(), [&](const ItemRow &i) {
                        return i.kind == kind && i.code.isNull() == code.isNull() && i.code.toString() == code.toString();
                    });
                    if (it == header.end()) {
                        ItemRow i;
                        i.grain = g;
                        i.kind = kind;
                        i.code = code;
                        i.name = QVariant(QMetaType::fromType<QString>());
                        header << i;
                        it = header.end() - 1;
                    }
                    if (k == 0 && !name.isNull() && (it->name.isNull() || name.toString() > it->name.toString()))
                        it->name = name;
                    it->qty += qty;
                    it->sales += sales;
                    it->cost += cost;
                    it->nocost += nocost;
                    it->lastAt = std::max(it->lastAt, lastAt);
                }
                return true;
            });
            flush();
            onChunk(list.mid(start, end - start));
        }
    };
    QString title;
    try {
        title = MonthReport::reportTitle(conn).trimmed();
    } catch (const KeluError &) {
        title = was.title; // a shop without the title table keeps what it had
    }
    // The cashiers' and shifts' names, for reports that do not ask the shop.
    struct Name
    {
        QString who;
        QVariant code, name;
    };
    QVector<Name> names;
    bool namesRead = true;
    for (const auto &[who, sql] :
         {std::pair<const char *, const char *>{"C", "select EMPLOYEE_ID AS Code, EMPLOYEE_NAME AS Name from EMPLOYEE"},
          std::pair<const char *, const char *>{"S", "select WRK_NO AS Code, WRK_NAME AS Name from WRK_ITEM"}}) {
        try {
            const RowSet rows = conn.select(QLatin1String(sql));
            for (int r = 0; r < rows.count(); ++r)
                names << Name{QLatin1String(who), rows.value(r, QStringLiteral("Code")), rows.value(r, QStringLiteral("Name"))};
        } catch (const KeluError &e) {
            if (e.kind() == KeluError::Kind::Unreachable || e.kind() == KeluError::Kind::Cancelled)
                throw;
            namesRead = false; // a shop without the table: its names stay as they were
        }
    }

    // Each day's check as the shop has it now.
    QMap<QString, QString> live;
    // Days written whole, DaysPerCommit to a transaction, with their months.
    SyncResult result;
    auto writeDays = [&](const QStringList &work, const QMap<QString, QString> &digests) {
        for (int start = 0; start < work.size(); start += DaysPerCommit) {
            inTransaction([&] {
                QSet<QString> months;
                for (int i = start; i < std::min(int(work.size()), start + DaysPerCommit); ++i) {
                    const QString &day = work.at(i);
                    months.insert(day.left(7));
                    for (const char *table : DayTables)
                        insert(QStringLiteral("DELETE FROM %1 WHERE shop = ? AND %2day = ?")
                                   .arg(QLatin1String(table), QLatin1String(table) == QLatin1String("kelu_day_items") ? ItemKinds : ""),
                               {shop, day});
                    if (!live.contains(day)) {
                        insert(QStringLiteral("DELETE FROM kelu_days WHERE shop = ? AND day = ?"), {shop, day});
                        ++result.removed;
                        continue;
                    }
                    const DayRows rows = days.value(day);
                    TakingsRow total;
                    for (const TakingsRow &t : rows.takings) {
                        insert(QStringLiteral("INSERT INTO kelu_day_takings VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                               {shop, day, t.grain.cashier, t.grain.reg, t.grain.shift, t.y, t.n, t.u, t.a, t.receipts,
                                t.lineReceipts});
                        total.y += t.y;
                        total.n += t.n;
                        total.u += t.u;
                        total.a += t.a;
                        total.receipts += t.receipts;
                    }
                    if (!rows.takings.isEmpty())
                        insert(QStringLiteral("INSERT INTO kelu_day_totals VALUES (?, ?, ?, ?, ?, ?, ?)"),
                               {shop, day, total.y, total.n, total.u, total.a, total.receipts});
                    for (const HourRow &h : rows.hours)
                        insert(QStringLiteral("INSERT INTO kelu_day_hours VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                               {shop, day, h.grain.cashier, h.grain.reg, h.grain.shift, h.hour, h.receipts, h.a});
                    for (const ItemRow &it : rows.items)
                        insert(QStringLiteral("INSERT INTO kelu_day_items VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                               {shop, it.kind, day, it.grain.cashier, it.grain.reg, it.grain.shift, it.code, it.name, it.lastAt,
                                it.qty, it.sales, it.cost, it.nocost, it.receipts});
                    const std::array<Piece, 3> &piece = pieces.value(day);
                    if (piece[1].seen || piece[2].seen)
                        insert(QStringLiteral("INSERT INTO kelu_day_sales VALUES (?, ?, ?, ?)"),
                               {shop, day, piece[1].units, piece[2].units});
                    insert(QStringLiteral("INSERT INTO kelu_days VALUES (?, ?, ?, ?) ON CONFLICT (shop, day) DO UPDATE SET "
                                          "signature = excluded.signature, digest = excluded.digest"),
                           {shop, day, live.value(day), digests.value(day, QStringLiteral(""))});
                    ++result.summed;
                }
                // The months of these days, added up again with them.
                for (const QString &month : std::as_const(months)) {
                    QVariantList binds{shop, month};
                    QString days = QStringLiteral("day = ?");
                    binds << month;
                    if (month.size() == 7) {
                        // Every day text that starts with the month, by its range.
                        QString next = month;
                        next[6] = QChar(next.at(6).unicode() + 1);
                        days = QStringLiteral("day >= ? AND day < ?");
                        binds << next;
                    }
                    insert(QStringLiteral("DELETE FROM kelu_month_items WHERE shop = ? AND month = ?"), {shop, month});
                    insert(QStringLiteral("INSERT INTO kelu_month_items SELECT shop, kind, ?, code, name, MAX(last_at), SUM(qty), "
                                          "SUM(sales), SUM(cost), SUM(nocost), SUM(receipts) FROM kelu_day_items "
                                          "WHERE shop = ? AND %1%2 GROUP BY shop, kind, code, name").arg(QLatin1String(ItemKinds), days),
                           QVariantList{month, shop} + binds.mid(2));
                }
            });
        }
    };
    // Every day's figures (a first sync, or a check of every day), or the
    // cheap checks of the recent days and then the figures of those that
    // changed. The cheap check reads headers, bills and returns; a change
    // to sale lines alone (a renamed product) shows in the digest, which
    // only a check of every day compares.
    const bool everyDay = !was.stored || options.verifyAll;
    checkPieces(conn, from, before, !everyDay, &pieces);
    if (everyDay)
        readHeaders(from, true);
    for (auto it = pieces.cbegin(); it != pieces.cend(); ++it)
        live.insert(it.key(), checkText(it.value()));
    QMap<QString, QPair<QString, QString>> stored;
    {
        QSqlQuery q = run(QStringLiteral("SELECT day, signature, digest FROM kelu_days WHERE shop = ? AND day >= ? AND day < ?"),
                          {shop, from, before});
        while (q.next())
            stored.insert(q.value(0).toString(), qMakePair(q.value(1).toString(), q.value(2).toString()));
    }
    result.checked = int(live.size());
    // The days to sum: every day, kept when its check and digest are as
    // stored; or those whose check changed, and then their later days' rows
    // are read too.
    QSet<QString> candidates;
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        const auto kept = stored.constFind(it.key());
        if (everyDay || kept == stored.cend() || kept->first != it.value())
            candidates.insert(it.key());
    }
    QStringList gone;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!live.contains(it.key()))
            gone << it.key();
    }
    if (!everyDay && !candidates.isEmpty())
        readHeaders(*std::min_element(candidates.cbegin(), candidates.cend()), false);
    // Each month of lines is summed, compared, written and let go before the
    // next is read: a sync holds a month of rows, whatever its period.
    QSet<QString> settled;
    auto settle = [&](const QStringList &chunk) {
        QStringList work;
        QMap<QString, QString> digests;
        for (const QString &day : chunk) {
            if (!candidates.contains(day) || settled.contains(day))
                continue;
            settled.insert(day);
            const QString digest = digestOf(days.value(day));
            const auto kept = stored.constFind(day);
            if (kept != stored.cend() && kept->first == live.value(day) && kept->second == digest)
                continue;
            digests.insert(day, digest);
            work << day;
        }
        writeDays(work, digests);
        for (const QString &day : chunk)
            days.remove(day);
    };
    if (!candidates.isEmpty())
        readLines(settle);
    // Days with bills or returns and no headers have no lines to read.
    QStringList rest;
    for (const QString &day : std::as_const(candidates)) {
        if (!settled.contains(day))
            rest << day;
    }
    std::sort(rest.begin(), rest.end());
    settle(rest);
    writeDays(gone, {});
    result.storedThrough = dayText(today.addDays(-1));
    inTransaction([&] {
        if (namesRead) {
            exec(QStringLiteral("DELETE FROM kelu_names WHERE shop = ?"), {shop});
            for (const Name &n : std::as_const(names))
                insert(QStringLiteral("INSERT INTO kelu_names VALUES (?, ?, ?, ?)"), {shop, n.who, n.code, n.name});
        }
        exec(QStringLiteral("INSERT INTO kelu_shops VALUES (?, ?, ?, ?) ON CONFLICT (shop) DO UPDATE SET "
                            "stored_through = excluded.stored_through, synced_at = excluded.synced_at, "
                            "title = excluded.title"),
             {shop, result.storedThrough, QDateTime::currentDateTimeUtc().toString(Qt::ISODate), title});
    });
    return result;
}

namespace {
// The filters on the stored rows, as the shop compares them: trailing
// blanks do not count.
QString filterSql(const MonthSearch::Filters &filters, QVariantList *binds)
{
    QString sql;
    const std::pair<const char *, const QString *> columns[] = {
        {"cashier", &filters.cashier}, {"reg", &filters.reg}, {"shift", &filters.shift}};
    for (const auto &[column, value] : columns) {
        if (value->isEmpty())
            continue;
        sql += QStringLiteral(" AND rtrim(%1, ' ') = ?").arg(QLatin1String(column));
        QString v = *value;
        while (v.endsWith(QLatin1Char(' ')))
            v.chop(1);
        *binds << v;
    }
    return sql;
}

// The shop's stored rows of the period (as the shop's statements bound it:
// whole months by their month text, a part of a month by its days) up to
// `through`, filtered.
QString periodSql(const QString &shop, const PeriodReport::Range &range, const MonthSearch::Filters &filters,
                  const QString &through, QVariantList *binds)
{
    QString sql = QStringLiteral(" WHERE shop = ?");
    *binds << shop;
    if (range.first.day() == 1 && range.last.day() == range.last.daysInMonth()) {
        const PeriodReport::ReadBounds b = PeriodReport::readBounds(range, 0);
        sql += QStringLiteral(" AND day >= ? AND day < ?");
        *binds << b.rangeFrom << b.before;
    } else {
        sql += QStringLiteral(" AND day >= ? AND day <= ?");
        *binds << dayText(range.first) << dayText(range.last);
    }
    if (!through.isEmpty()) {
        sql += QStringLiteral(" AND day <= ?");
        *binds << through;
    }
    return sql + filterSql(filters, binds);
}
} // namespace

SalesAnalysis::Figures Store::readAnalysis(const QString &shop, const PeriodReport::Range &range,
                                           const MonthSearch::Filters &filters, const SalesAnalysis::Query &query,
                                           const QString &through)
{
    using namespace SalesAnalysis;
    Figures f;
    QVariantList binds;
    switch (query.kind) {
    case Kind::Products:
    case Kind::Categories: {
        const char *kind = "P";
        if (query.kind == Kind::Categories)
            kind = query.level == Level::Top ? "T" : query.level == Level::Mid ? "M" : "D";
        const QString sums = QStringLiteral("SELECT code, name, SUM(receipts), SUM(qty), SUM(sales), SUM(cost), SUM(nocost), "
                                            "MAX(last_at) FROM ");
        QString sql;
        const bool wholeMonths = range.first.day() == 1 && range.last.day() == range.last.daysInMonth();
        if (wholeMonths && filters.cashier.isEmpty() && filters.reg.isEmpty() && filters.shift.isEmpty()) {
            // The months stored whole (before the month of `through`) from
            // their sums, the days after from the days.
            const PeriodReport::ReadBounds b = PeriodReport::readBounds(range, 0);
            QString cut = b.before;
            if (!through.isEmpty())
                cut = std::min(b.before, std::max(b.rangeFrom, through.left(7)));
            const QString columns = QStringLiteral("code, name, receipts, qty, sales, cost, nocost, last_at");
            sql = sums + QStringLiteral("(SELECT %1 FROM kelu_month_items WHERE shop = ? AND kind = ? AND month >= ? AND "
                                        "month < ? UNION ALL SELECT %1 FROM kelu_day_items WHERE shop = ? AND kind = ? AND "
                                        "day >= ? AND day < ?")
                             .arg(columns);
            binds = {shop, QLatin1String(kind), b.rangeFrom, cut, shop, QLatin1String(kind), cut, b.before};
            if (!through.isEmpty()) {
                sql += QStringLiteral(" AND day <= ?");
                binds << through;
            }
            sql += QStringLiteral(") AS stored GROUP BY code, name");
        } else {
            binds << QLatin1String(kind);
            sql = sums + QStringLiteral("kelu_day_items")
                  + periodSql(shop, range, filters, through, &binds).replace(QStringLiteral(" WHERE "),
                                                                             QStringLiteral(" WHERE kind = ? AND "))
                  + QStringLiteral(" GROUP BY code, name");
        }
        QSqlQuery q = run(sql, binds);
        while (q.next()) {
            Item i;
            i.name = q.value(1).toString();
            i.nameAt = q.value(7).toString();
            i.receipts = q.value(2).toLongLong();
            i.qty = q.value(3).toLongLong();
            i.sales = q.value(4).toLongLong();
            i.cost = q.value(5).toLongLong();
            addItem(f, q.value(0).toString(), i, q.value(6).toLongLong());
        }
        binds.clear();
        q = run(QStringLiteral("SELECT SUM(line_receipts) FROM kelu_day_takings") + periodSql(shop, range, filters, through, &binds),
                binds);
        f.itemReceipts = q.next() ? q.value(0).toLongLong() : 0;
        break;
    }
    case Kind::Hours: {
        QSqlQuery q = run(QStringLiteral("SELECT day, hour, SUM(receipts), SUM(a) FROM kelu_day_hours")
                              + periodSql(shop, range, filters, through, &binds) + QStringLiteral(" GROUP BY day, hour"),
                          binds);
        while (q.next())
            addHour(f, q.value(0).toString(), q.value(1).toString(), Takings{q.value(2).toLongLong(), q.value(3).toLongLong()});
        break;
    }
    case Kind::People: {
        const char *column = query.who == Who::Cashier ? "cashier" : query.who == Who::Register ? "reg" : "shift";
        QHash<QString, QString> known;
        if (query.who != Who::Register) {
            QSqlQuery q = run(QStringLiteral("SELECT code, name FROM kelu_names WHERE shop = ? AND who = ?"),
                              {shop, query.who == Who::Cashier ? QStringLiteral("C") : QStringLiteral("S")});
            while (q.next())
                known.insert(q.value(0).toString(), q.value(1).toString());
        }
        QSqlQuery q = run(QStringLiteral("SELECT %1, day, SUM(receipts), SUM(a) FROM kelu_day_takings").arg(QLatin1String(column))
                              + periodSql(shop, range, filters, through, &binds)
                              + QStringLiteral(" GROUP BY %1, day").arg(QLatin1String(column)),
                          binds);
        while (q.next()) {
            const QString code = q.value(0).toString();
            addPerson(f, code, known.value(code), q.value(1).toString(),
                      Takings{q.value(2).toLongLong(), q.value(3).toLongLong()});
        }
        break;
    }
    }
    return f;
}

PeriodReport::Days Store::read(const QString &shop, const PeriodReport::Range &range,
                               const MonthSearch::Filters &filters, bool sales, int historyDays, const QString &through)
{
    return readMany({shop}, range, filters, sales, historyDays, through).value(shop);
}

QMap<QString, PeriodReport::Days> Store::readMany(const QStringList &shops, const PeriodReport::Range &range,
                                                  const MonthSearch::Filters &filters, bool sales, int historyDays,
                                                  const QString &through)
{
    QMap<QString, PeriodReport::Days> out;
    if (shops.isEmpty())
        return out;
    const PeriodReport::ReadBounds b = PeriodReport::readBounds(range, historyDays);
    const QString inShops = QStringLiteral("shop IN (%1)").arg(places(int(shops.size())));
    QVariantList shopBinds;
    for (const QString &shop : shops)
        shopBinds << shop;
    // Without filters, a row a day as stored: nothing to add up.
    const bool whole = filters.cashier.isEmpty() && filters.reg.isEmpty() && filters.shift.isEmpty();
    QString sql = whole ? QStringLiteral("SELECT shop, day, y, n, u, a, receipts FROM kelu_day_totals "
                                         "WHERE %1 AND day >= ? AND day < ?").arg(inShops)
                        : QStringLiteral("SELECT shop, day, SUM(y), SUM(n), SUM(u), SUM(a), SUM(receipts) FROM "
                                         "kelu_day_takings WHERE %1 AND day >= ? AND day < ?").arg(inShops);
    QVariantList binds = shopBinds;
    binds << b.from << b.before;
    if (!through.isEmpty()) {
        sql += QStringLiteral(" AND day <= ?");
        binds << through;
    }
    sql += filterSql(filters, &binds);
    sql += whole ? QStringLiteral(" ORDER BY shop, day") : QStringLiteral(" GROUP BY shop, day ORDER BY shop, day");
    // The stored columns are whole numbers that fit: read as such. Sums
    // (PostgreSQL's are numeric) stay exact text.
    QSqlQuery q = run(sql, binds, whole ? QSql::LowPrecisionInt64 : QSql::HighPrecision);
    // The rows come shop by shop.
    QString shop;
    PeriodReport::Days *days = nullptr;
    while (q.next()) {
        const PeriodReport::Figures f = takingsAt(q, 2);
        const QString rowShop = q.value(0).toString();
        if (!days || rowShop != shop) {
            shop = rowShop;
            days = &out[shop];
        }
        PeriodReport::addDay(*days, b.rangeFrom, q.value(1).toString(), f);
    }
    if (sales) {
        QString s = QStringLiteral("SELECT shop, day, bills, returns FROM kelu_day_sales WHERE %1 AND day >= ? AND day < ?")
                        .arg(inShops);
        QVariantList v = shopBinds;
        v << b.rangeFrom << b.before;
        if (!through.isEmpty()) {
            s += QStringLiteral(" AND day <= ?");
            v << through;
        }
        q = run(s, v);
        while (q.next())
            PeriodReport::addSalesAmount(out[q.value(0).toString()], q.value(1).toString(),
                                         q.value(2).toLongLong() - q.value(3).toLongLong());
    }
    return out;
}

PeriodReport::Days Store::readSum(const QStringList &shops, const PeriodReport::Range &range, bool sales,
                                  int historyDays)
{
    PeriodReport::Days out;
    if (shops.isEmpty())
        return out;
    const PeriodReport::ReadBounds b = PeriodReport::readBounds(range, historyDays);
    const QString inShops = places(int(shops.size()));
    QVariantList binds;
    for (const QString &shop : shops)
        binds << shop;
    const QVariantList shopBinds = binds;
    binds << b.from << b.before;
    // shops: how many shops have the day, each of which would count a date
    // that is no grid day once.
    QSqlQuery q = run(QStringLiteral("SELECT day, SUM(y), SUM(n), SUM(u), SUM(a), SUM(receipts), COUNT(*) FROM "
                                     "kelu_day_totals WHERE shop IN (%1) AND day >= ? AND day < ? GROUP BY day ORDER BY day")
                          .arg(inShops),
                      binds);
    while (q.next()) {
        const QString day = q.value(0).toString();
        PeriodReport::addDay(out, b.rangeFrom, day, takingsAt(q, 1));
        if (day >= b.rangeFrom && Calendar::dayLine(day) == 0)
            out.strayDates += q.value(6).toInt() - 1;
    }
    if (sales) {
        // A shop's bills and returns count on a day it has takings.
        QVariantList v = shopBinds;
        v << b.rangeFrom << b.before;
        q = run(QStringLiteral("SELECT s.day, SUM(s.bills), SUM(s.returns) FROM kelu_day_sales s JOIN kelu_day_totals t "
                               "ON t.shop = s.shop AND t.day = s.day WHERE s.shop IN (%1) AND s.day >= ? AND s.day < ? "
                               "GROUP BY s.day")
                    .arg(inShops),
                v);
        while (q.next())
            PeriodReport::addSalesAmount(out, q.value(0).toString(), q.value(1).toLongLong() - q.value(2).toLongLong());
    }
    return out;
}

bool Batch::serves(const PeriodReport::Range &r, const MonthSearch::Filters &f, bool s, int h) const
{
    return r.first == range.first && r.last == range.last && f.cashier == filters.cashier && f.reg == filters.reg
           && f.shift == filters.shift && s == sales && h == historyDays;
}

bool Batch::covers(const QString &shop) const
{
    const auto it = states.constFind(shop);
    return error.isEmpty() && it != states.cend() && it->stored
           && PeriodReport::readBounds(range, historyDays).before <= it->storedThrough;
}

std::optional<Batch> readBatch(Source source, const QString &storePath, const QStringList &shops,
                               const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales,
                               int historyDays, bool sumShops)
{
    if (source == Source::Live || storePath.isEmpty()
        || (source == Source::Auto && !isUrl(storePath) && !QFileInfo::exists(storePath)))
        return std::nullopt;
    Batch batch;
    batch.range = range;
    batch.filters = filters;
    batch.sales = sales;
    batch.historyDays = historyDays;
    try {
        Store store(storePath, false);
        batch.shown = store.shown();
        batch.states = store.states(shops);
        // The store alone, or every shop's asked days stored (none is then
        // connected, so none drops out or stands in), without filters: the
        // shops added up by the store.
        const bool whole = filters.cashier.isEmpty() && filters.reg.isEmpty() && filters.shift.isEmpty();
        const bool allHeld = source == Source::Auto
                             && std::all_of(shops.cbegin(), shops.cend(), [&](const QString &shop) { return batch.covers(shop); });
        if (sumShops && (source == Source::Store || allHeld) && whole) {
            batch.summed = store.readSum(batch.states.keys(), range, sales, historyDays);
            return batch;
        }
        // Auto takes each shop's days up to its last sync; shops synced the
        // same night share one statement.
        QMap<QString, QStringList> byThrough;
        for (auto it = batch.states.cbegin(); it != batch.states.cend(); ++it)
            byThrough[source == Source::Store ? QString() : it->storedThrough] << it.key();
        for (auto it = byThrough.cbegin(); it != byThrough.cend(); ++it) {
            const QMap<QString, PeriodReport::Days> days =
                store.readMany(it.value(), range, filters, sales, historyDays, it.key());
            for (auto d = days.cbegin(); d != days.cend(); ++d)
                batch.days.insert(d.key(), d.value());
        }
    } catch (const KeluError &e) {
        batch.error = e.text();
    }
    return batch;
}

void readSplit(Source source, const QString &storePath, const QString &shop, bool canReadShop, const QString &before,
               const std::function<void(Store *store, const QString &through)> &fromStore,
               const std::function<void(const QString &after)> &fromShop, Provenance *provenance, const Batch *batch)
{
    auto live = [&](const QString &after) {
        if (!canReadShop)
            throw KeluError(after.isEmpty() ? QStringLiteral("shop %1: no connection to read it live").arg(shop)
                                            : QStringLiteral("shop %1: no connection to read the days after %2").arg(shop, after));
        if (provenance)
            provenance->readLive = true;
        fromShop(after);
    };
    // No store, or none yet: nothing was ever synced there.
    if (source == Source::Live || storePath.isEmpty()
        || (source == Source::Auto && !isUrl(storePath) && !QFileInfo::exists(storePath)))
        return live(QString());
    ShopState state;
    try {
        // A batch read for many shops at once, else the store for this one.
        std::unique_ptr<Store> store;
        if (batch) {
            if (!batch->error.isEmpty())
                throw KeluError(batch->error);
            state = batch->states.value(shop);
        } else {
            store = std::make_unique<Store>(storePath, false);
            state = store->state(shop);
        }
        if (!state.stored) {
            if (source == Source::Store)
                throw KeluError(QStringLiteral("shop %1 has no stored days in %2: run kelu-report --sync --connection %1")
                                    .arg(shop, store ? store->shown() : batch->shown));
            return live(QString());
        }
        fromStore(store.get(), source == Source::Store ? QString() : state.storedThrough);
    } catch (const KeluError &e) {
        if (source == Source::Store)
            throw;
        // A damaged, locked or unreadable store: the shop tells it all.
        if (provenance)
            provenance->note = QStringLiteral("Note: shop %1 is read live: %2").arg(shop, e.text());
        return live(QString());
    }
    if (provenance) {
        provenance->fromStore = true;
        provenance->state = state;
    }
    // The store alone, or every day asked for a closed, stored one: the
    // shop is not asked.
    if (source == Source::Store || before <= state.storedThrough)
        return;
    live(state.storedThrough);
}

PeriodReport::Days readDays(Source source, const QString &storePath, const QString &shop, NamedConnection *connection,
                            const PeriodReport::Range &range, const MonthSearch::Filters &filters, bool sales,
                            int historyDays, Provenance *provenance, const Batch *batch)
{
    if (batch && !batch->serves(range, filters, sales, historyDays))
        batch = nullptr;
    QVector<PeriodReport::Days> parts;
    readSplit(
        source, storePath, shop, connection != nullptr, PeriodReport::readBounds(range, historyDays).before,
        [&](Store *store, const QString &through) {
            parts << (store ? store->read(shop, range, filters, sales, historyDays, through) : batch->days.value(shop));
        },
        [&](const QString &after) {
            parts << PeriodReport::read(*connection, range, filters, sales, historyDays, after);
        },
        provenance, batch);
    return parts.size() == 1 ? parts.first() : PeriodReport::sum(parts);
}

void Sources::add(const QString &shop, const Provenance &from, bool standIn)
{
    if (!from.fromStore)
        return;
    stored.insert(shop, from.state);
    if (standIn)
        storeOnly << shop;
    else if (!from.readLive)
        notAsked << shop; // every day of the period was a stored one
}

QStringList Sources::headingLines(const QStringList &shops, const QMap<QString, QString> &titles) const
{
    QStringList lines;
    for (const QString &shop : shops) {
        const auto it = stored.constFind(shop);
        if (it == stored.cend())
            continue;
        const bool only = storeOnly.contains(shop) || notAsked.contains(shop);
        lines << (only ? QStringLiteral("%1: 資料截至 %2（日結資料）") : QStringLiteral("%1: 資料截至 %2 取自日結資料，之後即時讀取"))
                     .arg(titles.value(shop, it->title.isEmpty() ? shop : it->title), it->storedThrough);
    }
    return lines;
}

QJsonArray Sources::json(const QStringList &shops) const
{
    QJsonArray out;
    if (stored.isEmpty())
        return out;
    for (const QString &shop : shops) {
        QJsonObject o{{QStringLiteral("shop"), shop}};
        const auto it = stored.constFind(shop);
        if (it == stored.cend()) {
            o.insert(QStringLiteral("source"), QStringLiteral("live"));
        } else {
            const bool only = storeOnly.contains(shop) || notAsked.contains(shop);
            o.insert(QStringLiteral("source"), only ? QStringLiteral("store") : QStringLiteral("store+live"));
            o.insert(QStringLiteral("stored_through"), it->storedThrough);
            o.insert(QStringLiteral("synced_at"), it->syncedAt.toString(Qt::ISODate));
        }
        out.append(o);
    }
    return out;
}

QString Sources::standInNote(const QString &shop, const ShopState &state)
{
    return QStringLiteral("「%1」現在連不上：顯示 %2 以前的日結資料").arg(state.title.isEmpty() ? shop : state.title, state.storedThrough);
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
    if (isUrl(setting.trimmed()))
        return setting.trimmed();
    return QDir(base).absoluteFilePath(setting.trimmed());
}

} // namespace DayStore
