/*
 * Turns a report template and its data rows into pages of placed primitives (texts, lines,
 * rectangles, barcodes) measured in mm. Layouter first compiles every band's expressions into
 * Terms, so an unknown field or variable throws ReportError before any page exists. It then
 * records, for each group level, the first row of each row's group, and walks the rows placing
 * group headers, data bands and group footers into columns. newPage and closePage frame each page
 * with its page header, repeated open-group headers and page footer; a cursor made of m_y,
 * m_colTop, m_rowTop and m_col is shared by all placing methods. [TotalPages] is first written as
 * a marker and replaced once the page count is known: at the end of run, or from an earlier pass's
 * count when pages are streamed to a sink.
 */
#include "reports/engine/reportlayout.h"
#include "reports/engine/barcode.h"
#include "reports/engine/exactsum.h"
#include "reports/engine/reportdata.h"
#include "reports/engine/reportexpr.h"
#include "reports/engine/reportpainter.h"
#include "data/money.h"

#include <QHash>
#include <QTime>
#include <cmath>
#include <map>
#include <vector>

// Keeps only Text primitives, in placement order. A barcode's caption counts because emitBarcode
// adds it as a separate Text primitive.
QStringList ReportPage::texts() const
{
    QStringList out;
    for (const ReportPrimitive &p : items)
        if (p.kind == ReportPrimitive::Text)
            out << p.text;
    return out;
}

// A data band emits several primitives per row, so runs of the same row collapse into one entry.
// For example, rows 3,3,3,4,4 give [3,4]. Only adjacent repeats are dropped.
QList<int> ReportPage::rowsOnPage() const
{
    QList<int> out;
    for (const ReportPrimitive &p : items)
        if (p.band == ReportBand::Data && p.row >= 0 && (out.isEmpty() || out.last() != p.row))
            out << p.row;
    return out;
}

namespace {

// Written in place of [TotalPages] while pages are laid out. It is bracketed by control
// characters, and fillReportTotalPages swaps it for the final count.
const QString kTotalPages = QStringLiteral("\x01TotalPages\x01");

// An expression resolved against the data and the variables.
struct Term {
    // Value holds a variable resolved once at compile time. Field reads the scope's row, and
    // Aggregate reads the scope's [from, to) range.
    enum Kind { Literal, Field, Value, Date, Time, Page, TotalPages, Line, Aggregate };
    Kind kind = Literal;
    QString text;     // literal
    int field = -1;   // field, or aggregated field (-1: COUNT of rows)
    QVariant value;   // variable
    ExprPart::Agg agg = ExprPart::None;
    QString format;
};

// Only Text and Barcode objects get terms; lines and rectangles keep an empty list.
struct CompiledObject {
    const ReportObject *obj = nullptr;
    QList<Term> terms;
};

// condition is compiled only for group headers. computeGroups uses its evaluated text as the group
// key.
struct CompiledBand {
    const ReportBand *band = nullptr;
    QList<CompiledObject> objects;
    QList<Term> condition;
};

// Where a band is evaluated: its row and the rows its aggregates cover.
struct Scope {
    // row -1 makes Field terms print nothing. line is what [Line] prints; for a data row r it is r
    // + 1, so numbering starts at 1.
    int row = -1;
    int from = 0, to = 0; // [from, to)
    int page = 1;
    int line = 0;
};

// Thrown by closePage when the sink refuses a page; only runStreamed catches it.
struct StopLayout {};

class Layouter {
public:
    // Dereferences in.tpl and in.data, so both must be non-null and outlive the Layouter.
    explicit Layouter(const ReportInput &in) : m_in(in), m_tpl(*in.tpl), m_data(*in.data) {}

