/*
 * Turns a cell value and its number-format code into display text plus an optional colour.
 * Booleans and error strings bypass the code, other strings go to its text section, and finite
 * numbers go to the section picked by sign or condition, which is written either as a date or as a
 * number. Except for whole numbers in General, numeric text is built from a 15-digit decimal
 * string that is rounded in decimal and then fed through the section's tokens. Parsed formats come
 * from a cache that must belong to the calling thread, and exceptions stop at the public entry
 * point. General texts of decreasing length are also produced here, for views that shrink numbers
 * to fit.
 */
#include "services/viewer/sheets/number_format_rendering.h"

#include "services/viewer/sheets/number_format_codes.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace orvo {

namespace {

using numfmt::Section;
using numfmt::Tok;
using numfmt::TokKind;

// Counted in UTF-16 units. A number or date longer than this is replaced by hashes, while text is
// cut.
constexpr qsizetype maxRenderedLength = 255;

// Shown for values the code cannot express: negative dates, dates past the last supported day,
// numbers that scaling makes infinite, and results that come out too long. The width is fixed and
// unrelated to the column.
QString overflowText()
{
    return QStringLiteral("########");
}

// ---------------------------------------------------------------------------------------------
// Decimal digit strings. Every number is rendered from its 15 significant digits, so values print
// as their 15-digit decimal form would, not as the exact binary value.

struct Digits {
    // Characters '0' to '9', most significant first; just the first len of them count, so rounding
    // can shorten the number without clearing the rest.
    std::array<char, 16> d{};
    int len = 0; // 0 means the value rounded to nothing
    // For 1234.5 the digits are 12345 followed by zeros and exp is 3, so place 3 is the 1 and
    // place -1 is the 5.
    int exp = 0; // decimal exponent of d[0]

    // Callers must test this before reading exp, which keeps its old value when rounding leaves
    // nothing.
    bool empty() const { return len == 0; }
    // The digit at the decimal place 10^place; places beyond the string are 0.
    char at(int place) const
    {
        const int i = exp - place;
        return (i >= 0 && i < len) ? d[size_t(i)] : '0';
    }
};

// The 15 significant digits of x in [1e-13, 1e15) with exact integer arithmetic, or none
// when x lies outside or its rounding is a tie (left to to_chars, which settles ties by the
// digit before). x = m * 2^q exactly, so x * 10^k = m * 5^k * 2^(q + k): an integer of at most
// 53 + 63 bits shifted right, whose dropped bits decide the rounding.
std::optional<Digits> sig15Exact(double x)
{
    // Written as a negated range test so that NaN is turned away too. The range also excludes
    // subnormal numbers, which lack the implicit top bit added to the mantissa below.
    if (!(x >= 1e-13 && x < 1e15))
        return std::nullopt;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t mantissa =
        (bits & ((std::uint64_t(1) << 52) - 1)) | (std::uint64_t(1) << 52);
    // The sign bit is 0 because x is positive, so the top bits are the biased exponent alone. 1075
    // is the bias 1023 plus the 52 fraction bits, which makes the mantissa a whole number.
    const int q = int(bits >> 52) - 1075;
    // Powers 5^0 to 5^27. The largest is below 2^63, so its product with a 53-bit mantissa fits in
    // 128 bits. Allowing a larger k means extending this table and rechecking that width.
    static constexpr std::uint64_t kPower5[] = {1ull,
                                                5ull,
                                                25ull,
                                                125ull,
                                                625ull,
                                                3125ull,
                                                15625ull,
                                                78125ull,
                                                390625ull,
                                                1953125ull,
                                                9765625ull,
                                                48828125ull,
                                                244140625ull,
                                                1220703125ull,
                                                6103515625ull,
                                                30517578125ull,
                                                152587890625ull,
                                                762939453125ull,
                                                3814697265625ull,
                                                19073486328125ull,
                                                95367431640625ull,
                                                476837158203125ull,
                                                2384185791015625ull,
                                                11920928955078125ull,
                                                59604644775390625ull,
                                                298023223876953125ull,
                                                1490116119384765625ull,
                                                7450580596923828125ull};
    constexpr std::uint64_t kLow = 100'000'000'000'000ull;    // 10^14
    constexpr std::uint64_t kHigh = 1'000'000'000'000'000ull; // 10^15
    int e = int(std::floor(std::log10(x)));
    // The estimate of the decimal exponent may be one off next to a power of ten.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Scales x so that its integer part has 15 digits. For 1.5, e is 0, k is 14, q is -52 and
        // the shift is 38, which gives whole = 150000000000000.
        const int k = 14 - e;
        if (k < 0 || k > 27)
            return std::nullopt;
        const int shift = -(q + k);
        if (shift <= 0 || shift >= 120)
            return std::nullopt;
        const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPower5[k];
        std::uint64_t whole = std::uint64_t(scaled >> shift);
        // Fewer than 15 digits means the exponent estimate was too high, and 16 digits means it
        // was too low. Either way the scaling is redone with the corrected exponent, since k and
        // the shift depend on it.
        if (whole < kLow) {
            --e;
            continue;
        }
        if (whole >= kHigh) {
            ++e;
            continue;
        }
        const unsigned __int128 dropped =
            scaled & ((static_cast<unsigned __int128>(1) << shift) - 1);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        // An exact tie is handed back so that a single routine, to_chars, decides such cases.
        if (dropped == half)
            return std::nullopt;
        // The increment happens only when the dropped part exceeds half. Rounding up
        // 999999999999999 would need a 16th digit, so it becomes 100000000000000 with the exponent
        // raised by one.
        if (dropped > half && ++whole == kHigh) {
            whole = kLow;
            ++e;
        }
        Digits g;
        std::to_chars(g.d.data(), g.d.data() + 15, whole);
        g.len = 15;
        g.exp = e;
        return g;
    }
    return std::nullopt;
}

