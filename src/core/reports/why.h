#pragma once

#include "periodreport.h"
#include "reportpipeline.h"
#include "reporttable.h"
#include "salesanalysis.h"

#include <QDate>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

// Why a period's takings differ from an earlier period's:
// - customers and basket: Δ takings = receipts effect + ticket effect, where
//   receipts effect = (receipts now - before) x average ticket before, and
//   ticket effect = receipts now x (average ticket now - before). The
//   receipts effect is rounded to the cent; the ticket effect is the rest of
//   Δ, so the two add up to Δ exactly (the rounding cent is the ticket's);
// - calendar: for each weekday, (its days now - before) x the earlier
//   period's average takings on that weekday; beside the two, not added;
// - movers: per product, category, hour and cashier (registers and shifts
//   on request) the change between the periods; the rows of a dimension add
//   up to its total change (products and categories: the lines' sales).
// Takings, receipts and the average ticket are those of --kpi (the subtotal
// without sales bills, sale headers). Amounts are NumberFormat units.
namespace Why {

struct Mover
{
    QString code; // hours: "18", "" for headers without a readable time
    QString name;
    qint64 now = 0, before = 0;
    qint64 change() const { return now - before; }
};

struct Dimension
{
    QString key;  // products, categories, hours, cashiers, registers, shifts
    QVector<Mover> rows; // every row of either period, by code
    qint64 totalChange = 0;
    QVector<Mover> rose, fell; // the three that rose most, that fell most
};

struct WeekdayDays
{
    int weekday = 1; // 1 = Monday
    int now = 0, before = 0;
};

struct Result
{
    PeriodReport::Range now, before;
    bool hasData = false;
    QString noData; // why there is no why, in Chinese
    qint64 takingsNow = 0, takingsBefore = 0, change = 0;
    qint64 receiptsNow = 0, receiptsBefore = 0;
    qint64 avgTicketNow = 0, avgTicketBefore = 0; // to the cent, as --kpi shows them
    qint64 receiptsEffect = 0, ticketEffect = 0, calendarEffect = 0;
    QVector<WeekdayDays> weekdays;       // the weekdays whose number of days differs
    QStringList withoutDataNow, withoutDataBefore; // days (up to today) without a sale header
    QVector<Dimension> movers;
    QString sentence;
    QStringList shops, missingShops, notes;
};

// The figures from the two periods' days and analyses (`analyses`: for each
// dimension key, the figures now and before).
struct Periods
{
    PeriodReport::Range now, before;
    PeriodReport::Days daysNow, daysBefore;
    QDate today; // days after it are not yet part of a period
    struct Analysis
    {
        QString key;
        SalesAnalysis::Kind kind = SalesAnalysis::Kind::Products;
        SalesAnalysis::Figures now, before;
    };
    QVector<Analysis> analyses;
};
Result compute(const Periods &periods);

// Reads both periods of `request` (its range against `before`) and
// computes. `people`: the cashiers, and registers or shifts when asked.
// The shops read for the takings are those of every later read: one that
// cannot be read then is an error, never a sum of other shops. KeluError.
Result read(const ReportPipeline::Request &request, const PeriodReport::Range &before,
            const QVector<SalesAnalysis::Who> &people = {SalesAnalysis::Who::Cashier},
            SalesAnalysis::Level level = SalesAnalysis::Level::Top);

// One shop on `connection` (the window's worker): the takings through
// `days` (the window's reader, the day store's seam), the dimensions
// through the shop's read of each. KeluError.
Result readShop(NamedConnection &connection, const ReportPipeline::Request &request, const PeriodReport::Range &before,
                const PeriodReport::Reader &days,
                const QVector<SalesAnalysis::Who> &people = {SalesAnalysis::Who::Cashier},
                SalesAnalysis::Level level = SalesAnalysis::Level::Top);

// round(a x b / c), half away from zero, exactly for any 64-bit a, b and
// c != 0 whose result fits.
qint64 mulDiv(qint64 a, qint64 b, qint64 c);

// The `why` object of kelu-report's JSON and the web's /api/why.
QJsonObject json(const Result &r);
// The movers as rows: dimension, code, name, now, before, change, share_pct.
ReportTable moversTable(const Result &r);
// The sentence, the effects and the movers for reading.
QString text(const Result &r);
// "週六", for 1 (Monday) to 7.
QString weekdayName(int weekday);
// A dimension's title: "商品", "類別", "時段", "收銀員", "機台", "班別".
QString dimensionTitle(const QString &key);
// A mover as the sentence names it: a product's name, "18–19 時", "收銀員 003".
QString moverLabel(const QString &key, const Mover &m);
// A row's share of its dimension's change in percent, one decimal; "" when
// the dimension did not change.
QString sharePct(const Dimension &d, const Mover &m);

} // namespace Why