    ReportDocument run()
    {
        // compile runs before any page is made, so an expression error throws ReportError with no
        // page produced.
        compile();
        m_doc.title = m_tpl.title;
        m_doc.page = m_tpl.page;
        m_printable = m_tpl.page.printableMm();
        m_colWidth = m_tpl.page.effectiveColumnWidth();
        m_columns = m_tpl.page.columns;
        const int n = m_data.rowCount();
        computeGroups(n);

        newPage();
        if (m_title)
            placeFullWidth(*m_title, Scope{n > 0 ? 0 : -1, 0, n, 1, 0});
        // On page 1, newPage defers the page header so that it lands under the title placed just
        // above.
        if (m_pageHeader && m_pageHeaderPending)
            placePageHeaderNow();

        const int levels = int(m_groupHeaders.size());
        for (int r = 0; r < n; ++r) {
            // repeatOpenGroupHeaders and placePageHeaderNow read m_nextRow when a page breaks
            // partway through this row.
            m_nextRow = r;
            // Headers of the groups that start at this row, outermost first.
            int firstNew = levels;
            // computeGroups carries a change at one level into every deeper level. So once the
            // outermost level starting at r is found, all levels from it inward start here too.
            for (int l = 0; l < levels; ++l)
                if (m_groupStart[size_t(l)][size_t(r)] == r) {
                    firstNew = l;
                    break;
                }
            if (firstNew < levels) {
                bool breakPage = false;
                // The room needed is the row's grown data band plus every new header. For example,
                // a 6 mm row with 8 mm and 5 mm headers needs 19 mm, which keeps the headers on
                // the same page as their first row.
                double need = m_dataBand ? grownHeight(*m_dataBand, Scope{r, 0, r + 1, 0, r + 1}) : 0;
                for (int l = firstNew; l < levels; ++l) {
                    need += m_groupHeaders[size_t(l)].band->height;
                    // The r > 0 test means the first group never opens a page of its own after the
                    // title.
                    breakPage |= m_groupHeaders[size_t(l)].band->startNewPage && r > 0;
                }
                if (breakPage)
                    newPage();
                else if (m_groupHeaders[size_t(firstNew)].band->keepWithData)
                    ensureRoom(need);
                for (int l = firstNew; l < levels; ++l) {
                    placeInColumn(m_groupHeaders[size_t(l)], groupScope(l, r));
                    // A level is marked open only after its header is placed. A page break while
                    // placing that header therefore does not repeat the header above itself.
                    m_groupOpen[size_t(l)] = true;
                }
            }
            if (m_dataBand) {
                // With startNewPage on the data band, every row after the first begins a page.
                if (m_dataBand->band->startNewPage && r > 0)
                    newPage();
                placeInColumn(*m_dataBand, Scope{r, 0, r + 1, 0, r + 1});
            }
            m_nextRow = r + 1;
            // Footers of the groups that end at this row, innermost first.
            for (int l = levels - 1; l >= 0; --l) {
                // A group ends at r when r is the last row, or when the next row starts a new
                // group at this level.
                const bool ends = r + 1 == n || m_groupStart[size_t(l)][size_t(r + 1)] == r + 1;
                if (ends && m_groupFooters[size_t(l)].band)
                    placeInColumn(m_groupFooters[size_t(l)], groupScope(l, r));
                if (ends)
                    m_groupOpen[size_t(l)] = false;
            }
        }
        // With m_nextRow at n, a page header on a summary-only page gets row -1.
        m_nextRow = n;
        if (m_summary) {
            if (m_summary->band->startNewPage)
                newPage();
            // The summary shows the last row's fields and aggregates over every row.
            placeFullWidth(*m_summary, Scope{n > 0 ? n - 1 : -1, 0, n, 0, n});
        }
        // The note is placed before closePage, so it lands on the last page above that page's
        // footer.
        placeInvalidRowsNote();
        closePage();
        m_doc.pageTotal = m_pageNo;
        m_doc.invalidRows = m_invalidRowCount;
        // In streamed mode closePage has already taken every page out of m_doc.pages, so there is
        // nothing left to fill here.
        fillTotalPages(m_doc.pages, m_pageNo);
        return std::move(m_doc);
    }

    // When the sink refuses a page, the pages already handed over stay with the sink. pageTotal
    // then counts them, including the refused page.
    ReportDocument runStreamed()
    {
        try {
            return run();
        } catch (const StopLayout &) {
            m_doc.pageTotal = m_pageNo;
            return std::move(m_doc);
        }
    }

private:
    // Called during compile, so a bad template stops the layout before any page is made.
    [[noreturn]] void fail(const QString &what) const
    {
        throw ReportError(QStringLiteral("报表模板“%1”无法使用：%2").arg(m_tpl.name, what));
    }

    // Lookup order is the cache, then the fixed values, then the callback. Names are compared
    // case-insensitively; QVariantMap keys are case-sensitive, hence the linear scan. A name the
    // callback does not know is not cached, so it is asked again.
    std::optional<QVariant> variable(const QString &name)
    {
        const QString key = name.toLower();
        auto cached = m_varCache.constFind(key);
        if (cached != m_varCache.cend())
            return *cached;
        for (auto it = m_in.variables.values.cbegin(); it != m_in.variables.values.cend(); ++it)
            if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
                m_varCache.insert(key, it.value());
                return it.value();
            }
        if (m_in.variables.ask) {
            const std::optional<QVariant> v = m_in.variables.ask(name);
            if (v) {
                m_varCache.insert(key, *v);
                return v;
            }
        }
        return std::nullopt;
    }