// x must be positive and finite.
Digits sig15(double x)
{
    if (const std::optional<Digits> exact = sig15Exact(x))
        return *exact;
    // Scientific form with 14 decimals has a fixed layout: the first digit at index 0, the point
    // at 1, the other digits at 2 to 15 and the exponent from 16 on. The copy loop relies on those
    // positions.
    char buf[48];
    const auto result = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, 14);
    Digits g;
    g.d[0] = buf[0];
    for (int k = 0; k < 14; ++k)
        g.d[size_t(k + 1)] = buf[k + 2];
    g.len = 15;
    // buf holds d.dddddddddddddde±XX
    const char *p = buf + 16;
    bool negative = false;
    if (p < result.ptr && *p == 'e')
        ++p;
    // from_chars does not accept a leading plus sign, so the sign is read by hand and applied
    // afterwards.
    if (p < result.ptr && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    int e = 0;
    std::from_chars(p, result.ptr, e);
    g.exp = negative ? -e : e;
    return g;
}

// Keeps the first `keep` digits and rounds half up on the decimal digits. Callers turn a decimal
// place into a count with exp + decimals + 1: 1234.565 to two decimals keeps 3 + 2 + 1 = 6 digits,
// so 123456|5 becomes 123457. Round from the original digits every time, because rounding an
// already rounded string can shift the result.
Digits roundDigits(Digits g, int keep)
{
    if (keep >= g.len)
        return g;
    // The first digit lies at least two places below the last kept one, so the value is under a
    // tenth of a unit there and vanishes: 0.06 to no decimals has keep = -1.
    if (keep < 0) {
        g.len = 0;
        return g;
    }
    // The first digit sits just below the last kept place, so it alone decides between nothing and
    // one unit. 0.6 to no decimals becomes the digit 1 with exp raised from -1 to 0.
    if (keep == 0) {
        if (g.d[0] < '5') {
            g.len = 0;
        } else {
            g.d[0] = '1';
            g.len = 1;
            ++g.exp;
        }
        return g;
    }
    const bool up = g.d[size_t(keep)] >= '5';
    g.len = keep;
    if (up) {
        int i = keep - 1;
        while (i >= 0 && g.d[size_t(i)] == '9') {
            g.d[size_t(i)] = '0';
            --i;
        }
        // A run of nines carried out of the front: 9.99 kept to two digits becomes the single
        // digit 1 with exp 1. The lost zeros need no storing because at() supplies them.
        if (i < 0) {
            g.d[0] = '1';
            g.len = 1;
            ++g.exp;
        } else {
            ++g.d[size_t(i)];
        }
    }
    return g;
}

// Leaving the integer part empty for 0 lets the placeholders decide what appears: `0` writes a
// zero, `?` a space and `#` nothing.
struct FixedParts {
    std::string integer;  // empty when the integer part is 0
    std::string decimals; // exactly the requested count
};

// x >= 0, finite.
FixedParts fixedDigits(int decimals, double x)
{
    FixedParts parts;
    if (x > 0) {
        const Digits g = sig15(x);
        // Rounding works on the 15-digit form, so 1.005 to two decimals gives 1.01 although its
        // binary value lies slightly below 1.005.
        const Digits r = roundDigits(g, g.exp + decimals + 1);
        if (!r.empty()) {
            // When the rounded value is below 1, exp is negative and this loop does not run, which
            // leaves the integer part empty.
            for (int p = r.exp; p >= 0; --p)
                parts.integer.push_back(r.at(p));
            parts.decimals.reserve(size_t(decimals));
            for (int p = -1; p >= -decimals; --p)
                parts.decimals.push_back(r.at(p));
            return parts;
        }
    }
    // Reached for 0 and for values that round to nothing; the decimals must still be filled
    // because emitFrac takes its digits from here.
    parts.decimals.assign(size_t(decimals), '0');
    return parts;
}

// ---------------------------------------------------------------------------------------------
// General

constexpr int generalMaxIntegerDigits = 11;

// Fixed notation with trailing zeros removed. The digit limit is tested after rounding, because a
// carry can add a digit: 99999999999.7 rounds to a 12-digit number and is refused, and the caller
// turns to scientific form.
std::optional<std::string> generalFixed(const Digits &g, int decimals)
{
    const Digits r = roundDigits(g, g.exp + decimals + 1);
    if (r.empty())
        return std::string("0");
    std::string text;
    if (r.exp < 0) {
        text.push_back('0');
    } else {
        if (r.exp + 1 > generalMaxIntegerDigits)
            return std::nullopt;
        for (int p = r.exp; p >= 0; --p)
            text.push_back(r.at(p));
    }
    // Tracks the last non-zero decimal, so the point is left out altogether when every decimal is
    // zero.
    int last = 0;
    for (int k = 1; k <= decimals; ++k) {
        if (r.at(-k) != '0')
            last = k;
    }
    if (last > 0) {
        text.push_back('.');
        for (int k = 1; k <= last; ++k)
            text.push_back(r.at(-k));
    }
    return text;
}

