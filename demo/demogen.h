#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Settings of a seeded demo database. The same settings (seed included)
// always give the same rows.
struct DemoOptions
{
    QString database;                   // file path (embedded) or host:path / host/port:path
    QString user = QStringLiteral("SYSDBA");
    QString password;                   // ignored by the embedded engine
    QString firstMonth = QStringLiteral("2003/01"); // "YYYY/MM"
    int months = 2;
    int headersPerMonth = 400;          // sale headers per month, exactly
    int linesPerHeader = 3;             // most sale lines per header (1 = always one)
    // Products sold: the shop's 25, and past them plain ones in the shop's
    // categories; fewer are the first of the shop's.
    int products = 25;
    quint32 seed = 20030101;
    // Each day's first sale is rung up at 00:00:00, so that "today so far"
    // holds a sale at any hour of the day (tests of today's figures).
    bool saleAtMidnight = false;
    QString title = QStringLiteral("示範商店股份有限公司"); // the shop's report title (PUB_PARAM)
};

// What was written.
struct DemoSummary
{
    qint64 headers = 0;
    qint64 lines = 0;
    qint64 bills = 0;
    qint64 returns = 0;
};

namespace Demo {
// Checks the options; returns an empty text when they are usable, otherwise
// the reason.
QString validate(const DemoOptions &options);

// Creates the database with the shop's tables and fills it. Throws KeluError
// when the options are unusable or the database refuses something; a partly
// written database is left behind in that case.
DemoSummary createDemoDatabase(const DemoOptions &options,
                               const std::function<void(const QString &)> &progress = {});
} // namespace Demo
