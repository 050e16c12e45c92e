// The scratch store: the nine table builders, the table handle and local
// SQL, and two instances sharing one store.
#include "keluerror.h"
#include "scratchstore.h"
#include "udm.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A data module without a server: the scratch side needs none.
TDM::Options scratchOnly(const QTemporaryDir &tmp)
{
    // The store file lands directly in the temporary folder, because scratchDir is that folder;
    // damagedStoreSetAside relies on this when it overwrites scratch.db there. programDir needs
    // its trailing slash.
    TDM::Options o;
    o.programDir = tmp.path() + QStringLiteral("/");
    o.storePath = tmp.path() + QStringLiteral("/none.ini");
    o.scratchDir = tmp.path();
    return o;
}

struct Column
{
    QString name;
    QString type;
    int pk;
};

// Lists the columns in declaration order, read through the store's own select. This lets builders
// compare column i with layout field i. The table name goes into the SQL text inside double
// quotes, not as a bound value.
QVector<Column> columnsOf(ScratchStore &store, const QString &table)
{
    QVector<Column> columns;
    const RowSet rows = store.select(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table));
    for (int i = 0; i < rows.count(); ++i)
        columns.append({rows.text(i, QStringLiteral("name")), rows.text(i, QStringLiteral("type")),
                        rows.value(i, QStringLiteral("pk")).toInt()});
    return columns;
}

// Only Sal_Date varies; Lab_No, Mch_No and Wrk_No are always the same. So two calls with one date
// collide on the Tmp_Kel2 key, which tableHandle counts on. Sal_Sum starts at 0 so that
// localUpdateWithNamedValues can add to it.
void addDay(TmpTable &t, const QString &date, double amount)
{
    t.append();
    t.setField(QStringLiteral("Sal_Date"), date);
    t.setField(QStringLiteral("Lab_No"), QStringLiteral("001"));
    t.setField(QStringLiteral("Mch_No"), QStringLiteral("01"));
    t.setField(QStringLiteral("Wrk_No"), QStringLiteral("A"));
    t.setField(QStringLiteral("Rel_RcvA"), amount);
    t.setField(QStringLiteral("Sal_Sum"), 0.0);
    t.post();
}
} // namespace

// Each test builds its own TDM over a fresh temporary folder. Two modules share one store only
// where a test puts them on the same folder on purpose.
class TestScratch : public QObject
{
    Q_OBJECT

private slots:
    void builders_data();
    void builders();
    void kel2Layout();
    void rebuildEmptiesAndClosesQuery();
    void tableHandle();
    void localUpdateWithNamedValues();
    void missingDirectory();
    void secondInstanceWaitsForItsTurn();
    void damagedStoreSetAside_data();
    void damagedStoreSetAside();
};

// Each row gives a table's name, the number of fields in its layout, and its key fields joined by
// ';' in key order.
void TestScratch::builders_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("fieldCount");
    QTest::addColumn<QString>("keyText");
    QTest::newRow("Tmp_Kelu") << "Tmp_Kelu" << 29 << "Sal_Date;Lab_No;Mch_No;Wrk_No";
    QTest::newRow("Tmp_Kel2") << "Tmp_Kel2" << 30 << "Sal_Date;Lab_No;Mch_No;Wrk_No";
    QTest::newRow("Tmp_Incom") << "Tmp_Incom" << 34 << "Sal_YY;Sal_MM;Sal_DD;Mch_No;Class_No;Man_Code";
    QTest::newRow("Tmp_Count") << "Tmp_Count" << 30
                               << "Mch_No;Class_No;Man_Code;Type_No;Sup_No;Pdc_No;Sal_YY;Sal_MM;Sal_DD";
    QTest::newRow("Tmp_SUP") << "Tmp_SUP" << 12 << "Sup_No";
    QTest::newRow("Tmp_POS") << "Tmp_POS" << 38 << "Sal_NN;Sal_Date;Sal_No;Ord_No;Pdc_No";
    QTest::newRow("Tmp_Inv") << "Tmp_Inv" << 11 << "Mch_No;Sal_Date;Inv_S;Inv_Key";
    QTest::newRow("Tmp_YMD") << "Tmp_YMD" << 8 << "Sal_Date;Mch_No";
    QTest::newRow("Tmp_Type") << "Tmp_Type" << 52 << "Pdc_No";
}