// Writes at most `significant` digits, drops trailing zeros and pads the exponent to two digits:
// 123456789012345 with six digits becomes 1.23457E+14.
std::string generalScientific(const Digits &g, int significant)
{
    Digits r = roundDigits(g, significant);
    while (r.len > 1 && r.d[size_t(r.len - 1)] == '0')
        --r.len;
    std::string text;
    text.push_back(r.len > 0 ? r.d[0] : '0');
    if (r.len > 1) {
        text.push_back('.');
        text.append(r.d.data() + 1, size_t(r.len - 1));
    }
    text.push_back('E');
    text.push_back(r.exp < 0 ? '-' : '+');
    const int e = std::abs(r.exp);
    if (e < 10)
        text.push_back('0');
    text += std::to_string(e);
    return text;
}

// Between 1 and 11 integer digits, the number gets ten digits in all: 1234.56789012 has e = 3, so
// six decimals and the text 1234.56789. Values from 0.0001 up to 1 get nine decimals. The rest,
// and those that rounding pushes past 11 integer digits, use scientific form.
std::string generalAbs(const Digits &g)
{
    const int e = g.exp;
    std::optional<std::string> fixed;
    if (e >= 0 && e <= 10)
        fixed = generalFixed(g, std::max(9 - e, 0));
    else if (e >= -4 && e <= -1)
        fixed = generalFixed(g, 9);
    return fixed ? *fixed : generalScientific(g, 6);
}

QString general(double x)
{
    if (!std::isfinite(x))
        return QStringLiteral("#NUM!");
    // Also catches negative zero, which would otherwise print as -0 further down.
    if (x == 0)
        return QStringLiteral("0");
    // Whole numbers up to 11 digits show all their digits and nothing else; the digit string
    // costs far less than the 15-digit decimal form.
    if (std::fabs(x) < 1e11 && x == std::trunc(x)) {
        char digits[16];
        const auto written = std::to_chars(digits, digits + sizeof digits, qint64(x));
        return QString::fromLatin1(digits, qsizetype(written.ptr - digits));
    }
    std::string text = generalAbs(sig15(std::fabs(x)));
    if (x < 0)
        text.insert(text.begin(), '-');
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

// Cuts to a number of UTF-16 units, giving up one more when the cut would split a surrogate pair
// and leave half a character.
QString cap(const QString &text, qsizetype length = maxRenderedLength)
{
    if (text.size() <= length)
        return text;
    qsizetype keep = std::max<qsizetype>(length, 0);
    if (keep > 0 && text[keep - 1].isHighSurrogate())
        --keep;
    return text.left(keep);
}

// Fallback text for when formatting throws: it reads no format code and does not touch the cache.
QString generalOf(const QVariant &value)
{
    if (!value.isValid() || value.typeId() == QMetaType::Nullptr)
        return QString();
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return general(value.toDouble());
    default:
        return value.toString();
    }
}

// The match is exact and case-sensitive, so ordinary text that begins with # is still formatted as
// text.
bool isErrorValue(const QString &text)
{
    if (!text.startsWith(u'#'))
        return false;
    static const char16_t *const errors[] = {
        u"#NULL!",  u"#DIV/0!",   u"#VALUE!",       u"#REF!",   u"#NAME?",
        u"#NUM!",   u"#N/A",      u"#GETTING_DATA", u"#SPILL!", u"#CALC!",
        u"#FIELD!", u"#BLOCKED!", u"#CONNECT!",     u"#BUSY!",  u"#UNKNOWN!",
    };
    for (const char16_t *e : errors) {
        if (text == QStringView(e))
            return true;
    }
    return false;
}

void appendAscii(QString &out, std::string_view text)
{
    out.append(QLatin1StringView(text.data(), qsizetype(text.size())));
}

// Pads with leading zeros to at least width digits; longer numbers are not cut. The value must not
// be negative, since the zeros would land in front of the minus sign.
void appendNumber(QString &out, long long value, int width)
{
    char buf[24];
    const auto result = std::to_chars(buf, buf + sizeof buf, value);
    const int digits = int(result.ptr - buf);
    for (int k = digits; k < width; ++k)
        out.append(u'0');
    out.append(QLatin1StringView(buf, digits));
}

// ---------------------------------------------------------------------------------------------
// Number sections

// Renders one number section. The General text of the (scaled) value, written by `@` and General
// tokens, is computed at most once.
class NumberWriter {
public:
    // The section and the output string are held by reference and must outlive the writer. Use one
    // writer per number, because the cached General text is not reset by write().
    NumberWriter(const Section &section, QString &out) : s(section), t(section.tokens), out(out) {}

    // Takes the magnitude, with the sign passed separately. Scaling comes first because both the
    // digits and the General text must reflect it: 0.25 with one percent sign is written from 25.
    void write(bool minus, double x)
    {
        for (int k = 0; k < s.percents && std::isfinite(x); ++k)
            x *= 100;
        for (int k = 0; k < s.scaleThousands && std::isfinite(x); ++k)
            x /= 1000;
        if (!std::isfinite(x)) {
            out = overflowText();
            return;
        }
        // generalText() reads this member, so it has to be set before any token is written.
        value = x;
        // The minus goes ahead of everything in the section, including leading literals such as a
        // currency sign.
        if (minus)
            out.append(u'-');
        if (s.isFraction) {
            emitFraction(x);
        } else if (s.exponentAt >= 0) {
            emitScientific(x);
        } else {
            const FixedParts parts = fixedDigits(s.fracDigits, x);
            // The last argument covers codes with no integer placeholder. With a decimal point the
            // digits are still written, so 12.5 in `.00` gives 12.50; without one they are
            // dropped, and a code of plain literals shows just those literals.
            emitInt(0, s.intEnd, parts.integer, s.grouping, s.pointAt >= 0);
            if (s.pointAt < 0)
                emitOther(s.intEnd, size());
            else
                emitFrac(s.pointAt, size(), parts.decimals);
        }
    }

private:
    int size() const { return int(t.size()); }