    // Each parsed part becomes one Term. A part's own format overrides defaultFormat.
    QList<Term> compileText(const QString &text, const QString &defaultFormat)
    {
        QList<ExprPart> parts;
        QString error;
        if (!parseExpressionText(text, &parts, &error))
            fail(error);
        QList<Term> terms;
        for (const ExprPart &p : parts) {
            Term t;
            t.format = p.format.isEmpty() ? defaultFormat : p.format;
            // Money is printed as money whatever a template asks ("0.##",
            // nothing): one form on every page.
            if (!p.literal && p.agg != ExprPart::Count && Money::isField(p.name.trimmed())
                && (t.format.isEmpty() || t.format == QLatin1String("0.##") || t.format == QLatin1String("0.00")))
                t.format = QStringLiteral("#,##0.00");
            if (p.literal) {
                t.kind = Term::Literal;
                t.text = p.text;
            } else if (p.agg != ExprPart::None) {
                t.kind = Term::Aggregate;
                t.agg = p.agg;
                // An aggregate with no field name keeps field -1, which aggregate reads as a count
                // of rows.
                if (!p.name.isEmpty()) {
                    t.field = m_data.fieldIndex(p.name);
                    if (t.field < 0)
                        fail(QStringLiteral("“%1”不是数据中的字段").arg(p.name));
                }
            } else {
                // Non-aggregate names resolve in this order: builtin, then data field, then
                // variable. A field therefore shadows a variable of the same name. Builtins match
                // case-insensitively.
                const QString n = p.name.trimmed();
                static const QHash<QString, Term::Kind> builtins{{QStringLiteral("date"), Term::Date},
                                                                 {QStringLiteral("time"), Term::Time},
                                                                 {QStringLiteral("page"), Term::Page},
                                                                 {QStringLiteral("page#"), Term::Page},
                                                                 {QStringLiteral("totalpages"), Term::TotalPages},
                                                                 {QStringLiteral("totalpages#"), Term::TotalPages},
                                                                 {QStringLiteral("line"), Term::Line},
                                                                 {QStringLiteral("line#"), Term::Line}};
                auto b = builtins.constFind(n.toLower());
                if (b != builtins.cend()) {
                    t.kind = *b;
                } else if ((t.field = m_data.fieldIndex(n)) >= 0) {
                    t.kind = Term::Field;
                } else if (const std::optional<QVariant> v = variable(n)) {
                    t.kind = Term::Value;
                    t.value = *v;
                } else {
                    fail(QStringLiteral("“[%1]”既不是数据中的字段，也不是报表变量").arg(n));
                }
            }
            terms.append(t);
        }
        return terms;
    }

    // Text objects use their own format as the default. Barcodes get an empty default, though the
    // money rule in compileText still applies to them.
    CompiledBand compileBand(const ReportBand &b)
    {
        CompiledBand cb;
        cb.band = &b;
        for (const ReportObject &o : b.objects) {
            CompiledObject co;
            co.obj = &o;
            if (o.kind == ReportObject::Text || o.kind == ReportObject::Barcode)
                co.terms = compileText(o.text, o.kind == ReportObject::Text ? o.format : QString());
            cb.objects.append(co);
        }
        if (b.type == ReportBand::GroupHeader)
            cb.condition = compileText(b.condition, QString());
        return cb;
    }

    // Group bands are stored by their level. Each level must be below the number of group headers
    // the template reports. A level with no footer keeps a null band, which run checks before
    // placing.
    void compile()
    {
        const QList<const ReportBand *> headers = m_tpl.groupHeaders();
        m_groupHeaders.resize(size_t(headers.size()));
        m_groupFooters.resize(size_t(headers.size()));
        for (const ReportBand &b : m_tpl.bands) {
            switch (b.type) {
            case ReportBand::ReportTitle: m_title = std::make_unique<CompiledBand>(compileBand(b)); break;
            case ReportBand::PageHeader: m_pageHeader = std::make_unique<CompiledBand>(compileBand(b)); break;
            case ReportBand::PageFooter: m_pageFooter = std::make_unique<CompiledBand>(compileBand(b)); break;
            case ReportBand::ReportSummary: m_summary = std::make_unique<CompiledBand>(compileBand(b)); break;
            case ReportBand::Data: m_dataBand = std::make_unique<CompiledBand>(compileBand(b)); break;
            case ReportBand::GroupHeader: m_groupHeaders[size_t(b.level)] = compileBand(b); break;
            case ReportBand::GroupFooter: m_groupFooters[size_t(b.level)] = compileBand(b); break;
            }
        }
    }

    // Row 0 starts every group. Each level's key is its condition evaluated on the row alone. For
    // example, level-0 keys A,A,B with level-1 keys x,y,y give starts [0,0,2] and [0,1,2]. Row 2
    // starts a level-1 group because level 0 changed.
    void computeGroups(int n)
    {
        const int levels = int(m_groupHeaders.size());
        m_groupStart.assign(size_t(levels), std::vector<int>(size_t(n), 0));
        m_groupOpen.assign(size_t(levels), false);
        std::vector<QString> prev(static_cast<size_t>(levels), QString());
        for (int r = 0; r < n; ++r) {
            bool changed = r == 0;
            for (int l = 0; l < levels; ++l) {
                const QString key = evalTerms(m_groupHeaders[size_t(l)].condition, Scope{r, r, r + 1, 0, r + 1});
                changed = changed || key != prev[size_t(l)];
                prev[size_t(l)] = key;
                m_groupStart[size_t(l)][size_t(r)] = changed ? r : m_groupStart[size_t(l)][size_t(r - 1)];
            }
        }
    }

