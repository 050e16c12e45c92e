/*
 * Builds the fixed scratch-table layouts from compact field specs, once per process, and looks
 * them up by name without regard to case. make turns each "name size" or "name F" string into a
 * ScratchField. buildLayouts lists the tables with their key counts. scratchLayouts caches the
 * list in a function-local static, and callers keep references into it. scratchLayout throws
 * KeluError for an unknown table instead of returning nothing.
 */
#include "scratchstore.h"

#include "keluerror.h"

#include <QStringList>

namespace {
// Compact field lists: "name size" for text of that width, "name F" for a
// double. The key fields lead each list.
ScratchLayout make(const char *table, const char *query, int keyCount, const QStringList &fields)
{
    // keyCount is taken as given: the first keyCount entries of the field list become the key, in
    // list order.
    ScratchLayout layout{QString::fromLatin1(table), QString::fromLatin1(query), {}, keyCount};
    for (const QString &f : fields) {
        const QStringList parts = f.split(QLatin1Char(' '));
        // "Rel_Rcv F" becomes a Float and "Sal_Date 10" a Text of width 10. A spec with no second
        // word yields an empty string, which toInt turns into a Text of width 0.
        if (parts.value(1) == QLatin1String("F"))
            layout.fields.append({parts.at(0), ScratchField::Float, 0});
        else
            layout.fields.append({parts.at(0), ScratchField::Text, parts.value(1).toInt()});
    }
    return layout;
}

// These head fields are shared by Tmp_Kelu and Tmp_Kel2, and their first four (Sal_Date, Lab_No,
// Mch_No, Wrk_No) form both tables' key.
QStringList kel2Head()
{
    return {QStringLiteral("Sal_Date 10"), QStringLiteral("Lab_No 6"), QStringLiteral("Mch_No 6"),
            QStringLiteral("Wrk_No 6"), QStringLiteral("Sal_YM 10"), QStringLiteral("Sal_MM 2"),
            QStringLiteral("Rel_RcvY F"), QStringLiteral("Rel_RcvN F"), QStringLiteral("Rel_RcvU F"),
            QStringLiteral("Rel_RcvA F"), QStringLiteral("Rel_Rcv F"), QStringLiteral("Rel_Ave F"),
            QStringLiteral("Sal_MM2 2"), QStringLiteral("Rel_Rcv2Y F"), QStringLiteral("Rel_Rcv2N F"),
            QStringLiteral("Rel_Rcv2U F"), QStringLiteral("Rel_Rcv2A F"), QStringLiteral("Rel_Rcv2 F"),
            QStringLiteral("Rel_Ave2 F"), QStringLiteral("Rel_SumY F"), QStringLiteral("Rel_SumN F"),
            QStringLiteral("Rel_SumU F"), QStringLiteral("Rel_SumA F")};
}

// Tmp_Kel2 differs from Tmp_Kelu only by Sal_Sum F, placed between the head and this tail, so both
// tables keep the same four key fields.
QStringList kel2Tail()
{
    return {QStringLiteral("CName 8"), QStringLiteral("Wrk_Name 30"), QStringLiteral("Cst_Name 30"),
            QStringLiteral("Cst_QTY 8"), QStringLiteral("Ave 8"), QStringLiteral("Sum 8")};
}

QStringList allText(const char *fields)
{
    // Items are split on the comma alone, and each item still needs its own space-separated size
    // or F. A space after a comma would therefore leave an empty first word as the field name.
    return QString::fromLatin1(fields).split(QLatin1Char(','));
}

QVector<ScratchLayout> buildLayouts()
{
    QVector<ScratchLayout> v;
    v << make("Tmp_Kelu", "Tmp_Kelu", 4, kel2Head() + kel2Tail());
    v << make("Tmp_Kel2", "Tmp_Kel2", 4, kel2Head() + QStringList{QStringLiteral("Sal_Sum F")} + kel2Tail());
    // The key of Tmp_Incom is its first six fields: Sal_YY, Sal_MM, Sal_DD, Mch_No, Class_No and
    // Man_Code.
    v << make("Tmp_Incom", "Tmp_Incom", 6,
              allText("Sal_YY 10,Sal_MM 2,Sal_DD 2,Mch_No 4,Class_No 1,Man_Code 5,Sal_YMD 10,Sal_YM 10,"
                      "Sal_No 9,Sal_Time 8,Cash F,Change F,Co_Code 1,Co_No 8,Cst_No 8,DisCount F,DisRol F,"
                      "Dis_TTT F,Give F,Hu_Per 2,Pdcshet F,Rel_Rcv F,Rel_sal F,Sal_Amt F,Visa F,Visa2 F,"
                      "DisRol2 F,Give2 F,Co_Name 10,Co_Name2 10,Amt F,Sal_AmtD F,CName 8,Wrk_Name 30"));
    // The nine key fields run from Mch_No to Sal_DD; Sal_Date is the first field outside the key.
    v << make("Tmp_Count", "Tmp_Count", 9,
              allText("Mch_No 6,Class_No 6,Man_Code 6,Type_No 10,Sup_No 6,Pdc_No 13,Sal_YY 12,Sal_MM 10,"
                      "Sal_DD 10,Sal_Date 10,Sal_YM 10,Sal_Amt F,Amt F,Gross F,Gro_Rate 10,Sal_Rate 10,"
                      "Pch_Rate 10,Row 10,Pch_Amt F,Sal_Qty 10,Sal_Code 10,Pch_Price 10,Sal_Price 10,"
                      "Sum_Amt F,Gitf_Qty F,Sup_Name 20,Type_Name 20,Pdc_Name 50,CName 8,Wrk_Name 20"));
    v << make("Tmp_SUP", "Tmp_SUP", 1,
              allText("Sup_No 6,Pdc_No 13,Sal_Date 10,Pch_Amt 10,Rtn_Amt 10,Pch_Rate 10,Rtn_Rate 10,"
                      "Amt 10,Gro_Rate 10,Row 10,Sal_Qty 10,Sup_Name 20"));
    v << make("Tmp_POS", "Tmp_POS", 5,
              allText("Sal_NN 10,Sal_Date 10,Sal_No 9,Ord_No 2,Pdc_No 13,Cash 7,Change 5,Class_No 1,"
                      "Co_Code 1,Co_No 8,Cst_No 8,DisCount 5,DisRol 7,Dis_TTT 5,Give 7,Hu_Per 2,"
                      "Man_Code 5,Mch_No 4,Pdcshet 7,Rel_Rcv 7,Rel_sal 7,Sal_Amt 7,Sal_Time 8,Visa 7,"
                      "Amt 7,Co_Name 10,Per 2,Per_Amt 5,Sal_Code 1,Sal_Qty 5,U_Price 8,V_Code 1,Mark 1,"
                      "Sup_Name 20,Type_Name 10,Pdc_Name 20,CName 8,Wrk_Name 20"));
    v << make("Tmp_Inv", "Tmp_Inv", 4,
              allText("Mch_No 6,Sal_Date 10,Inv_S 8,Inv_Key 1,sData 3,eData 3,iQty F,Amt F,Sal_Amt F,"
                      "Sal_DD 2,MEMO 60"));
    // This is the only layout whose query name differs in case from its table name.
    v << make("Tmp_YMD", "TMP_YMD", 2,
              allText("Sal_Date 20,Mch_No 6,Sal_AmtA 10,Sal_AmtB 10,Sal_AmtC 10,Rtn_Amt 10,Amt 10,Sal_DD 10"));
    QStringList type = allText("Pdc_No 13,Pdc_Name 20,Qty 8,Amt 8");
    // The zero padding gives Qty01 to Qty24 and then Amt01 to Amt24, so Tmp_Type ends up with 4 +
    // 24 + 24 = 52 fields, all Text of width 8.
    for (int i = 1; i <= 24; ++i)
        type << QStringLiteral("Qty%1 8").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 1; i <= 24; ++i)
        type << QStringLiteral("Amt%1 8").arg(i, 2, 10, QLatin1Char('0'));
    v << make("Tmp_Type", "Tmp_Type", 1, type);
    return v;
}
} // namespace

// For Tmp_Incom this gives "Sal_YY;Sal_MM;Sal_DD;Mch_No;Class_No;Man_Code".
QString ScratchLayout::keyText() const
{
    QStringList keys;
    for (int i = 0; i < keyCount; ++i)
        keys << fields.at(i).name;
    return keys.join(QLatin1Char(';'));
}

// The result points into this layout's own vector, and it is nullptr when no field matches.
const ScratchField *ScratchLayout::field(const QString &name) const
{
    for (const ScratchField &f : fields) {
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    }
    return nullptr;
}

const QVector<ScratchLayout> &scratchLayouts()
{
    // The list is built on the first call. A function-local static is initialised once, even when
    // several threads make that first call together, and it lives until the program exits, so
    // references into it stay valid.
    static const QVector<ScratchLayout> layouts = buildLayouts();
    return layouts;
}

const ScratchLayout &scratchLayout(const QString &table)
{
    for (const ScratchLayout &l : scratchLayouts()) {
        if (l.table.compare(table, Qt::CaseInsensitive) == 0)
            return l;
    }
    // Every caller that names a table goes through here, so an unknown name is always an error and
    // never an empty layout.
    throw KeluError(QStringLiteral("Unknown scratch table %1").arg(table));
}