void TestScratch::builders()
{
    QFETCH(QString, table);
    QFETCH(int, fieldCount);
    QFETCH(QString, keyText);
    QTemporaryDir tmp;
    TDM dm(scratchOnly(tmp));
    // The static layout is checked on its own first, then against what the builder really creates
    // in the store.
    const ScratchLayout &layout = scratchLayout(table);
    QCOMPARE(layout.fields.size(), fieldCount);
    QCOMPARE(layout.keyText(), keyText);

    // The builders by name, as the module publishes them.
    const QMap<QString, void (TDM::*)()> builders{
        {"Tmp_Kelu", &TDM::NewTable_Tmp_Kelu}, {"Tmp_Kel2", &TDM::NewTable_Tmp_Kel2},
        {"Tmp_Incom", &TDM::NewTable_Tmp_Incom}, {"Tmp_Count", &TDM::NewTable_Tmp_Count},
        {"Tmp_SUP", &TDM::NewTable_Tmp_SUP}, {"Tmp_POS", &TDM::NewTable_Tmp_POS},
        {"Tmp_Inv", &TDM::NewTable_Tmp_Inv}, {"Tmp_YMD", &TDM::NewTable_Tmp_YMD},
        {"Tmp_Type", &TDM::NewTable_Tmp_Type}};
    (dm.*builders.value(table))();

    // After any builder, the module's single Tmp_Table handle is open on the new table, and that
    // table is empty.
    QVERIFY(dm.Tmp_Table.isOpen());
    QCOMPARE(dm.Tmp_Table.tableName(), table);
    QCOMPARE(dm.Tmp_Table.recordCount(), 0);
    const QVector<Column> columns = columnsOf(dm.scratch(), table);
    QCOMPARE(columns.size(), fieldCount);
    QStringList key;
    // Float fields must be declared DOUBLE and the others VARCHAR of their size. A key column's pk
    // must equal its position plus one, so key fields come first and in key order. For example,
    // Tmp_Incom's Sal_YY must be column 0 with pk 1.
    for (int i = 0; i < columns.size(); ++i) {
        const ScratchField &f = layout.fields.at(i);
        QCOMPARE(columns.at(i).name, f.name);
        QCOMPARE(columns.at(i).type, f.type == ScratchField::Float ? QStringLiteral("DOUBLE")
                                                                   : QStringLiteral("VARCHAR(%1)").arg(f.size));
        if (columns.at(i).pk > 0) {
            QCOMPARE(columns.at(i).pk, i + 1); // key fields lead, in key order
            key << columns.at(i).name;
        }
    }
    // Checked after the loop, so a key field that is missing from the store, or an extra one, also
    // fails.
    QCOMPARE(key.join(QLatin1Char(';')), keyText);
}

void TestScratch::kel2Layout()
{
    const ScratchLayout &l = scratchLayout(QStringLiteral("Tmp_Kel2"));
    QStringList names;
    for (const ScratchField &f : l.fields)
        names << f.name;
    QCOMPARE(names.mid(0, 6), (QStringList{"Sal_Date", "Lab_No", "Mch_No", "Wrk_No", "Sal_YM", "Sal_MM"}));
    QCOMPARE(names.at(23), QStringLiteral("Sal_Sum"));
    QCOMPARE(names.last(), QStringLiteral("Sum"));
    // The lookup by name ignores case: "SAL_MM" finds Sal_MM, whose size of 2 is what tableHandle
    // overflows with "123".
    QCOMPARE(l.field(QStringLiteral("SAL_MM"))->size, 2);
    QCOMPARE(l.field(QStringLiteral("Wrk_Name"))->size, 30);
    QCOMPARE(l.queryName, QStringLiteral("Tmp_Kel2"));
    // queryName is kept per layout and differs in case between the two tables.
    QCOMPARE(scratchLayout(QStringLiteral("Tmp_YMD")).queryName, QStringLiteral("TMP_YMD"));
}

void TestScratch::rebuildEmptiesAndClosesQuery()
{
    QTemporaryDir tmp;
    TDM dm(scratchOnly(tmp));
    // On the first build there is no table yet, so the rebuild has nothing to drop.
    QVERIFY(!dm.scratch().tableExists(QStringLiteral("Tmp_Kel2")));
    dm.NewTable_Tmp_Kel2(); // first run: nothing to delete
    addDay(dm.Tmp_Table, QStringLiteral("2003/01/05"), 10);
    // A query result and its open flag are set by hand, so that the rebuilds below can be shown to
    // reset both.
    dm.Tmp_Kel2 = dm.scratch().select(QStringLiteral("select * from Tmp_Kel2"));
    dm.Tmp_Kel2Open = true;
    QCOMPARE(dm.Tmp_Kel2.count(), 1);

    dm.NewTable_Tmp_Kel2();
    QVERIFY(!dm.Tmp_Kel2Open);
    QVERIFY(dm.Tmp_Kel2.isEmpty());
    dm.NewTable_Tmp_Kel2();
    QCOMPARE(dm.Tmp_Table.recordCount(), 0);
    // After the rebuild, the old row is gone: locate finds nothing and leaves no current record.
    // The table still has all 30 columns.
    QVERIFY(!dm.Tmp_Table.locate(QStringLiteral("Sal_Date"), QStringLiteral("2003/01/05")));
    QVERIFY(!dm.Tmp_Table.hasCurrent());
    QCOMPARE(columnsOf(dm.scratch(), QStringLiteral("Tmp_Kel2")).size(), 30);
}