    // The scope of group level l around row r: the group's first row for its
    // fields in a header, its last in a footer; its rows for aggregates.
    Scope groupScope(int l, int r)
    {
        // The end of the group is found by scanning forward while the start stays the same. For
        // example, starts [0,0,0,3] with r=1 give from 0 and to 3.
        const int n = m_data.rowCount();
        const int from = m_groupStart[size_t(l)][size_t(r)];
        int to = r + 1;
        while (to < n && m_groupStart[size_t(l)][size_t(to)] == from)
            ++to;
        return Scope{r, from, to, 0, r + 1};
    }

    // The sum and count of a field over rows [from, to), each group over its
    // own rows. A range that goes on from where the last one of the same field
    // and start ended (a running total, a group footer after its header) is
    // extended, not summed again.
    struct RangeSum {
        // The end of the rows already folded in. A later request with the same field and start
        // continues from here.
        int to = 0;
        ExactSum sum;
        // Also counts cells that summableNumber flags as invalid.
        qint64 count = 0;   // cells not empty
        qint64 numbers = 0; // cells holding a finite number
    };

    // Results are cached by (field, first row). A shorter request than the cached one resets the
    // entry and counts again. A running total asking [0,4) and then [0,7) adds only rows 4 to 6. A
    // footer repeating its header's [10,15) adds nothing. Cells for which summableNumber returns
    // no number are skipped entirely.
    const RangeSum &rangeSum(int field, int from, int to)
    {
        RangeSum &rs = m_rangeSums[{field, from}];
        // A new entry has to = 0, so the next check moves it up to from.
        if (rs.to > to)
            rs = RangeSum{from, {}, 0, 0};
        if (rs.to < from)
            rs.to = from;
        for (int r = rs.to; r < to; ++r) {
            const QVariant v = m_data.value(r, field);
            bool invalid = false;
            const std::optional<double> x = summableNumber(v, &invalid);
            if (!x)
                continue;
            ++rs.count;
            if (invalid) {
                noteInvalidRow(r);
                continue;
            }
            rs.sum.add(*x);
            ++rs.numbers;
        }
        rs.to = to;
        return rs;
    }

    // The bitmap is sized to the row count on first use. A row is counted once, however many
    // fields or ranges hit it.
    void noteInvalidRow(int r)
    {
        if (m_invalidRows.empty())
            m_invalidRows.assign(size_t(m_data.rowCount()), false);
        if (!m_invalidRows[size_t(r)]) {
            m_invalidRows[size_t(r)] = true;
            ++m_invalidRowCount;
        }
    }

    // The range is clamped so that from >= 0 and to >= from. MIN and MAX skip null cells and give
    // an invalid QVariant on an empty range. AVG divides only by the finite numbers: cells 2, 4
    // and one flagged invalid give count 3, numbers 2, average 3.
    QVariant aggregate(const Term &t, const Scope &s)
    {
        const int from = qMax(0, s.from), to = qMax(from, s.to);
        if (t.agg == ExprPart::Count && t.field < 0)
            return qint64(to - from);
        if (t.agg == ExprPart::Min || t.agg == ExprPart::Max) {
            QVariant best;
            for (int r = from; r < to; ++r) {
                const QVariant v = m_data.value(r, t.field);
                if (v.isNull() || !v.isValid())
                    continue;
                if (!best.isValid() || (t.agg == ExprPart::Min ? QVariant::compare(v, best) < 0 : QVariant::compare(v, best) > 0))
                    best = v;
            }
            return best;
        }
        const RangeSum &rs = rangeSum(t.field, from, to);
        switch (t.agg) {
        case ExprPart::Count: return rs.count;
        case ExprPart::Sum: return rs.sum.roundedToCents(); // printed with at most two decimals
        case ExprPart::Avg: return rs.numbers > 0 ? QVariant(rs.sum.value() / double(rs.numbers)) : QVariant();
        default: return QVariant();
        }
    }

    // The report's last line says how many rows held a value that is not a
    // finite number, which its sums counted as 0.
    void placeInvalidRowsNote()
    {
        // Nothing is added when every summed cell held a finite number.
        if (m_invalidRowCount == 0)
            return;
        // The note is a fixed 7 mm row across the full printable width.
        const double h = 7.0;
        double y = m_y;
        if (m_tpl.page.flowAcross && m_columns > 1)
            y = m_rowTop + m_rowHeight;
        // A new page is opened only when the note overflows and something is already on the page.
        // This way a short page cannot loop forever.
        if (y + h > bodyBottom() + 0.001 && y > m_colTop + 0.001) {
            newPage();
            y = m_y;
        }
        ReportPrimitive p;
        p.kind = ReportPrimitive::Text;
        p.band = ReportBand::ReportSummary;
        p.rect = QRectF(m_printable.left(), y, m_printable.width(), h);
        p.font = m_tpl.font;
        p.align = Qt::AlignLeft | Qt::AlignVCenter;
        p.text = invalidRowsNote(m_invalidRowCount);
        m_doc.pages.last().items.append(p);
        m_y = y + h;
    }

