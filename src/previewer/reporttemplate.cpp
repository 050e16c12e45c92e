/*
 * Turns report template text into a ReportTemplate. parse() walks the text line by line and splits
 * each directive at "|". A Parser checks argument counts and number ranges, and throws KeluError
 * naming the source and the line at the first problem. Page and font lines overwrite template
 * settings, while the other directives append Items in file order. Column lines attach to the grid
 * they directly follow, and after the last line the grid and the totals are checked together.
 * load() reads a file as UTF-8 and hands it to parse().
 */
#include "reporttemplate.h"

#include "keluerror.h"

#include <QDir>
#include <QFile>

namespace {

// One directive after splitting: the lowercased keyword, its trimmed arguments in their original
// case, and the 1-based line number that every error text names.
struct Line
{
    QString keyword;
    QStringList args;
    int number;
};

// Holds only the source path, so that each check can throw a message naming the file; it keeps no
// state between lines.
class Parser
{
public:
    explicit Parser(const QString &source) : m_source(source) {}

    // Never returns, so callers go on after a check as if the value were valid.
    [[noreturn]] void fail(int line, const QString &why) const
    {
        throw KeluError(QStringLiteral("Report template %1, line %2: %3")
                            .arg(QDir::toNativeSeparators(m_source), QString::number(line), why));
    }

    // Bounds are inclusive: with 0 to 2, "grid" alone passes, while "grid|1|2|3" fails with "takes
    // 0 to 2 arguments, not 3".
    void expectArgs(const Line &l, int min, int max) const
    {
        if (l.args.size() < min || l.args.size() > max) {
            const QString want = min == max ? QString::number(min) : QStringLiteral("%1 to %2").arg(min).arg(max);
            fail(l.number, QStringLiteral("\"%1\" takes %2 arguments, not %3").arg(l.keyword, want, QString::number(l.args.size())));
        }
    }

    // Relies on expectArgs having run, so that argument arg exists. With min 0 and max 50, "12.5"
    // returns 12.5, while "60" or "abc" throws.
    double number(const Line &l, int arg, double min, double max) const
    {
        bool ok = false;
        const double v = l.args.at(arg).toDouble(&ok);
        if (!ok || v < min || v > max)
            fail(l.number, QStringLiteral("\"%1\" is not a number from %2 to %3")
                           .arg(l.args.at(arg), QString::number(min), QString::number(max)));
        return v;
    }

private:
    QString m_source;
};

// Compares without case, so "letter" finds Letter. On a miss the caller must look at *ok rather
// than the returned A4.
QPageSize::PageSizeId pageSizeByName(const QString &name, bool *ok)
{
    static const struct { const char *name; QPageSize::PageSizeId id; } sizes[] = {
        {"A4", QPageSize::A4}, {"A5", QPageSize::A5}, {"B5", QPageSize::B5},
        {"Letter", QPageSize::Letter}, {"Legal", QPageSize::Legal},
    };
    for (const auto &s : sizes) {
        if (name.compare(QLatin1String(s.name), Qt::CaseInsensitive) == 0) {
            *ok = true;
            return s.id;
        }
    }
    *ok = false;
    return QPageSize::A4;
}

} // namespace

// Returns the first Grid item or null; parse() allows only one grid.
const ReportTemplate::Item *ReportTemplate::grid() const
{
    for (const Item &item : items) {
        if (item.kind == Item::Grid)
            return &item;
    }
    return nullptr;
}