void TestScratch::tableHandle()
{
    QTemporaryDir tmp;
    TDM dm(scratchOnly(tmp));
    dm.NewTable_Tmp_Kel2();
    TmpTable &t = dm.Tmp_Table;
    addDay(t, QStringLiteral("2003/01/07"), 70);
    addDay(t, QStringLiteral("2003/01/05"), 50);

    // The field name is matched without regard to case, while the value must match exactly, as the
    // check on "2003/01/0" below shows.
    QVERIFY(t.locate(QStringLiteral("sal_date"), QStringLiteral("2003/01/05")));
    QCOMPARE(t.field(QStringLiteral("Rel_RcvA")).toDouble(), 50.0);
    t.edit();
    t.setField(QStringLiteral("Rel_RcvA"), t.field(QStringLiteral("Rel_RcvA")).toDouble() + 0.25);
    // edit then post changes the located row in place, so 50 + 0.25 reads back as 50.25 and the
    // row count stays 2.
    t.post();
    QVERIFY(t.locate(QStringLiteral("Sal_Date"), QStringLiteral("2003/01/05")));
    QCOMPARE(t.field(QStringLiteral("Rel_RcvA")).toDouble(), 50.25);
    QCOMPARE(t.field(QStringLiteral("Lab_No")).toString(), QStringLiteral("001"));
    // Exact, case-sensitive match on the whole value.
    QVERIFY(!t.locate(QStringLiteral("Sal_Date"), QStringLiteral("2003/01/0")));
    QCOMPARE(t.recordCount(), 2);

    // Same key again: refused by the store, nothing written.
    try {
        addDay(t, QStringLiteral("2003/01/05"), 1);
        QFAIL("duplicate key accepted");
    } catch (const KeluError &e) {
        QCOMPARE(e.text(), QStringLiteral("Key violation."));
    }
    // The failed append is still pending after the throw. cancel drops it, and the count stays at
    // the two rows posted before.
    t.cancel();
    QCOMPARE(t.recordCount(), 2);

    // A text longer than its field is refused, not cut.
    t.append();
    // Sal_MM holds 2 characters. The error comes at setField, before any post.
    QVERIFY_THROWS_EXCEPTION(KeluError, t.setField(QStringLiteral("Sal_MM"), QStringLiteral("123")));
    t.cancel();
    // Rows in key order.
    const RowSet rows = dm.scratch().select(QStringLiteral("select Sal_Date from Tmp_Kel2 order by Sal_Date"));
    QCOMPARE(rows.text(0, QStringLiteral("Sal_Date")), QStringLiteral("2003/01/05"));
}

// :SAL_SUM appears twice but is bound once by name, and the SQL text contains CRLF line breaks.
// From 0 and 140, the row ends with Sal_Sum 500 and Rel_RcvA 640.
void TestScratch::localUpdateWithNamedValues()
{
    QTemporaryDir tmp;
    TDM dm(scratchOnly(tmp));
    dm.NewTable_Tmp_Kel2();
    addDay(dm.Tmp_Table, QStringLiteral("2003/01/05"), 140);
    dm.scratch().exec(QStringLiteral("UPDATE Tmp_Kel2 SET SAL_SUM = :SAL_SUM + SAL_SUM \r\n"
                                     ",Rel_RcvA = :SAL_SUM + Rel_RcvA \r\nWHERE SAL_DATE = :SAL_DATE"),
                      {{QStringLiteral("SAL_SUM"), 500.0}, {QStringLiteral("SAL_DATE"), QStringLiteral("2003/01/05")}});
    const RowSet rows = dm.scratch().select(QStringLiteral("select * from Tmp_Kel2 \r\nWhere  Sal_Date = :D"),
                                            {{QStringLiteral("D"), QStringLiteral("2003/01/05")}});
    QCOMPARE(rows.value(0, QStringLiteral("SAL_SUM")).toDouble(), 500.0);
    // Result columns are read by name in any case: "rel_rcva" finds Rel_RcvA.
    QCOMPARE(rows.value(0, QStringLiteral("rel_rcva")).toDouble(), 640.0);
}