    // Terms are evaluated in order and their texts concatenated. Time reads the clock at each
    // evaluation, unlike Date, which uses in.today. A Field term with row -1 adds nothing.
    QString evalTerms(const QList<Term> &terms, const Scope &s)
    {
        QString out;
        for (const Term &t : terms) {
            switch (t.kind) {
            case Term::Literal: out += t.text; break;
            case Term::Field:
                if (s.row >= 0)
                    out += formatReportValue(m_data.value(s.row, t.field), t.format);
                break;
            case Term::Value: out += formatReportValue(t.value, t.format); break;
            case Term::Date: out += formatReportValue(m_in.today, t.format.isEmpty() ? QStringLiteral("date") : t.format); break;
            case Term::Time: out += QTime::currentTime().toString(QStringLiteral("HH:mm:ss")); break;
            case Term::Page: out += QString::number(s.page); break;
            case Term::TotalPages: out += kTotalPages; break;
            case Term::Line: out += QString::number(s.line); break;
            case Term::Aggregate: out += formatReportValue(aggregate(t, s), t.format); break;
            }
        }
        return out;
    }

    // ---- pages and columns ----

    double bodyBottom() const { return m_printable.bottom() - (m_pageFooter ? m_pageFooter->band->height : 0); }

    // Closes the current page, adding its footer and streaming it, unless this is the first page.
    // On later pages the page header is placed at once; on page 1 run places it after the title.
    // Open group headers follow, and only then is m_colTop set, so columns start below all of
    // them.
    void newPage()
    {
        if (m_pageNo > 0)
            closePage();
        m_doc.pages.append(ReportPage());
        ++m_pageNo;
        m_pageRowsFrom = -1;
        m_pageRowsTo = -1;
        m_y = m_printable.top();
        const bool first = m_pageNo == 1;
        m_pageHeaderPending = m_pageHeader && (!first || m_pageHeader->band->printOnFirstPage);
        if (!first && m_pageHeaderPending)
            placePageHeaderNow();
        repeatOpenGroupHeaders();
        m_colTop = m_y;
        m_col = 0;
        m_rowTop = m_y;
        m_rowHeight = 0;
    }

    // A page that starts inside groups names them again: each open group's
    // header, outermost first, its last text marked as continued. They are
    // set at the top of the fresh page whatever their height, so a page too
    // small for them cannot send the layout round in circles.
    void repeatOpenGroupHeaders()
    {
        for (size_t l = 0; l < m_groupHeaders.size(); ++l) {
            const CompiledBand &b = m_groupHeaders[l];
            // Skips closed groups, headers not set to repeat, and the start of the report before
            // any row.
            if (!m_groupOpen[l] || !b.band || !b.band->repeatOnNewPage || m_nextRow <= 0)
                continue;
            // the group of the last row placed, or of the row about to be
            const int row = qMin(m_nextRow, m_data.rowCount() - 1);
            // If the row's group began before m_nextRow, that group is the one in progress.
            // Otherwise m_nextRow starts a new group, so the open one is the previous row's. For
            // example, starts [0,0,0,3] with m_nextRow 3 give inside 2, first 0.
            const int inside = m_groupStart[l][size_t(row)] < m_nextRow ? row : m_nextRow - 1;
            const int first = m_groupStart[l][size_t(inside)];
            Scope s = groupScope(int(l), first);
            s.page = m_pageNo;
            emitBand(b, QPointF(m_printable.left(), m_y), s, b.band->continuedText);
            // A repeated header takes its fixed height; it is never grown.
            m_y += b.band->height;
        }
    }

    // The page header sits under the report title on the first page; its
    // fields are those of the first row the page will hold.
    void placePageHeaderNow()
    {
        // The header shows the next row's fields, or none once all rows are placed. Its aggregates
        // get the empty range [m_nextRow, m_nextRow). The column cursor restarts below the header.
        m_pageHeaderPending = false;
        const int n = m_data.rowCount();
        const int row = m_nextRow < n ? m_nextRow : -1;
        emitBand(*m_pageHeader, QPointF(m_printable.left(), m_y), Scope{row, m_nextRow, m_nextRow, m_pageNo, m_nextRow});
        m_y += m_pageHeader->band->height;
        m_colTop = m_y;
        m_rowTop = m_y;
        m_rowHeight = 0;
        m_col = 0;
    }

