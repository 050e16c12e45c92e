// The server view of sale headers joined with their lines.
#include "fixture.h"
#include "keluerror.h"
#include "udm.h"

#include <QtTest>

// Each test works on a fresh FbFixture database and a TDM built from its options, and reads
// POS_VIEW back both through TDM's server connection and through the fixture's own scalar queries
// on the system tables.
class TestPosView : public QObject
{
    Q_OBJECT

private slots:
    void createDropCreate_data();
    void createDropCreate();
    void badConditionLeavesNoView();
};

void TestPosView::createDropCreate_data()
{
    // The condition is passed straight through as the view's last statement line, so rows is how
    // many joined lines survive it. An empty condition keeps all three lines. The MCH_NO = '02'
    // clause is expected to keep only the single line of the second sale.
    QTest::addColumn<QString>("condition");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty argument") << "" << 3;
    QTest::newRow("where clause") << "WHERE POS_MASTER.MCH_NO = '02'" << 1;
}

void TestPosView::createDropCreate()
{
    QFETCH(QString, condition);
    QFETCH(int, rows);
    FbFixture fx;
    fx.addSale(QStringLiteral("2003/01/05"), QStringLiteral("Y"), QStringLiteral("100"),
               QStringLiteral("001"), QStringLiteral("01"));
    fx.addSale(QStringLiteral("2003/01/06"), QStringLiteral("N"), QStringLiteral("40"),
               QStringLiteral("001"), QStringLiteral("02"));
    // Lines of sale 1 (two) and sale 2 (one).
    const QString line = QStringLiteral("INSERT INTO POS_SUB (SAL_DATE, SAL_NO, ORD_NO, PROD_ID, PROD_NAME, AMT) "
                                        "VALUES (?, ?, ?, 'P1', '奶茶', 50)");
    // ORD_NO numbers the lines within one sale, so sale 1 contributes two joined rows and the
    // empty-condition row counts 3.
    fx.exec(line, {QStringLiteral("2003/01/05"), QStringLiteral("1"), 1});
    fx.exec(line, {QStringLiteral("2003/01/05"), QStringLiteral("1"), 2});
    fx.exec(line, {QStringLiteral("2003/01/06"), QStringLiteral("2"), 1});
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());

    // RDB$VIEW_RELATIONS has one row per base table of a view, so a view over POS_MASTER and
    // POS_SUB would count 2 without distinct. With distinct it counts 1, or 0 when the view is
    // absent.
    const QString exists = QStringLiteral("select count(distinct RDB$VIEW_NAME) from RDB$VIEW_RELATIONS where RDB$VIEW_NAME = 'POS_VIEW'");
    QCOMPARE(fx.scalar(exists).toInt(), 0);
    dm.NewTable_POS_VIEW(QString()); // no view yet: nothing to drop
    // lastViewStatement keeps the statement as a list of 30 lines, from the CREATE VIEW header
    // down to the condition. With a null argument the last line is empty.
    QCOMPARE(dm.lastViewStatement.size(), 30);
    QCOMPARE(dm.lastViewStatement.first(), QStringLiteral("CREATE VIEW POS_VIEW ("));
    QCOMPARE(dm.lastViewStatement.last(), QString());

    // Present: dropped and made again with the new argument, twice alike.
    dm.NewTable_POS_VIEW(condition);
    // A second call with the same argument proves that drop-then-create repeats cleanly once the
    // view exists.
    dm.NewTable_POS_VIEW(condition);
    QCOMPARE(dm.lastViewStatement.last(), condition);
    // Mixed case and doubled blanks check that the unquoted view name resolves regardless of case.
    const RowSet view = dm.PosServer.select(QStringLiteral("select  *  From  Pos_view"));
    QCOMPARE(view.count(), rows);
    QCOMPARE(view.fieldNames().size(), 19);
    QCOMPARE(view.fieldNames().at(2), QStringLiteral("SALES_ID"));
    QCOMPARE(view.text(0, QStringLiteral("PROD_NAME")), QStringLiteral("奶茶"));
    QCOMPARE(fx.scalar(exists).toInt(), 1);
}

// The new condition names an absent column, so creation fails with KeluError after the existing
// view was already dropped. RDB$RELATIONS is queried because views are listed there too.
void TestPosView::badConditionLeavesNoView()
{
    FbFixture fx;
    fx.writeLoginIni(QStringLiteral("Velmok"));
    TDM dm(fx.options());
    dm.NewTable_POS_VIEW(QString());
    QVERIFY_THROWS_EXCEPTION(KeluError, dm.NewTable_POS_VIEW(QStringLiteral("WHERE NO_SUCH_COLUMN = 1")));
    // The old view was dropped before the new one failed.
    QCOMPARE(fx.scalar(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'POS_VIEW'"))
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestPosView)
#include "tst_posview.moc"
