#pragma once
#include <QVariant>
#include <optional>
#include <vector>

// A sum of doubles without rounding on the way: the partial sums are kept as
// a list of doubles that do not overlap (Shewchuk's method), so adding a
// price of 1e13 or 1e300 and taking it away again leaves the cents exactly as
// they were, and value() is the double nearest to the true sum. Subtotals and
// totals printed with two decimals therefore agree with the rows under them.
class ExactSum {
public:
    void add(double x);
    // The double nearest to the sum.
    double value() const;
    // The sum rounded to cents as every money figure is (Money::rounded):
    // half away from zero on the shortest decimal form of value(), so a
    // subtotal of one row prints the row's cents, and a price of 1e13 added
    // and taken away again leaves the cents of the rest as they were.
    double roundedToCents() const;
    bool isEmpty() const { return m_partials.empty(); }

private:
    std::vector<double> m_partials;
};

// The number a report sums for a cell: nullopt for an empty cell, which adds
// nothing; `invalid` is set for a cell that holds something that is not a
// finite number (NaN, an infinity, a text that is not a number), which a sum
// counts as 0 and a report points out.
std::optional<double> summableNumber(const QVariant &v, bool *invalid);
