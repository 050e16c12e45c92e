#include "daystore.h"

#include "keluerror.h"
#include "monthreport.h"
#include "monthsearch.h"
#include "namedconnection.h"
#include "rowset.h"

#include <QCryptographicHash>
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
#include <array>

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
    "digest TEXT NOT NULL, PRIMARY KEY (shop, day))",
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

// A day's signature has two parts. The check, read cheaply every night
// for the recent days: per table of the shop (headers, bills, returns) the
// count, the sum and the highest number, and the headers' sums per class.
// The digest, of the day's rows as summed per cashier, register and shift:
// it also sees takings moved between them; a check of every day
// (verifyAll) compares it too.
struct Piece
{
    qint64 count = 0, units = 0, y = 0, n = 0, u = 0;
    QString highest;
    QStringList rows; // the headers' summed rows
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

QString digestText(std::array<Piece, 3> &day)
{
    QStringList &rows = day[0].rows;
    if (rows.isEmpty())
        return QStringLiteral(""); // bills only: stored as empty, not null
    rows.sort();
    return QString::fromLatin1(QCryptographicHash::hash(rows.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha1).toHex());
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

QSqlQuery Store::run(const QString &sql, const QVariantList &binds)
{
    QSqlQuery q(QSqlDatabase::database(m_qtName, false));
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
    for (const QVariant &b : binds)
        q.addBindValue(b);
    if (!q.exec())
        throw KeluError(QStringLiteral("Day store %1: %2").arg(QDir::toNativeSeparators(m_path), sqlError(q.lastError())));
    return q;
}

void Store::exec(const QString &sql, const QVariantList &binds) { run(sql, binds); }

ShopState Store::state(const QString &shop)
{
    QSqlQuery q = run(QStringLiteral("SELECT stored_through, synced_at, title FROM kelu_shops WHERE shop = ?"), {shop});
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

    struct Takings
    {
        QVariant cashier, reg, shift;
        qint64 y = 0, n = 0, u = 0, a = 0, receipts = 0;
    };
    QMap<QString, QVector<Takings>> takings;
    // The days' figures as stored, from `spanFrom` on; with `headerCheck`
    // the headers' check of each day comes from them (else from the check
    // pass, which holds the same sums).
    Pieces pieces;
    auto readDays = [&](const QString &spanFrom, bool headerCheck) {
        const RowSet rows = shopRows(
            conn,
            QStringLiteral("select Sal_Date, Sales_ID, Mch_No, Class_No, "
                           "SUM(CASE WHEN Co_Code = x'59' THEN REL_Sal END) AS Sal_Y, "
                           "SUM(CASE WHEN Co_Code = x'4E' THEN REL_Sal END) AS Sal_N, "
                           "SUM(CASE WHEN Co_Code = x'55' THEN REL_Sal END) AS Sal_U, "
                           "SUM(REL_Sal) AS Sal_A, COUNT(*) AS Sal_Cnt, MAX(Sal_No) AS Sal_Max from Pos_Master "
                           "where Sal_Date >= :DFROM And Sal_Date < :DBEFORE "
                           "GROUP by Sal_Date, Sales_ID, Mch_No, Class_No"),
            spanFrom, before);
        // Null and empty apart, as the shop's filters tell them apart.
        auto field = [](const QVariant &v) { return v.isNull() ? QStringLiteral("-") : QLatin1Char('=') + v.toString(); };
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
            const QString day = rows.text(r, QStringLiteral("Sal_Date"));
            takings[day] << t;
            Piece &piece = pieces[day][0];
            if (headerCheck) {
                piece.add(t.receipts, t.a, rows.text(r, QStringLiteral("Sal_Max")));
                piece.y += t.y;
                piece.n += t.n;
                piece.u += t.u;
            }
            piece.rows << QStringList{field(t.cashier), field(t.reg), field(t.shift), QString::number(t.y),
                                      QString::number(t.n), QString::number(t.u), QString::number(t.a),
                                      QString::number(t.receipts)}
                              .join(QLatin1Char('\t'));
        }
    };
    // Every day's figures (a first sync, or a check of every day), or the
    // cheap checks of the recent days and then the figures of those that
    // changed.
    const bool everyDay = !was.stored || options.verifyAll;
    checkPieces(conn, from, before, !everyDay, &pieces);
    if (everyDay)
        readDays(from, true);
    QMap<QString, QString> live;
    for (auto it = pieces.cbegin(); it != pieces.cend(); ++it)
        live.insert(it.key(), checkText(it.value()));
    QMap<QString, QPair<QString, QString>> stored;
    {
        QSqlQuery q = run(QStringLiteral("SELECT day, signature, digest FROM kelu_days WHERE shop = ? AND day >= ? AND day < ?"),
                          {shop, from, before});
        while (q.next())
            stored.insert(q.value(0).toString(), qMakePair(q.value(1).toString(), q.value(2).toString()));
    }
    SyncResult result;
    result.checked = int(live.size());
    QStringList changed;
    QMap<QString, QString> digests;
    for (auto it = live.cbegin(); it != live.cend(); ++it) {
        const auto kept = stored.constFind(it.key());
        if (everyDay)
            digests.insert(it.key(), digestText(pieces[it.key()]));
        if (kept == stored.cend() || kept->first != it.value() || (everyDay && kept->second != digests.value(it.key())))
            changed << it.key();
    }
    QStringList gone;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!live.contains(it.key()))
            gone << it.key();
    }
    if (!everyDay && !changed.isEmpty()) {
        readDays(changed.first(), false);
        for (const QString &day : std::as_const(changed))
            digests.insert(day, digestText(pieces[day]));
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
                const std::array<Piece, 3> &piece = pieces.value(day);
                if (piece[1].seen || piece[2].seen)
                    exec(QStringLiteral("INSERT INTO kelu_day_sales VALUES (?, ?, ?, ?)"),
                         {shop, day, piece[1].units, piece[2].units});
                exec(QStringLiteral("INSERT INTO kelu_days VALUES (?, ?, ?, ?) ON CONFLICT (shop, day) DO UPDATE SET "
                                    "signature = excluded.signature, digest = excluded.digest"),
                     {shop, day, live.value(day), digests.value(day, QStringLiteral(""))});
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
    PeriodReport::Days out;
    QSqlQuery q = run(sql, binds);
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
        q = run(s, v);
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
        if (provenance)
            provenance->readLive = true;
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
    if (provenance)
        provenance->readLive = true;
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
