#pragma once
#include <QString>
#include <optional>

// Money in one place: how an amount is rounded to cents, how it is written
// (grids, editors, print-outs, CSV, the status strip) and which amounts the
// register takes. Every window, export and report goes through here, so the
// same price shows the same cents wherever it is seen.
namespace Money {

// The largest amount a money field takes: cents stay exact in a double far
// beyond this, and no item's price comes near it.
constexpr double Largest = 999999999999.99;

// The amount rounded to cents, half away from zero, on its shortest decimal
// form (the shortest decimal that reads back as the stored double): 2.675
// is "2.675" and becomes 2.68, 1.005 becomes 1.01, -0.125 becomes -0.13. An
// amount that is not readable (isReadable) stays as it is.
double rounded(double v);

// A finite amount below 1e18: what a sum of a million items at the largest
// price can reach. Anything else (an infinity, NaN, 1e308 written by another
// program) is shown as notANumberText(), never as hundreds of digits.
bool isReadable(double v);

// Two decimals with thousands separators: "1,234.50", for places the clerk reads.
QString text(double v);
// Two decimals without separators: "1234.50", for editors and CSV files.
QString plainText(double v);
// What a money cell shows when it holds no readable amount.
QString notANumberText();

// Whether a column holds money (物品原值, 维修费用, the summary's values, present value).
bool isField(const QString &column);

// Empty when `v` may be stored in the money field called `label`; otherwise
// the message that refuses it, naming the field.
QString refusal(const QString &label, double v);
// The amount typed as `text` (blanks, thousands separators allowed), or
// nullopt when it is not a number at all.
std::optional<double> parse(const QString &text);

} // namespace Money