    void closePage()
    {
        const int page = m_pageNo;
        const int from = m_pageRowsFrom < 0 ? 0 : m_pageRowsFrom;
        const int to = m_pageRowsFrom < 0 ? 0 : m_pageRowsTo;
        const bool first = page == 1;
        if (m_pageFooter && (!first || m_pageFooter->band->printOnFirstPage))
            emitBand(*m_pageFooter, QPointF(m_printable.left(), bodyBottom()),
                     Scope{m_pageRowsTo > 0 ? m_pageRowsTo - 1 : -1, from, to, page, to});
        if (m_in.pageSink) {
            // Streamed: the page leaves the document as soon as it is whole.
            ReportPage done = m_doc.pages.takeLast();
            // Without a count from an earlier pass, the marker stays in the streamed page's text.
            if (m_in.totalPages > 0) {
                QList<ReportPage> one{std::move(done)};
                fillTotalPages(one, m_in.totalPages);
                done = std::move(one.first());
            }
            // The sink receives the page by non-const reference; returning false ends the layout
            // through StopLayout.
            if (!m_in.pageSink(done, page)) {
                m_doc.pageTotal = page;
                throw StopLayout();
            }
        }
    }

    static void fillTotalPages(QList<ReportPage> &pages, int total) { fillReportTotalPages(pages, total); }

    // Moves to a fresh column or page unless `h` mm still fit where the next band would go.
    void ensureRoom(double h)
    {
        // When columns flow across, a band that does not fit opens a new page rather than a new
        // column. Bands are never split, so a band taller than the body is placed anyway once at
        // the top. The 0.001 mm slack absorbs floating-point rounding.
        if (m_tpl.page.flowAcross && m_columns > 1) {
            // The next band goes into the current row, which starts at m_rowTop.
            if (m_rowTop + h > bodyBottom() + 0.001 && m_rowTop > m_colTop + 0.001)
                newPage();
            return;
        }
        const bool atTop = m_y <= m_colTop + 0.001;
        // For example, with bodyBottom at 270, m_y at 265 and h of 8, 273 overflows and the band
        // moves to the next column.
        if (m_y + h > bodyBottom() + 0.001 && !atTop)
            nextColumn();
    }

    // The next column starts again at m_colTop on the same page; after the last column a new page
    // opens.
    void nextColumn()
    {
        if (m_col + 1 < m_columns) {
            ++m_col;
            m_y = m_colTop;
        } else {
            newPage();
        }
    }

    // The height of a band over its scope: a band that can grow is as tall
    // as its wrapping texts need.
    double grownHeight(const CompiledBand &b, const Scope &s)
    {
        // Only non-empty word-wrapping Text objects can grow the band. The object's space below it
        // is kept. With a band of 8, an object spanning 1 to 7, and text needing 10 mm (+1 = 11),
        // the band becomes 1 + 11 + 1 = 13 mm.
        double h = b.band->height;
        if (!b.band->canGrow)
            return h;
        for (const CompiledObject &co : b.objects) {
            const ReportObject &o = *co.obj;
            if (o.kind != ReportObject::Text || !o.wordWrap)
                continue;
            ReportPrimitive p;
            p.rect = o.rect;
            p.font = o.font;
            p.align = o.align;
            p.wordWrap = true;
            p.text = evalTerms(co.terms, s);
            if (p.text.isEmpty())
                continue;
            // A little room above and below the lines, as the printed cells have.
            const double need = reportWrappedTextHeightMm(p) + 1.0;
            h = qMax(h, o.rect.top() + need + (b.band->height - o.rect.bottom()));
        }
        return h;
    }

    void placeInColumn(const CompiledBand &b, Scope s)
    {
        // With columns flowing across, bands fill the cells of a row left to right, and the row is
        // as tall as its tallest cell. Heights 6, 9 and 6 in three columns move the next row down
        // 9 mm. Otherwise bands stack down the current column.
        const double h = grownHeight(b, s);
        QPointF at;
        if (m_tpl.page.flowAcross && m_columns > 1) {
            ensureRoom(h);
            at = QPointF(m_printable.left() + m_col * m_colWidth, m_rowTop);
            m_rowHeight = qMax(m_rowHeight, h);
            if (++m_col >= m_columns) {
                m_col = 0;
                m_rowTop += m_rowHeight;
                m_rowHeight = 0;
            }
            // m_y marks where a full-width band would start: under the whole row once the row is
            // full, or below its tallest cell so far.
            m_y = m_rowTop + (m_col == 0 ? 0 : m_rowHeight);
        } else {
            ensureRoom(h);
            at = QPointF(m_printable.left() + m_col * m_colWidth, m_y);
            m_y += h;
        }
        // Set after ensureRoom, which may have opened a new page.
        s.page = m_pageNo;
        if (b.band->type == ReportBand::Data) {
            // Data bands record the rows this page holds, for the page footer's scope.
            if (m_pageRowsFrom < 0)
                m_pageRowsFrom = s.row;
            m_pageRowsTo = s.row + 1;
        }
        emitBand(b, at, s, QString(), h - b.band->height);
    }

