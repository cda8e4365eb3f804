#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>

// Renders a cell value through its number-format code into the text (and the optional colour) a
// spreadsheet cell shows. Independent of the system locale: English month and weekday names, "."
// as decimal point and "," between thousands. Rendering never fails and is bounded for any code.
namespace orvo {

class NumberFormatCache;

struct FormattedCell {
    QString text;
    std::optional<std::uint32_t>
        color; // ARGB of the section colour; none = the style's font colour

    bool operator==(const FormattedCell &) const = default;
    QString toString() const;
};

// value: null (invalid QVariant), bool, an integer or real number, or a text. Other kinds show
// their text form. The code "General" is what a cell without a number format has.
FormattedCell formatCellValue(const QVariant &value, const QString &code, bool date1904);
FormattedCell formatCellValue(const QVariant &value, const QString &code, bool date1904,
                              NumberFormatCache &cache);

// The General text of a number: at most 10 significant digits, up to 11 integer digits, else
// scientific with 6 significant digits.
QString generalNumberText(double x);

// Successively shorter General renderings of x for narrow columns, each shorter than the one
// before and than the full General text; empty for 0, NaN and infinities.
QStringList generalShrinkCandidates(double x);

} // namespace orvo