    const QString &generalText()
    {
        if (!generalCache)
            generalCache = general(value);
        return *generalCache;
    }

    // Handles tokens that take no digit. Commas and consumed tokens fall to the default and leave
    // no trace, their effect being already held in the section's fields.
    void emitOtherToken(const Tok &tok)
    {
        switch (tok.kind) {
        case TokKind::literal:
            out += tok.text;
            break;
        case TokKind::percent:
            out.append(u'%');
            break;
        case TokKind::textValue:
        case TokKind::general:
            out += generalText();
            break;
        default:
            break;
        }
    }

    void emitOther(int from, int to)
    {
        for (int i = from; i < to; ++i)
            emitOtherToken(t[size_t(i)]);
    }

    // Built from right to left: digits are taken from the right, and the leftmost placeholder
    // takes all that remain.
    void emitInt(int from, int to, std::string_view digits, bool grouping, bool writeAll)
    {
        QVarLengthArray<QChar, 64> rev;
        int placeholders = 0;
        for (int i = from; i < to; ++i) {
            if (t[size_t(i)].kind == TokKind::digit)
                ++placeholders;
        }
        size_t remaining = digits.size();
        int written = 0;
        // The separator is added before a digit, once three more have been written to its right,
        // so none can lead the number. Zeros from `0` placeholders count as well: 5 in `0,000`
        // gives 0,005.
        auto putDigit = [&](char c) {
            if (grouping && written > 0 && written % 3 == 0)
                rev.append(QChar(u','));
            rev.append(QChar(QLatin1Char(c)));
            ++written;
        };
        auto putRest = [&] {
            while (remaining > 0)
                putDigit(digits[--remaining]);
        };
        // Text goes in backwards by UTF-16 unit; the final reverse restores its order, surrogate
        // pairs included.
        auto putReversed = [&](const QString &text) {
            for (qsizetype k = text.size() - 1; k >= 0; --k)
                rev.append(text[k]);
        };
        if (placeholders == 0 && writeAll)
            putRest();
        int seen = 0;
        for (int i = to - 1; i >= from; --i) {
            const Tok &tok = t[size_t(i)];
            switch (tok.kind) {
            case TokKind::digit:
                ++seen;
                if (remaining > 0) {
                    putDigit(digits[--remaining]);
                    // The leftmost placeholder empties the remaining digits. In `000-0000`,
                    // 5551234 puts 1234 right of the dash and 555 left of it; a longer number
                    // would extend on the left, before any literal further left.
                    if (seen == placeholders)
                        putRest();
                } else if (tok.text == u"0") {
                    putDigit('0');
                } else if (tok.text == u"?") {
                    rev.append(QChar(u' '));
                }
                break;
            case TokKind::literal:
                putReversed(tok.text);
                break;
            case TokKind::percent:
                rev.append(QChar(u'%'));
                break;
            case TokKind::textValue:
            case TokKind::general:
                putReversed(generalText());
                break;
            default:
                break;
            }
        }
        std::reverse(rev.begin(), rev.end());
        out.append(rev.constData(), rev.size());
    }

    // Walks left to right from the decimal point. Beyond the last non-zero decimal, `0` still
    // writes its zero, `?` a space and `#` nothing, so 1.5 in `0.0?` ends with a space. The point
    // itself stays even if no digit follows: 3 in `0.##` gives "3.".
    void emitFrac(int from, int to, std::string_view decimals)
    {
        int last = -1;
        for (int k = 0; k < int(decimals.size()); ++k) {
            if (decimals[size_t(k)] != '0')
                last = k;
        }
        int k = 0;
        for (int i = from; i < to; ++i) {
            const Tok &tok = t[size_t(i)];
            if (tok.kind == TokKind::decimalPoint) {
                out.append(u'.');
            } else if (tok.kind == TokKind::digit) {
                const bool have = k < int(decimals.size());
                if (have && (k <= last || tok.text == u"0"))
                    out.append(QLatin1Char(decimals[size_t(k)]));
                else if (tok.text == u"?")
                    out.append(u' ');
                ++k;
            } else {
                emitOtherToken(tok);
            }
        }
    }

