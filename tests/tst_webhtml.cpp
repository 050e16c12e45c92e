// The web view's charts take names as text: a product, cashier or shop
// named with "%1" stays that name, and the figures beside it stay put. Lines
// an attacker can make by the thousand are bounded.
#include "webhtml.h"
#include "websessions.h"

#include <QRegularExpression>
#include <QtTest>

class TestWebHtml : public QObject
{
    Q_OBJECT

private slots:
    void namesAreNeverFormatText_data();
    void namesAreNeverFormatText();
    void logLinesAreBounded();
};

void TestWebHtml::namesAreNeverFormatText_data()
{
    QTest::addColumn<bool>("ranking");
    QTest::newRow("ranking") << true;
    QTest::newRow("bars") << false;
}

void TestWebHtml::namesAreNeverFormatText()
{
    QFETCH(bool, ranking);
    WebHtml::Bar odd;
    odd.label = QStringLiteral("A%1B%2C%3D");
    odd.tip = QStringLiteral("%4%5%6%7%8%9");
    odd.value = 600;
    WebHtml::Bar plain;
    plain.label = QStringLiteral("Tea");
    plain.tip = QStringLiteral("300.00");
    plain.value = 300;
    const QString svg = ranking ? WebHtml::rankChart({odd, plain}, QStringLiteral("%1 名"))
                                : WebHtml::barChart({odd, plain}, QStringLiteral("%1 名"), QString());
    QVERIFY2(svg.contains(QStringLiteral(">A%1B%2C%3D<")), qPrintable(svg));
    QVERIFY2(svg.contains(QStringLiteral("%4%5%6%7%8%9")), qPrintable(svg));
    QVERIFY2(svg.contains(QStringLiteral(">%1 名<")), qPrintable(svg));
    // Every bar has a drawn size: the one named with places is not lost.
    // (A ranking's bars grow in width, the day bars in height.)
    const QRegularExpression bar(QStringLiteral("<rect class=\"bar\"[^>]*? %1=\"([0-9.]+)\"")
                                     .arg(ranking ? QStringLiteral("width") : QStringLiteral("height")));
    QStringList sizes;
    for (auto it = bar.globalMatch(svg); it.hasNext();)
        sizes << it.next().captured(1);
    QCOMPARE(sizes.size(), 4); // two drawings (wide and narrow) of two bars
    for (const QString &size : sizes)
        QVERIFY2(size.toDouble() > 1, qPrintable(sizes.join(' ')));
}

void TestWebHtml::logLinesAreBounded()
{
    LogLimit limit(5);
    int written = 0;
    for (int i = 0; i < 1000; ++i) {
        qint64 skipped = -1;
        if (limit.take(&skipped)) {
            ++written;
            QCOMPARE(skipped, 0);
        }
    }
    QCOMPARE(written, 5);
}

QTEST_GUILESS_MAIN(TestWebHtml)
#include "tst_webhtml.moc"