    // Title and summary span every column, under whatever the columns hold.
    void placeFullWidth(const CompiledBand &b, Scope s)
    {
        // In flowing mode the band starts under the current, possibly partial, row. Title and
        // summary keep their fixed height; they are never grown.
        double y = m_y;
        if (m_tpl.page.flowAcross && m_columns > 1)
            y = m_rowTop + m_rowHeight;
        if (y + b.band->height > bodyBottom() + 0.001 && y > m_colTop + 0.001) {
            newPage();
            y = m_y;
        }
        s.page = m_pageNo;
        emitBand(b, QPointF(m_printable.left(), y), s);
        m_y = y + b.band->height;
        // Raising m_colTop makes later columns start below this band, not above it.
        m_colTop = qMax(m_colTop, m_y);
        m_rowTop = m_y;
        m_rowHeight = 0;
        m_col = 0;
    }

    // `grow`: the mm the band grew by; the objects that reach its bottom grow as much.
    void emitBand(const CompiledBand &b, const QPointF &origin, const Scope &s, const QString &continued = QString(), double grow = 0)
    {
        // The band always goes on the page being filled. lastText finds the object that takes the
        // continued text.
        ReportPage &page = m_doc.pages.last();
        int lastText = -1;
        for (int i = 0; i < b.objects.size(); ++i)
            if (b.objects[i].obj->kind == ReportObject::Text)
                lastText = i;
        for (const CompiledObject &co : b.objects) {
            const ReportObject &o = *co.obj;
            ReportPrimitive p;
            p.band = b.band->type;
            p.row = b.band->type == ReportBand::Data ? s.row : -1;
            p.rect = o.rect.translated(origin);
            // Objects reaching the band's bottom, within 0.001 mm, stretch by the growth so that
            // cell frames stay aligned.
            if (grow > 0 && o.rect.bottom() >= b.band->height - 0.001)
                p.rect.setHeight(p.rect.height() + grow);
            p.font = o.font;
            p.color = o.color;
            p.fill = o.fill;
            p.lineWidth = o.lineWidth;
            switch (o.kind) {
            case ReportObject::Text:
                p.kind = ReportPrimitive::Text;
                p.text = evalTerms(co.terms, s);
                if (!continued.isEmpty() && lastText >= 0 && &co == &b.objects[lastText])
                    p.text += continued;
                p.align = o.align;
                p.wordWrap = o.wordWrap;
                p.shrinkToFit = o.shrinkToFit;
                p.elide = o.elide;
                page.items.append(p);
                // Frame lines are added after their text, carrying the cell's band and row.
                emitFrame(page, p, o.frame);
                break;
            case ReportObject::Line:
                p.kind = ReportPrimitive::Line;
                page.items.append(p);
                break;
            case ReportObject::Rect:
                p.kind = ReportPrimitive::Rect;
                p.radius = o.radius;
                page.items.append(p);
                break;
            case ReportObject::Barcode: emitBarcode(page, p, o, evalTerms(co.terms, s)); break;
            }
        }
    }

    // frame is a bitmask of sides. Each set side becomes a Line whose rect runs from its start
    // point to its end point.
    void emitFrame(ReportPage &page, const ReportPrimitive &cell, int frame)
    {
        if (!frame)
            return;
        const QRectF r = cell.rect;
        auto line = [&](QPointF a, QPointF b) {
            ReportPrimitive l;
            l.kind = ReportPrimitive::Line;
            l.band = cell.band;
            l.row = cell.row;
            l.rect = QRectF(a, b);
            l.lineWidth = cell.lineWidth;
            l.color = cell.color;
            page.items.append(l);
        };
        if (frame & ReportObject::Top)
            line(r.topLeft(), r.topRight());
        if (frame & ReportObject::Bottom)
            line(r.bottomLeft(), r.bottomRight());
        if (frame & ReportObject::Left)
            line(r.topLeft(), r.bottomLeft());
        if (frame & ReportObject::Right)
            line(r.topRight(), r.bottomRight());
    }