    // Picks the exponent first, then rounds to the places the code shows, then checks whether
    // rounding changed the magnitude. The integer digits run from place c down to the exponent,
    // and the decimals follow.
    void emitScientific(double x)
    {
        std::string integer;
        std::string decimals;
        int exponent = 0;
        if (x == 0) {
            decimals.assign(size_t(s.fracDigits), '0');
        } else {
            const Digits g = sig15(x);
            const int b = std::max(s.intDigits, 1);
            int c = g.exp;
            Digits r = g;
            // Rounding can carry into a new power of ten, which changes the exponent and the
            // digits to keep. 9.996 in `0.00E+00` first rounds to 10.0, so the exponent is
            // recomputed as 1 and the text becomes 1.00E+01. Each pass rounds g again, not the
            // previous result.
            for (int step = 0; step < 3; ++step) {
                if (s.intHasHash) {
                    // With `#` in the integer part the exponent is a multiple of the placeholder
                    // count, rounded down for negative powers too. 12345 in `##0.0E+0` has c = 4
                    // and b = 3, giving exponent 3 and 12.3E+3; for 0.01, c = -2 gives -3.
                    const int q = c >= 0 ? c / b : -((-c + b - 1) / b);
                    exponent = q * b;
                } else {
                    // Without `#`, every integer placeholder gets a digit: 12345 in `00.0E+0`
                    // gives 12.3E+3.
                    exponent = c - b + 1;
                }
                r = roundDigits(g, g.exp - (exponent - s.fracDigits) + 1);
                if (r.empty() || r.exp == c)
                    break;
                c = r.exp;
            }
            if (!r.empty()) {
                for (int p = c; p >= exponent; --p)
                    integer.push_back(r.at(p));
                for (int p = exponent - 1; p >= exponent - s.fracDigits; --p)
                    decimals.push_back(r.at(p));
            } else {
                exponent = 0;
                decimals.assign(size_t(s.fracDigits), '0');
            }
        }

        emitInt(0, s.intEnd, integer, s.grouping, true);
        if (s.pointAt < 0)
            emitOther(s.intEnd, s.exponentAt);
        else
            emitFrac(s.pointAt, s.exponentAt, decimals);

        // The letter keeps the case used in the code. A plus sign appears only if the code asked
        // for it, whereas a negative exponent gets its minus regardless.
        const Tok &marker = t[size_t(s.exponentAt)];
        out.append(marker.text.startsWith(u'e') ? u'e' : u'E');
        if (exponent < 0)
            out.append(u'-');
        else if (marker.count == 1)
            out.append(u'+');
        bool placed = false;
        for (int i = s.exponentAt + 1; i < size(); ++i) {
            const Tok &tok = t[size_t(i)];
            if (tok.kind == TokKind::digit) {
                // The whole exponent goes to the first digit placeholder, already padded, so later
                // placeholders write nothing while literals among them survive.
                if (!placed)
                    appendNumber(out, std::abs(exponent), s.minExponentDigits);
                placed = true;
            } else {
                emitOtherToken(tok);
            }
        }
        if (!placed)
            appendNumber(out, std::abs(exponent), s.minExponentDigits);
    }

    // Splits off the whole part if the code has a place for it, finds the numerator and
    // denominator, then writes the pieces with the widths the placeholders ask for. Without a
    // whole part the fraction may be improper, such as 5/2 for 2.5.
    void emitFraction(double x)
    {
        // Keeps the integer part within the 64-bit arithmetic of bestFraction; larger values are
        // shown as General instead.
        if (!s.fractionWhole && x >= 1e15) {
            out += general(x);
            return;
        }
        double whole = s.fractionWhole ? std::floor(x) : 0;
        const double frac = x - whole;
        double numerator = 0;
        double denominator = 0;
        if (s.fixedDenominator > 0) {
            denominator = s.fixedDenominator;
            numerator = std::round(frac * denominator);
        } else {
            static constexpr int largest[] = {1, 9, 99, 999, 9999};
            bestFraction(frac, largest[std::clamp(s.denominatorDigits, 0, 4)], numerator,
                         denominator);
        }
        // The fraction may round up to a full unit: 2.97 in eighths gives round(7.76) = 8, so 8/8
        // is turned into a whole 3 with no fraction.
        if (s.fractionWhole && numerator >= denominator) {
            numerator = 0;
            whole += 1;
        }
        std::string wholeText = fixedDigits(0, whole).integer;
        // With neither whole nor fraction left, a `#` placeholder would write nothing, so the zero
        // is supplied explicitly.
        if (numerator == 0 && s.fractionWhole && wholeText.empty())
            wholeText = "0";

        emitInt(0, s.numeratorStart, wholeText, s.grouping, false);
        if (numerator != 0 || !s.fractionWhole) {
            const std::string numeratorText =
                numerator == 0 ? std::string("0") : fixedDigits(0, numerator).integer;
            emitInt(s.numeratorStart, s.slashAt, numeratorText, false, false);
            out.append(u'/');
            const std::string denominatorText = fixedDigits(0, denominator).integer;
            appendAscii(out, denominatorText);
            if (s.fixedDenominator == 0) {
                for (int i = s.slashAt + 1 + int(denominatorText.size()); i < s.denominatorEnd;
                     ++i) {
                    if (t[size_t(i)].text == u"?")
                        out.append(u' ');
                }
            }
        } else {
            const int denominatorWidth = s.fixedDenominator > 0
                                             ? int(std::to_string(s.fixedDenominator).size())
                                             : s.denominatorDigits;
            // A whole number leaves blanks as wide as the numerator, slash and denominator would
            // be, so its digits line up with neighbouring cells that do show a fraction.
            out.append(QString(s.slashAt - s.numeratorStart + 1 + denominatorWidth, u' '));
        }
        emitOther(s.denominatorEnd, size());
    }

