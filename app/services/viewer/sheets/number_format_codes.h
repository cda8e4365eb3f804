#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Spreadsheet number-format codes (`0.00`, `#,##0;[Red](#,##0)`, `m/d/yyyy`, `# ?/?`, `[h]:mm`, `@`)
// parsed into up to four sections and analysed into the layout the renderer follows. Parsing
// never fails: empty codes, codes of 256 units or more and codes that do not parse are General.
// Parsed codes are kept in a NumberFormatCache; one cache belongs to one reading worker.
namespace orvo {

// The 64 default indexed colours, opaque ARGB; `[ColorN]` is entry N + 7.
extern const std::array<std::uint32_t, 64> defaultIndexedPalette;

namespace numfmt {

// Kinds 10..19 are the date and time kinds; the analysis relies on that range.
enum class TokKind : std::uint8_t {
    literal = 0,
    digit = 1,
    decimalPoint = 2,
    comma = 3,
    percent = 4,
    exponent = 5,
    textValue = 6,
    general = 7,
    slash = 8,
    consumed = 9,
    year = 10,
    month = 11,
    minute = 12,
    day = 13,
    hour = 14,
    second = 15,
    amPm = 16,
    elapsedHours = 17,
    elapsedMinutes = 18,
    elapsedSeconds = 19,
    subSecond = 20,
};

constexpr bool isDateKind(TokKind kind)
{
    return kind >= TokKind::year && kind <= TokKind::elapsedSeconds;
}

struct Tok {
    TokKind kind = TokKind::literal;
    QString text;
    // Run length of date letters or elapsed units; for an exponent 1 when written with "+"; for
    // AM/PM 1 for the short a/p form.
    int count = 0;
};

enum class CondOp : std::uint8_t {
    less = 0,
    atMost = 1,
    greater = 2,
    atLeast = 3,
    equal = 4,
    notEqual = 5
};

struct Cond {
    CondOp op = CondOp::less;
    double value = 0;

    bool satisfiedBy(double v) const;
};

struct Section {
    std::vector<Tok> tokens;
    std::optional<std::uint32_t> color;
    std::optional<Cond> condition;
    bool isDate = false;
    bool hasText = false;
    bool grouping = false;
    int scaleThousands = 0;
    int percents = 0;
    int intEnd = 0;
    int pointAt = -1;
    int exponentAt = -1;
    int intDigits = 0;
    int fracDigits = 0;
    bool intHasHash = false;
    int minExponentDigits = 1;
    bool isFraction = false;
    int numeratorStart = 0;
    int slashAt = 0;
    int denominatorEnd = 0;
    int denominatorDigits = 0;
    int fixedDenominator = 0;
    bool fractionWhole = false;
    bool hasAmPm = false;
    int subSecondDigits = 0;
    bool hasDate = false;
};

struct Format {
    std::vector<Section> sections;
    bool isGeneral = false;
    bool hasConditions = false;
    int textSection = -1; // index into sections, -1 for none
    // One section holding only the General token: renders exactly like the General format.
    bool plainGeneral = false;
};

using FormatPtr = std::shared_ptr<const Format>;

// Raised by parse() for an unclosed quote or bracket and a condition without a number.
struct InvalidFormat {};

// The one shared General format: no sections.
const FormatPtr &generalFormat();

Format parse(const QString &code);
FormatPtr parseSafe(const QString &code);

} // namespace numfmt

// Parsed codes, most recently used last, with a one-entry memo in front for runs of cells that
// share a code. Not thread-safe: each reading worker keeps its own.
class NumberFormatCache {
public:
    static constexpr int capacity = 256;

    NumberFormatCache();
    ~NumberFormatCache();
    NumberFormatCache(const NumberFormatCache &) = delete;
    NumberFormatCache &operator=(const NumberFormatCache &) = delete;

    const numfmt::FormatPtr &lookup(const QString &code);
    void clear();
    int size() const;

    // The cache of the calling thread, used by the calls that take none.
    static NumberFormatCache &forThisThread();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// True for General codes (any case, the empty code, codes that do not parse or are too long);
// a style with such a code lets the sheet view shrink its numbers to fit.
bool isGeneralFormat(const QString &code);
bool isGeneralFormat(const QString &code, NumberFormatCache &cache);

} // namespace orvo