    // The symbol's bars come in module units across and fractions of the height down, and are
    // scaled into the bars area. A 60 mm rect of 120 modules gives 0.5 mm per module.
    void emitBarcode(ReportPage &page, ReportPrimitive p, const ReportObject &o, const QString &data)
    {
        p.kind = ReportPrimitive::Barcode;
        p.text = data;
        const Code128Symbol sym = encodeCode128B(data);
        // Converts points to mm and allows 1.6 lines: a 10 pt font reserves about 5.6 mm.
        const double textH = o.showText ? o.font.size * 25.4 / 72.0 * 1.6 : 0.0; // a CJK font's line is about 1.5 em
        const QRectF barsArea(p.rect.left(), p.rect.top(), p.rect.width(), qMax(1.0, p.rect.height() - textH));
        if (sym.ok && sym.modules > 0) {
            p.symbolText = sym.text;
            p.modules = sym.modules;
            const double mm = barsArea.width() / sym.modules;
            for (const QRectF &b : sym.bars)
                p.bars.append(QRectF(barsArea.left() + b.x() * mm, barsArea.top() + b.y() * barsArea.height(), b.width() * mm,
                                     b.height() * barsArea.height()));
        }
        page.items.append(p);
        // When encoding fails, the primitive has no bars and the text fills the whole rect
        // instead.
        if (o.showText || !sym.ok) {
            // The data under the bars; alone, in the bars' place, when it cannot be encoded.
            ReportPrimitive t;
            t.kind = ReportPrimitive::Text;
            t.band = p.band;
            t.row = p.row;
            t.text = data;
            t.font = o.font;
            t.align = Qt::AlignHCenter | Qt::AlignVCenter;
            t.shrinkToFit = true;
            t.rect = sym.ok ? QRectF(p.rect.left(), barsArea.bottom(), p.rect.width(), textH) : p.rect;
            page.items.append(t);
        }
    }

    const ReportInput &m_in;
    const ReportTemplate &m_tpl;
    const ReportData &m_data;
    ReportDocument m_doc;
    // Keys are lowercased, so differently cased names share one entry.
    QHash<QString, QVariant> m_varCache;

    // Each pointer stays null when the template has no band of that type.
    std::unique_ptr<CompiledBand> m_title, m_pageHeader, m_pageFooter, m_summary, m_dataBand;
    std::vector<CompiledBand> m_groupHeaders, m_groupFooters;
    std::vector<std::vector<int>> m_groupStart; // [level][row] = first row of the row's group
    std::vector<bool> m_groupOpen;              // [level]: header placed, footer not yet
    std::map<std::pair<int, int>, RangeSum> m_rangeSums; // (field, first row)
    // Indexed by row, and sized on first use by noteInvalidRow.
    std::vector<bool> m_invalidRows;
    int m_invalidRowCount = 0;

    QRectF m_printable;
    double m_colWidth = 0;
    int m_columns = 1;
    int m_col = 0;
    // m_colTop is where the columns start on the current page; m_rowTop and m_rowHeight track the
    // current row when columns flow across.
    double m_y = 0, m_colTop = 0, m_rowTop = 0, m_rowHeight = 0;
    bool m_pageHeaderPending = false;
    int m_nextRow = 0; // the first row not yet placed
    int m_pageNo = 0;  // the page being filled, from 1
    // The first data row on the page and one past the last; -1 while the page has none.
    int m_pageRowsFrom = -1, m_pageRowsTo = -1;
};

} // namespace

// The count is formatted into a fixed message that placeInvalidRowsNote prints.
QString invalidRowsNote(int rows)
{
    return QStringLiteral("注：有 %1 行的数值不是有效数字，小计和合计中按 0 计。").arg(rows);
}

// Only Text primitives are rewritten; every occurrence of the marker is replaced.
void fillReportTotalPages(QList<ReportPage> &pages, int total)
{
    const QString text = QString::number(total);
    for (ReportPage &p : pages)
        for (ReportPrimitive &prim : p.items)
            if (prim.kind == ReportPrimitive::Text && prim.text.contains(kTotalPages))
                prim.text.replace(kTotalPages, text);
}

// Matches the word case-insensitively anywhere in a Text object's expression, literal text
// included; barcodes are not checked.
bool usesTotalPages(const ReportTemplate &tpl)
{
    for (const ReportBand &b : tpl.bands)
        for (const ReportObject &o : b.objects)
            if (o.kind == ReportObject::Text && (o.text.contains(QLatin1String("TotalPages"), Qt::CaseInsensitive)))
                return true;
    return false;
}

// The cache sits behind a shared_ptr, so every copy of the returned variables shares it across
// layouts. A counting pass and a streamed pass therefore ask each name once. Unknown names are
// cached as nullopt too.
ReportVariables cachedVariables(const ReportVariables &vars)
{
    ReportVariables out = vars;
    if (!vars.ask)
        return out;
    auto answered = std::make_shared<QHash<QString, std::optional<QVariant>>>();
    auto ask = vars.ask;
    out.ask = [answered, ask](const QString &name) -> std::optional<QVariant> {
        const QString key = name.toLower();
        auto it = answered->constFind(key);
        if (it != answered->cend())
            return *it;
        const std::optional<QVariant> v = ask(name);
        answered->insert(key, v);
        return v;
    };
    return out;
}

// Supplying a sink selects streamed mode, which ends quietly when the sink refuses a page. A
// ReportError from compile reaches the caller in both modes.
ReportDocument layoutReport(const ReportInput &in)
{
    Q_ASSERT(in.tpl && in.data);
    Layouter l(in);
    return in.pageSink ? l.runStreamed() : l.run();
}