    // The closest fraction with a denominator of at most `largest`, by continued fractions.
    static void bestFraction(double f, int largest, double &numerator, double &denominator)
    {
        // Two convergents are carried along, p/q and the one before it. The loop keeps q at or
        // below m, so m - qPrev cannot wrap below zero.
        const std::uint64_t m = std::uint64_t(std::max(largest, 1));
        std::uint64_t pPrev = 0, qPrev = 1, p = 1, q = 0;
        double remainder = f;
        for (int step = 0; step < 64; ++step) {
            const double a = std::floor(remainder);
            // The next full step would pass the limit, so the largest partial step that fits is
            // compared with the current convergent. For 0.14159 with limit 99, p/q is 1/7, a is 15
            // and k is 14, and 14/99 beats 1/7. The q > 0 test skips the first step, where q is
            // still 0.
            if (q > 0 && a > double((m - qPrev) / q)) {
                const std::uint64_t k = (m - qPrev) / q;
                const double semiP = double(pPrev + k * p);
                const double semiQ = double(qPrev + k * q);
                if (std::fabs(semiP / semiQ - f) < std::fabs(double(p) / double(q) - f)) {
                    numerator = semiP;
                    denominator = semiQ;
                } else {
                    numerator = double(p);
                    denominator = double(q);
                }
                return;
            }
            const std::uint64_t ai = std::uint64_t(a);
            const std::uint64_t nextP = pPrev + ai * p;
            const std::uint64_t nextQ = qPrev + ai * q;
            pPrev = p;
            qPrev = q;
            p = nextP;
            q = nextQ;
            // Stops once the value is matched to within rounding noise; going on would divide by a
            // remainder that is zero or meaningless.
            if (remainder - a < 1e-12)
                break;
            remainder = 1 / (remainder - a);
        }
        numerator = double(p);
        denominator = double(q == 0 ? 1 : q);
    }

    const Section &s;
    const std::vector<Tok> &t;
    QString &out;
    double value = 0;
    std::optional<QString> generalCache;
};

// Expects the magnitude of the number, with the choice of writing a minus already made by
// chooseSection.
QString formatNumber(const Section &section, bool minus, double x)
{
    QString out;
    out.reserve(24);
    NumberWriter(section, out).write(minus, x);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Dates and times

constexpr long long lastDay1900 = 2958465;
// Both limits are 31 December 9999. They differ by 1462 days, the distance between the two date
// systems.
constexpr long long lastDay1904 = 2957003;

// Days since 1 January 1970, so 1 January 1900 gives -25567. Years are counted from March, which
// puts the leap day at the end and lets one formula cover the month lengths. The unsigned month
// arithmetic may wrap, but comes back in range.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + (long long)doe - 719468;
}