void TestScratch::missingDirectory()
{
    QTemporaryDir tmp;
    TDM::Options o = scratchOnly(tmp);
    o.scratchDir = tmp.path() + QStringLiteral("/gone");
    TDM dm(o);
    try {
        // Constructing the module does not fail; the missing folder is only reported at the first
        // table build, and the handle stays closed.
        dm.NewTable_Tmp_Kel2();
        QFAIL("no error");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().startsWith(QLatin1String("Scratch directory not found")), qPrintable(e.text()));
    }
    QVERIFY(!dm.Tmp_Table.isOpen());
}

void TestScratch::secondInstanceWaitsForItsTurn()
{
    QTemporaryDir tmp;
    TDM first(scratchOnly(tmp));
    TDM second(scratchOnly(tmp));
    first.NewTable_Tmp_Kel2();
    addDay(first.Tmp_Table, QStringLiteral("2003/01/05"), 50);

    // While the first instance works on the table, a rebuild by the second
    // fails clearly and leaves the first one's rows alone.
    first.scratch().begin();
    addDay(first.Tmp_Table, QStringLiteral("2003/01/06"), 60);
    try {
        second.NewTable_Tmp_Kel2();
        QFAIL("rebuild went through a held table");
    } catch (const KeluError &e) {
        QVERIFY2(e.text().contains(QLatin1String("in use by another instance")), qPrintable(e.text()));
    }
    QVERIFY(!second.Tmp_Table.isOpen());
    first.scratch().commit();
    // After commit, both rows of the first module are there: 2003/01/05 and 2003/01/06.
    QCOMPARE(first.Tmp_Table.recordCount(), 2);
    // Read through the second module's own connection, so the check covers the store as another
    // instance sees it.
    const RowSet check = second.scratch().select(QStringLiteral("PRAGMA integrity_check"));
    QCOMPARE(check.value(0, 0).toString(), QStringLiteral("ok"));

    // Once the first has finished, the second may rebuild.
    second.NewTable_Tmp_Kel2();
    // The rebuild empties the one shared table, so the first module's handle now counts no rows.
    QCOMPARE(first.Tmp_Table.recordCount(), 0);
}

void TestScratch::damagedStoreSetAside_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not a database") << QByteArray("this is no database at all, just text\n").repeated(200);
    // An empty value stands for a file cut in half. It is made below from a store that really was
    // built.
    QTest::newRow("truncated") << QByteArray(); // filled from a real store below
}

void TestScratch::damagedStoreSetAside()
{
    QFETCH(QByteArray, content);
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("scratch.db"));
    if (content.isEmpty()) {
        {
            TDM dm(scratchOnly(tmp));
            dm.NewTable_Tmp_Kel2();
            // 28 rows are written so the store spans several pages. TRUNCATE checkpointing moves
            // the WAL contents into scratch.db itself, so its first half holds real pages.
            for (int d = 1; d <= 28; ++d)
                addDay(dm.Tmp_Table, QStringLiteral("2003/02/%1").arg(d, 2, 10, QLatin1Char('0')), d);
            dm.scratch().exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Half of the file, and at least one 4096-byte block, so the header looks valid while the
        // rest is missing.
        content = f.read(f.size() / 2);
        QVERIFY(content.size() >= 4096);
    }
    // The leftover WAL and shared-memory files are removed, so nothing beside the damaged file can
    // restore it.
    QFile::remove(file + QStringLiteral("-wal"));
    QFile::remove(file + QStringLiteral("-shm"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    TDM dm(scratchOnly(tmp));
    // The build succeeds over the damaged file. The old file is kept under a scratch.db.broken-*
    // name, byte for byte, and a fresh store is used.
    dm.NewTable_Tmp_Kel2();
    addDay(dm.Tmp_Table, QStringLiteral("2003/01/05"), 50);
    QCOMPARE(dm.Tmp_Table.recordCount(), 1);
    const QStringList aside = QDir(tmp.path()).entryList({QStringLiteral("scratch.db.broken-*")}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    QFile kept(tmp.filePath(aside.first()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    // The notice names the kept file. takeNotice hands it out only once, and the next call returns
    // an empty string.
    const QString notice = dm.scratch().takeNotice();
    QVERIFY2(notice.contains(aside.first()), qPrintable(notice));
    QCOMPARE(dm.scratch().takeNotice(), QString());
}

QTEST_GUILESS_MAIN(TestScratch)
#include "tst_scratch.moc"
