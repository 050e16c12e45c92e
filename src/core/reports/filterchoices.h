#pragma once

#include "monthsearch.h"

#include <QDate>
#include <QPair>
#include <QString>
#include <QVector>

class NamedConnection;

// What a person may pick in the cashier, register and shift filters of a
// shop: the cashiers and shifts of its lookup tables with their names, the
// registers that took sales in the months up to a given one. The search
// itself matches codes exactly; these lists let a person find the code.
namespace FilterChoices {

using Choice = QPair<QString, QString>; // code, name ("" for none)

struct Choices
{
    QVector<Choice> cashiers;
    QVector<Choice> registers;
    QVector<Choice> shifts;
};

// Registers are looked for in `lastMonth` and the two months before it,
// through the headers' date index.
Choices read(NamedConnection &connection, const QDate &lastMonth);

// A filter as a person typed it, turned into the one code it plainly
// means: a code as it is; else a cashier's full name, a register number
// without its leading zeros ("1" for "001") or a shift code in another
// case, when exactly one entry fits. Anything else stays as typed (and
// then matches nothing, as before).
MonthSearch::Filters resolved(const MonthSearch::Filters &typed, const Choices &choices);

// Several shops' choices as one: every (code, name) pair once, by code, so
// a name any shop gives a code is taken under 全部.
Choices merged(const QVector<Choices> &shops);

// The filters (as resolved) that name no entry of their non-empty list:
// "收銀員「王」", "機台「9」", "班別「Z」". They are still searched as typed.
QStringList unrecognised(const MonthSearch::Filters &filters, const Choices &choices);

} // namespace FilterChoices