// Inverse of daysFromCivil, using the same March-based years grouped into 400-year eras of 146097
// days. January and February therefore belong to the following calendar year, hence the final
// correction.
void civilFromDays(long long z, int &year, int &month, int &day)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = int(doy - (153 * mp + 2) / 5 + 1);
    month = int(mp < 10 ? mp + 3 : mp - 9);
    year = int(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

const char *const monthNames[] = {"January",   "February", "March",    "April",
                                  "May",       "June",     "July",     "August",
                                  "September", "October",  "November", "December"};
const char *const weekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

// Takes a serial date whose fraction is the time of day. The serial is turned into whole ticks of
// the smallest unit shown, and date, clock and elapsed fields are all derived from that one count,
// so they agree with each other after rounding.
QString formatDate(double x, const Section &s, bool date1904)
{
    if (x < 0)
        return overflowText();
    static constexpr long long tickScale[] = {1, 10, 100, 1000};
    const long long u = tickScale[std::clamp(s.subSecondDigits, 0, 3)];
    const long long dayTicks = 86400 * u;
    const long long lastDay = date1904 ? lastDay1904 : lastDay1900;
    // Checked before multiplying, so that a huge serial cannot overflow the conversion to an
    // integer.
    if (x > double(lastDay + 1))
        return overflowText();
    // Rounding before splitting lets a carry travel through all fields: 0.999999 without
    // sub-seconds is 86399.91 seconds, which becomes 86400, so the time reads 0:00:00 on the next
    // day.
    const long long ticks = (long long)std::round(x * double(dayTicks));
    const long long dayNumber = ticks / dayTicks;
    // Needed in addition to the earlier check, because rounding can move the last moments of the
    // final day past the limit.
    if (dayNumber > lastDay)
        return overflowText();
    const long long withinDay = ticks % dayTicks;
    const long long secondOfDay = withinDay / u;
    const long long subTicks = withinDay % u;
    const long long totalSeconds = ticks / u;

    int year = 0, month = 0, day = 0, weekday = 0;
    if (s.hasDate) {
        if (date1904) {
            civilFromDays(daysFromCivil(1904, 1, 1) + dayNumber, year, month, day);
            // Serial 0 is 1 January 1904, a Friday, and Friday is index 5 in weekdayNames.
            weekday = int((dayNumber + 5) % 7);
        } else {
            // The 1900 system has two days that no calendar has: serial 0 is shown as day 0 of
            // January 1900 and serial 60 as 29 February 1900. Serials below 60 count from 1
            // January and those above from 1 March, so 59 is 28 February and 61 is 1 March.
            if (dayNumber == 0) {
                year = 1900, month = 1, day = 0;
            } else if (dayNumber == 60) {
                year = 1900, month = 2, day = 29;
            } else if (dayNumber < 60) {
                civilFromDays(daysFromCivil(1900, 1, 1) + dayNumber - 1, year, month, day);
            } else {
                civilFromDays(daysFromCivil(1900, 3, 1) + dayNumber - 61, year, month, day);
            }
            // Serial 1 maps to Sunday although 1 January 1900 was a Monday. The extra serial 60
            // makes up for that day, so weekdays match the calendar from 1 March 1900 onwards.
            weekday = int((dayNumber + 6) % 7);
        }
    }
    const int hour = int(secondOfDay / 3600);
    const int minute = int(secondOfDay / 60 % 60);
    const int second = int(secondOfDay % 60);
    const bool pm = hour > 11;
    // Midnight and noon both read 12, and 13 becomes 1.
    const int hour12 = hour % 12 == 0 ? 12 : hour % 12;
    // Without date tokens month remains 0, so the clamp keeps the index within the table.
    const char *monthName = monthNames[std::clamp(month, 1, 12) - 1];
    const char *weekdayName = weekdayNames[std::clamp(weekday, 0, 6)];

    QString out;
    out.reserve(24);
    for (const Tok &tok : s.tokens) {
        switch (tok.kind) {
        case TokKind::literal:
            out += tok.text;
            break;
        case TokKind::textValue:
        case TokKind::general:
            out += general(x);
            break;
        case TokKind::year:
            if (tok.count <= 2)
                appendNumber(out, year % 100, 2);
            else
                appendNumber(out, year, 4);
            break;
        case TokKind::month:
            // One or two letters give a number of at least that many digits, three the short name,
            // four the full name, and five or more just the initial.
            if (tok.count <= 2)
                appendNumber(out, month, tok.count);
            else if (tok.count == 3)
                out.append(QLatin1StringView(monthName, 3));
            else if (tok.count == 4)
                out.append(QLatin1StringView(monthName));
            else
                out.append(QLatin1Char(monthName[0]));
            break;
        case TokKind::day:
            if (tok.count <= 2)
                appendNumber(out, day, tok.count);
            else if (tok.count == 3)
                out.append(QLatin1StringView(weekdayName, 3));
            else
                out.append(QLatin1StringView(weekdayName));
            break;
        case TokKind::hour:
            appendNumber(out, s.hasAmPm ? hour12 : hour, std::min(tok.count, 2));
            break;
        case TokKind::minute:
            appendNumber(out, minute, std::min(tok.count, 2));
            break;
        case TokKind::second:
            appendNumber(out, second, std::min(tok.count, 2));
            break;
        case TokKind::amPm: {
            // The letter case follows the code; a count of 1 marks the short form, which leaves
            // out the M.
            const bool capitals = tok.text.startsWith(u'A');
            out.append(QChar(pm ? (capitals ? u'P' : u'p') : (capitals ? u'A' : u'a')));
            if (tok.count == 0)
                out.append(QChar(capitals ? u'M' : u'm'));
            break;
        }
        case TokKind::elapsedHours:
            // Elapsed units count from serial 0 and are not wrapped at a day: 1.5 shows 36 hours.
            // The run length sets the minimum number of digits.
            appendNumber(out, totalSeconds / 3600, tok.count);
            break;
        case TokKind::elapsedMinutes:
            appendNumber(out, totalSeconds / 60, tok.count);
            break;
        case TokKind::elapsedSeconds:
            appendNumber(out, totalSeconds, tok.count);
            break;
        case TokKind::subSecond: {
            // Padded to the section's full precision first and then cut, so leading zeros survive:
            // 45 ticks at three digits is 045, and a two-digit token shows .04.
            QString ticksText;
            appendNumber(ticksText, subTicks, s.subSecondDigits);
            out.append(u'.');
            out += ticksText.left(tok.count);
            break;
        }
        default:
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Text sections and value kinds

QString formatText(const Section &s, const QString &text)
{
    // The allowance grows with the text itself, so a long string shown once is kept whole, and the
    // 255 extra units are for literals and repeats.
    const qsizetype limit = text.size() + maxRenderedLength;
    QString out;
    for (const Tok &tok : s.tokens) {
        if (tok.kind == TokKind::literal)
            out += tok.text;
        else if (tok.kind == TokKind::textValue || tok.kind == TokKind::general)
            out += text;
        // A long text repeated by many @ would otherwise grow far past what is kept.
        if (out.size() > limit)
            break;
    }
    return cap(out, limit);
}

// Which section renders v, and whether that section needs a minus sign written for it.
struct Choice {
    // May equal or exceed the number of sections, meaning that none applies; the caller must check
    // before indexing.
    int index = 0;
    bool minus = false;
};

Choice chooseSection(const numfmt::Format &format, double v)
{
    const int count = int(format.sections.size());
    // With two or more sections a negative number uses the second, which supplies its own sign or
    // brackets, so no minus is added: -5 in `0;(0)` gives (5). With a single section the minus is
    // written here. Zero takes the third section if there is one, otherwise the first.
    if (!format.hasConditions) {
        Choice choice;
        if (v < 0)
            choice.index = count >= 2 ? 1 : 0;
        else if (v == 0)
            choice.index = count >= 3 ? 2 : 0;
        choice.minus = v < 0 && choice.index == 0;
        return choice;
    }
    // Requires at least one section, which the caller ensures by handling General formats first.
    const auto &first = format.sections[0].condition;
    const std::optional<numfmt::Cond> second =
        count > 1 ? format.sections[1].condition : std::nullopt;
    Choice choice;
    // Conditions are tried in order and the first match wins. If none matches, the value falls to
    // the section after the conditional ones, which may not exist: 5 in `[>100]0` yields index 1
    // of one section and is then shown as General.
    if (first && first->satisfiedBy(v))
        choice.index = 0;
    else if (second && second->satisfiedBy(v))
        choice.index = 1;
    else if (!first || !second)
        choice.index = 1;
    else
        choice.index = 2;
    if (choice.index < count && v < 0) {
        const auto &cond = format.sections[size_t(choice.index)].condition;
        // A section for negative values only writes its own sign.
        const bool expectsNegative =
            cond && ((cond->op == numfmt::CondOp::less && cond->value <= 0) ||
                     (cond->op == numfmt::CondOp::atMost && cond->value < 0));
        choice.minus = !expectsNegative;
    }
    return choice;
}

FormattedCell formatNumberValue(double v, const QString &code, bool date1904,
                                NumberFormatCache &cache)
{
    if (!std::isfinite(v))
        return {QStringLiteral("#NUM!"), std::nullopt};
    // The reference is good only while the cache keeps the entry, so do not look up another code
    // in the same cache before rendering is finished.
    const numfmt::Format &format = *cache.lookup(code);
    if (format.isGeneral || format.plainGeneral)
        return {general(v), std::nullopt};
    const Choice choice = chooseSection(format, v);
    if (choice.index >= int(format.sections.size()))
        return {general(v), std::nullopt};
    const Section &section = format.sections[size_t(choice.index)];
    // Dates receive the signed value, so that negatives can be refused; numbers receive the
    // magnitude, with the sign carried by choice.minus.
    QString text = section.isDate ? formatDate(v, section, date1904)
                                  : formatNumber(section, choice.minus, std::fabs(v));
    // A number is replaced rather than cut, since a shortened number would read as a different
    // value.
    if (text.size() > maxRenderedLength)
        text = overflowText();
    return {std::move(text), section.color};
}

FormattedCell formatValue(const QVariant &value, const QString &code, bool date1904,
                          NumberFormatCache &cache)
{
    if (!value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
        return {value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"), std::nullopt};
    case QMetaType::QString: {
        const QString text = value.toString();
        // Error strings are returned before the lookup, so a text section can neither decorate nor
        // recolour them.
        if (isErrorValue(text))
            return {text, std::nullopt};
        const numfmt::Format &format = *cache.lookup(code);
        // Text without a text section is shown unchanged and in full, even when the code has
        // number sections.
        if (format.isGeneral || format.textSection < 0)
            return {text, std::nullopt};
        const Section &section = format.sections[size_t(format.textSection)];
        return {formatText(section, text), section.color};
    }
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return formatNumberValue(value.toDouble(), code, date1904, cache);
    default:
        return {cap(value.toString()), std::nullopt};
    }
}

} // namespace

QString FormattedCell::toString() const
{
    return QStringLiteral("FormattedCell(") + text + QStringLiteral(", ") +
           (color ? QString::number(*color) : QStringLiteral("null")) + u')';
}

FormattedCell formatCellValue(const QVariant &value, const QString &code, bool date1904,
                              NumberFormatCache &cache)
{
    // Silent on purpose: this runs for every cell drawn, so a log line would flood the log.
    try {
        return formatValue(value, code, date1904, cache);
    } catch (...) {
        // A second attempt with plain General text, which can itself fail, for instance when
        // memory runs out; then the cell is left empty instead of letting the exception reach the
        // drawing code.
        try {
            return {cap(generalOf(value)), std::nullopt};
        } catch (...) {
            return {};
        }
    }
}

FormattedCell formatCellValue(const QVariant &value, const QString &code, bool date1904)
{
    // Uses the calling thread's own cache, so concurrent callers of this overload do not share
    // one.
    return formatCellValue(value, code, date1904, NumberFormatCache::forThisThread());
}

QString generalNumberText(double x)
{
    return general(x);
}

// Texts for a number that does not fit its column, each strictly shorter than the one before and
// than the General text, so a caller can take the first that fits. 1234.5678 offers 1234.568,
// 1234.57, 1234.6 and 1235; the scientific forms are no shorter than 1235 and drop out. Zero and
// non-finite values give an empty list.
QStringList generalShrinkCandidates(double x)
{
    QStringList candidates;
    if (!std::isfinite(x) || x == 0)
        return candidates;
    const std::string sign = x < 0 ? "-" : "";
    const Digits g = sig15(std::fabs(x));
    size_t limit = size_t(general(x).size());
    // Lengths include the minus sign, matching the General text that sets the initial limit.
    auto offer = [&](const std::string &text) {
        const std::string candidate = sign + text;
        if (candidate.size() < limit) {
            candidates.append(QString::fromLatin1(candidate.data(), qsizetype(candidate.size())));
            limit = candidate.size();
        }
    };
    if (g.exp <= 10) {
        for (int n = std::max(9 - g.exp, 0); n >= 0; --n) {
            const auto fixed = generalFixed(g, n);
            if (!fixed)
                continue;
            // Once the decimals left show nothing but zero, a fixed form would misstate a non-zero
            // value, and fewer decimals cannot bring it back. 0.00001234 stops after 0.00001 and
            // goes on to 1E-05.
            if (fixed->find_first_not_of("0.") == std::string::npos)
                break;
            offer(*fixed);
        }
    }
    // Tried for every magnitude, from six significant digits down to one; offer() discards those
    // that are not shorter than the last accepted text.
    for (int significant = 6; significant >= 1; --significant)
        offer(generalScientific(g, significant));
    return candidates;
}

} // namespace orvo