ReportTemplate ReportTemplate::parse(const QString &text, const QString &source)
{
    Parser p(source);
    ReportTemplate t;
    t.source = source;
    Item *openGrid = nullptr; // the grid that column lines add to
    bool sawTotals = false;
    int totalsLine = 0;

    // A CRLF file still parses, because trimmed() below drops the trailing carriage return.
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const QString raw = lines.at(i).trimmed();
        if (raw.isEmpty() || raw.startsWith(QLatin1Char('#')))
            continue;
        Line l;
        l.number = i + 1;
        // Every "|" separates arguments, so no argument can contain one; empty arguments stay as
        // empty strings.
        QStringList parts = raw.split(QLatin1Char('|'));
        for (QString &part : parts)
            part = part.trimmed();
        // Splitting a non-empty string gives at least one part, so takeFirst always has one to
        // take.
        l.keyword = parts.takeFirst().toLower();
        l.args = parts;

        // Any other directive closes the grid, so columns must come right after it. This also
        // means openGrid is cleared before any later append to items.
        if (l.keyword != QLatin1String("column"))
            openGrid = nullptr;

        if (l.keyword == QLatin1String("page")) {
            p.expectArgs(l, 3, 3);
            bool ok = false;
            t.pageSize = pageSizeByName(l.args.at(0), &ok);
            if (!ok)
                p.fail(l.number, QStringLiteral("unknown paper size \"%1\"").arg(l.args.at(0)));
            const QString o = l.args.at(1).toLower();
            if (o == QLatin1String("portrait"))
                t.orientation = QPageLayout::Portrait;
            else if (o == QLatin1String("landscape"))
                t.orientation = QPageLayout::Landscape;
            else
                p.fail(l.number, QStringLiteral("orientation must be portrait or landscape, not \"%1\"").arg(l.args.at(1)));
            t.marginMm = p.number(l, 2, 0, 50);
        } else if (l.keyword == QLatin1String("font")) {
            p.expectArgs(l, 2, 2);
            // Cleared so that a second font line replaces the list instead of extending it;
            // "Arial, , Sans" gives two families.
            t.fontFamilies.clear();
            for (const QString &family : l.args.at(0).split(QLatin1Char(','))) {
                if (!family.trimmed().isEmpty())
                    t.fontFamilies.append(family.trimmed());
            }
            if (t.fontFamilies.isEmpty())
                p.fail(l.number, QStringLiteral("\"font\" names no family"));
            t.fontPoints = p.number(l, 1, 4, 72);
        } else if (l.keyword == QLatin1String("title") || l.keyword == QLatin1String("subtitle")) {
            p.expectArgs(l, 1, 1);
            Item item;
            item.kind = l.keyword == QLatin1String("title") ? Item::Title : Item::Subtitle;
            item.text = l.args.at(0);
            item.line = l.number;
            t.items.append(item);
        } else if (l.keyword == QLatin1String("text")) {
            p.expectArgs(l, 1, 2);
            Item item;
            item.kind = Item::Text;
            item.text = l.args.at(0);
            item.rightText = l.args.value(1);
            item.line = l.number;
            t.items.append(item);
        } else if (l.keyword == QLatin1String("grid")) {
            p.expectArgs(l, 0, 2);
            if (t.grid())
                p.fail(l.number, QStringLiteral("a template has one grid"));
            Item item;
            item.kind = Item::Grid;
            // Rows are truncated to an int, so 2.9 becomes 2. A number of 0 means the report's own
            // font size.
            item.rows = l.args.isEmpty() ? 0 : int(p.number(l, 0, 0, 1000));
            item.number = l.args.size() < 2 ? 0 : p.number(l, 1, 4, 72);
            item.line = l.number;
            t.items.append(item);
            // Stays valid while only column lines follow, since they append to this item's columns
            // and never to items.
            openGrid = &t.items.last();
        } else if (l.keyword == QLatin1String("column")) {
            p.expectArgs(l, 3, 4);
            if (!openGrid)
                p.fail(l.number, QStringLiteral("\"column\" must follow \"grid\" or another \"column\""));
            if (l.args.at(1).isEmpty() || l.args.at(2).isEmpty())
                p.fail(l.number, QStringLiteral("\"column\" needs a left and a right field"));
            openGrid->columns.append(Column{l.args.at(0), l.args.at(1), l.args.at(2), l.args.value(3), l.number});
        } else if (l.keyword == QLatin1String("totals")) {
            p.expectArgs(l, 1, 1);
            Item item;
            item.kind = Item::Totals;
            item.text = l.args.at(0);
            item.line = l.number;
            t.items.append(item);
            // Remembered for the check after the loop; with several totals lines, the last one is
            // named.
            sawTotals = true;
            totalsLine = l.number;
        } else if (l.keyword == QLatin1String("image")) {
            p.expectArgs(l, 2, 2);
            if (l.args.at(0).toLower() != QLatin1String("chart"))
                p.fail(l.number, QStringLiteral("the only image is \"chart\", not \"%1\"").arg(l.args.at(0)));
            Item item;
            item.kind = Item::Image;
            item.text = QStringLiteral("chart");
            // The "%" is stripped and written back into the arguments, so number() reads "60%" as
            // 60.
            QString width = l.args.at(1);
            if (width.endsWith(QLatin1Char('%')))
                width.chop(1);
            l.args[1] = width;
            item.number = p.number(l, 1, 1, 100);
            item.line = l.number;
            t.items.append(item);
        } else if (l.keyword == QLatin1String("space")) {
            p.expectArgs(l, 1, 1);
            Item item;
            item.kind = Item::Space;
            item.number = p.number(l, 0, 0, 200);
            item.line = l.number;
            t.items.append(item);
        } else {
            p.fail(l.number, QStringLiteral("unknown directive \"%1\"").arg(l.keyword));
        }
    }

    // These rules need the whole file. A grid must have columns. Totals need a column with a total
    // field, which also fails when there is no grid.
    const Item *g = t.grid();
    if (g && g->columns.isEmpty())
        p.fail(g->line, QStringLiteral("the grid has no columns"));
    if (sawTotals) {
        bool anyTotal = false;
        for (const Column &c : g ? g->columns : QVector<Column>())
            anyTotal = anyTotal || !c.totalField.isEmpty();
        if (!anyTotal)
            p.fail(totalsLine, QStringLiteral("\"totals\" needs a grid with total fields"));
    }
    if (t.items.isEmpty())
        p.fail(lines.size(), QStringLiteral("the template prints nothing"));
    return t;
}

ReportTemplate ReportTemplate::load(const QString &path)
{
    QFile file(path);
    // Checked apart from open() so that a missing file and an unreadable one give different
    // messages.
    if (!file.exists())
        throw KeluError(QStringLiteral("Report template %1 does not exist").arg(QDir::toNativeSeparators(path)));
    if (!file.open(QIODevice::ReadOnly))
        throw KeluError(QStringLiteral("Cannot read report template %1: %2")
                            .arg(QDir::toNativeSeparators(path), file.errorString()));
    return parse(QString::fromUtf8(file.readAll()), path);
}
