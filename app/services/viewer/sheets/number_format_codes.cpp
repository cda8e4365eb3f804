/*
 * Turns a number format code into a numfmt::Format and caches the results. parseSafe calls parse,
 * where tokenize splits the code into at most four sections; analyze then settles what the
 * ambiguous tokens of each section mean, as a date or as a number, and records counts and
 * positions beside them. Tokens are rewritten in place, to literals or to consumed, and never
 * removed, so recorded positions stay valid. A code that cannot be parsed becomes the shared
 * General format. NumberFormatCache keeps the parsed formats by code, and isGeneralFormat asks it.
 */
#include "services/viewer/sheets/number_format_codes.h"

#include "core/ignored_failure.h"
#include "core/text.h"

#include <QHash>

#include <array>
#include <charconv>
#include <limits>
#include <list>
#include <string>

namespace orvo {

// Opaque ARGB colours by index. Entries 8 to 15 repeat 0 to 7, and parseBracket reads Color1 to
// Color56 from entries 8 to 63, so the order and the size must stay.
const std::array<std::uint32_t, 64> defaultIndexedPalette = {
    0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF,
    0xFF000000, 0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF,
    0xFF800000, 0xFF008000, 0xFF000080, 0xFF808000, 0xFF800080, 0xFF008080, 0xFFC0C0C0, 0xFF808080,
    0xFF9999FF, 0xFF993366, 0xFFFFFFCC, 0xFFCCFFFF, 0xFF660066, 0xFFFF8080, 0xFF0066CC, 0xFFCCCCFF,
    0xFF000080, 0xFFFF00FF, 0xFFFFFF00, 0xFF00FFFF, 0xFF800080, 0xFF800000, 0xFF008080, 0xFF0000FF,
    0xFF00CCFF, 0xFFCCFFFF, 0xFFCCFFCC, 0xFFFFFF99, 0xFF99CCFF, 0xFFFF99CC, 0xFFCC99FF, 0xFFFFCC99,
    0xFF3366FF, 0xFF33CCCC, 0xFF99CC00, 0xFFFFCC00, 0xFFFF9900, 0xFFFF6600, 0xFF666699, 0xFF969696,
    0xFF003366, 0xFF339966, 0xFF003300, 0xFF333300, 0xFF993300, 0xFF993366, 0xFF333399, 0xFF333333,
};

namespace numfmt {

// Compares exactly, without a tolerance. A NaN satisfies notEqual and nothing else. The return
// after the switch is reached only by a value outside the enumerators.
bool Cond::satisfiedBy(double v) const
{
    switch (op) {
    case CondOp::less:
        return v < value;
    case CondOp::atMost:
        return v <= value;
    case CondOp::greater:
        return v > value;
    case CondOp::atLeast:
        return v >= value;
    case CondOp::equal:
        return v == value;
    case CondOp::notEqual:
        return v != value;
    }
    return false;
}

namespace {

constexpr int maxSections = 4;
constexpr qsizetype maxCodeLength = 255;

// Folds A to Z and leaves other characters as they are, so the result is still one UTF-16 unit.
char16_t lowerAscii(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

// Case-insensitive match of an ASCII lower-case word at position i.
bool matchesAt(const QString &code, qsizetype i, std::u16string_view word)
{
    // Keeps the index below in range near the end of the code.
    if (code.size() - i < qsizetype(word.size()))
        return false;
    for (size_t k = 0; k < word.size(); ++k) {
        if (lowerAscii(code[i + qsizetype(k)]) != word[k])
            return false;
    }
    return true;
}

// The meaning of count depends on the kind: the run length for date letters and elapsed times, 4
// for a lone e, 1 for a/p against 0 for am/pm, and 1 for E+ against 0 for E-.
Tok makeTok(TokKind kind, QString text, int count = 0)
{
    return Tok{kind, std::move(text), count};
}

// A real number written plainly: optional sign, digits with an optional fraction, optional
// exponent. Anything else (words, "inf", hex) is no number.
std::optional<double> parseReal(const QString &text)
{
    const QString t = text::trimmed(text);
    if (t.isEmpty() || t.size() > 64)
        return std::nullopt;
    std::string ascii;
    ascii.reserve(size_t(t.size()));
    for (QChar c : t) {
        if (c.unicode() > 0x7F)
            return std::nullopt;
        ascii.push_back(char(c.unicode()));
    }
    size_t i = 0;
    bool negative = false;
    if (ascii[i] == '+' || ascii[i] == '-') {
        negative = ascii[i] == '-';
        ++i;
    }
    const size_t start = i;
    size_t digits = 0;
    while (i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9') {
        ++i;
        ++digits;
    }
    if (i < ascii.size() && ascii[i] == '.') {
        ++i;
        while (i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9') {
            ++i;
            ++digits;
        }
    }
    // A lone sign or point is refused here, while 5. and .5 pass.
    if (digits == 0)
        return std::nullopt;
    if (i < ascii.size() && (ascii[i] == 'e' || ascii[i] == 'E')) {
        ++i;
        if (i < ascii.size() && (ascii[i] == '+' || ascii[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < ascii.size() && ascii[i] >= '0' && ascii[i] <= '9') {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return std::nullopt;
    }
    if (i != ascii.size())
        return std::nullopt;
    double value = 0;
    // from_chars takes no leading plus, so the sign was skipped above and is applied at the end.
    // The syntax is checked beforehand because from_chars would also accept words such as inf.
    const auto [end, ec] =
        std::from_chars(ascii.data() + start, ascii.data() + ascii.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: the limit it tends to, as a plain parse gives.
        const size_t e = ascii.find_first_of("eE");
        // The sign of the exponent tells the two cases apart: 1e400 becomes infinity and 1e-400
        // becomes 0.
        const bool tiny = e != std::string::npos && e + 1 < ascii.size() && ascii[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || end != ascii.data() + ascii.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The comparison is exact, so the caller must pass the name in lower case.
std::optional<std::uint32_t> namedColor(const QString &lower)
{
    struct Named {
        const char16_t *name;
        std::uint32_t argb;
    };
    static constexpr Named names[] = {
        {u"black", 0xFF000000},   {u"white", 0xFFFFFFFF}, {u"red", 0xFFFF0000},
        {u"green", 0xFF00FF00},   {u"blue", 0xFF0000FF},  {u"yellow", 0xFFFFFF00},
        {u"magenta", 0xFFFF00FF}, {u"cyan", 0xFF00FFFF},
    };
    for (const auto &n : names) {
        if (lower == QStringView(n.name))
            return n.argb;
    }
    return std::nullopt;
}

// One section while tokenize fills it; parse later moves the tokens into a Section and analyzes
// them there.
struct SectionBuilder {
    std::vector<Tok> tokens;
    std::optional<std::uint32_t> color;
    std::optional<Cond> condition;
};

// Takes the text between the brackets as a currency, a condition, a colour or an elapsed time,
// tried in that order. Content that fits none of them leaves no token, while a condition without a
// readable number makes the whole code invalid. A later condition in the same section replaces an
// earlier one.
void parseBracket(const QString &content, SectionBuilder &section)
{
    if (content.isEmpty())
        return;
    const QChar first = content[0];
    if (first == u'$') {
        // The currency lies between the dollar sign and the first dash: [$€-407] gives €, [$-409]
        // gives no token, and without a dash the whole rest is taken.
        const qsizetype dash = content.indexOf(u'-', 1);
        const QString currency = content.mid(1, dash < 0 ? -1 : dash - 1);
        if (!currency.isEmpty())
            section.tokens.push_back(makeTok(TokKind::literal, currency));
        return;
    }
    if (first == u'<' || first == u'=' || first == u'>') {
        const QChar second = content.size() > 1 ? content[1] : QChar();
        CondOp op;
        qsizetype taken = 1;
        // Two-character operators are tested before the single ones; otherwise [>=100] would be
        // read as > followed by =100, which is no number, and be refused.
        if (first == u'<' && second == u'=') {
            op = CondOp::atMost;
            taken = 2;
        } else if (first == u'<' && second == u'>') {
            op = CondOp::notEqual;
            taken = 2;
        } else if (first == u'<') {
            op = CondOp::less;
        } else if (first == u'>' && second == u'=') {
            op = CondOp::atLeast;
            taken = 2;
        } else if (first == u'>') {
            op = CondOp::greater;
        } else {
            op = CondOp::equal;
        }
        const auto value = parseReal(content.mid(taken));
        if (!value)
            throw InvalidFormat{};
        section.condition = Cond{op, *value};
        return;
    }
    const QString lower = content.toLower();
    if (const auto argb = namedColor(lower)) {
        section.color = *argb;
        return;
    }
    if (lower.startsWith(u"color")) {
        // At most four digits reach toInt. Color1 reads palette entry 8 and Color56 entry 63; a
        // number outside 1 to 56 leaves the colour as it was.
        const QStringView number = QStringView(lower).mid(5);
        bool allDigits = !number.isEmpty() && number.size() <= 4;
        for (QChar c : number)
            allDigits = allDigits && c >= u'0' && c <= u'9';
        if (allDigits) {
            const int n = number.toInt();
            if (n >= 1 && n <= 56)
                section.color = defaultIndexedPalette[size_t(n + 7)];
        }
        return;
    }
    const char16_t letter = lowerAscii(content[0]);
    if (letter == u'h' || letter == u'm' || letter == u's') {
        // The content must repeat a single letter: [hh] becomes elapsedHours with count 2, while
        // [hm] is dropped.
        for (QChar c : content) {
            if (lowerAscii(c) != letter)
                return;
        }
        const TokKind kind = letter == u'h'   ? TokKind::elapsedHours
                             : letter == u'm' ? TokKind::elapsedMinutes
                                              : TokKind::elapsedSeconds;
        section.tokens.push_back(makeTok(kind, content, int(content.size())));
    }
}

// The caller passes y, m, d, h or s, so the default stands for s. An m is always a month here;
// analyzeDate decides later whether it means minutes.
TokKind runKind(char16_t lower)
{
    switch (lower) {
    case u'y':
        return TokKind::year;
    case u'm':
        return TokKind::month;
    case u'd':
        return TokKind::day;
    case u'h':
        return TokKind::hour;
    default:
        return TokKind::second;
    }
}

// Reads one section's worth of tokens at a time; the caller closes sections at ";" and the end.
void tokenize(const QString &code, std::vector<SectionBuilder> &sections)
{
    SectionBuilder current;
    // Sections past the fourth are read but not kept, so an unclosed quote there still makes the
    // code invalid. The fresh builder keeps a colour or condition from leaking into the next
    // section.
    auto closeSection = [&] {
        if (sections.size() < size_t(maxSections))
            sections.push_back(std::move(current));
        current = SectionBuilder{};
    };
    const qsizetype n = code.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = code[i];
        const char16_t lower = lowerAscii(c);
        switch (lower) {
        case u'"': {
            // Quoted text becomes one literal, so letters and semicolons inside it have no format
            // meaning.
            const qsizetype close = code.indexOf(u'"', i + 1);
            if (close < 0)
                throw InvalidFormat{};
            current.tokens.push_back(makeTok(TokKind::literal, code.mid(i + 1, close - i - 1)));
            i = close + 1;
            continue;
        }
        case u'\\':
            if (i + 1 < n)
                current.tokens.push_back(makeTok(TokKind::literal, QString(code[i + 1])));
            // Steps over the escaped character as well. After a backslash at the very end, i
            // passes n and the loop ends.
            i += 2;
            continue;
        case u'[': {
            const qsizetype close = code.indexOf(u']', i + 1);
            if (close < 0)
                throw InvalidFormat{};
            parseBracket(code.mid(i + 1, close - i - 1), current);
            i = close + 1;
            continue;
        }
        case u';':
            closeSection();
            ++i;
            continue;
        case u'0':
        case u'#':
        case u'?':
            current.tokens.push_back(makeTok(TokKind::digit, QString(c)));
            ++i;
            continue;
        case u'.':
            current.tokens.push_back(makeTok(TokKind::decimalPoint, QStringLiteral(".")));
            ++i;
            continue;
        case u',':
            current.tokens.push_back(makeTok(TokKind::comma, QStringLiteral(",")));
            ++i;
            continue;
        case u'%':
            current.tokens.push_back(makeTok(TokKind::percent, QStringLiteral("%")));
            ++i;
            continue;
        case u'/':
            current.tokens.push_back(makeTok(TokKind::slash, QStringLiteral("/")));
            ++i;
            continue;
        case u'@':
            current.tokens.push_back(makeTok(TokKind::textValue, QStringLiteral("@")));
            ++i;
            continue;
        case u'_':
        case u'*':
            // Both signs take the next character as their argument; it is dropped and a single
            // space stands for the pair.
            current.tokens.push_back(makeTok(TokKind::literal, QStringLiteral(" ")));
            i += 2;
            continue;
        case u'a':
            // Has to be recognised as a whole, or the letters m would become months and the slash
            // a fraction sign.
            if (matchesAt(code, i, u"am/pm")) {
                current.tokens.push_back(makeTok(TokKind::amPm, code.mid(i, 5), 0));
                i += 5;
                continue;
            }
            if (matchesAt(code, i, u"a/p")) {
                current.tokens.push_back(makeTok(TokKind::amPm, code.mid(i, 3), 1));
                i += 3;
                continue;
            }
            break;
        case u'y':
        case u'm':
        case u'd':
        case u'h':
        case u's': {
            // A run of the same letter in either case makes one token: yyyy is a year with count
            // 4.
            qsizetype end = i + 1;
            while (end < n && lowerAscii(code[end]) == lower)
                ++end;
            current.tokens.push_back(makeTok(runKind(lower), code.mid(i, end - i), int(end - i)));
            i = end;
            continue;
        }
        case u'e':
            // An e is an exponent only with a sign after it; without one it is a year.
            if (i + 1 < n && (code[i + 1] == u'+' || code[i + 1] == u'-')) {
                current.tokens.push_back(
                    makeTok(TokKind::exponent, code.mid(i, 2), code[i + 1] == u'+' ? 1 : 0));
                i += 2;
            } else {
                current.tokens.push_back(makeTok(TokKind::year, QStringLiteral("e"), 4));
                ++i;
            }
            continue;
        case u'g':
            if (matchesAt(code, i, u"general")) {
                current.tokens.push_back(makeTok(TokKind::general, QStringLiteral("General")));
                i += 7;
                continue;
            }
            break;
        case u'b':
            // b1 and b2 are skipped and leave no token; any other b is a literal.
            if (i + 1 < n && (code[i + 1] == u'1' || code[i + 1] == u'2')) {
                i += 2;
                continue;
            }
            break;
        default:
            break;
        }
        current.tokens.push_back(makeTok(TokKind::literal, QString(c)));
        ++i;
    }
    // The last section has no semicolon to close it. It is closed even when empty, so an empty
    // code gives one section and the code 0; gives two.
    closeSection();
}

void becomeLiteral(Tok &tok, QString text)
{
    tok.kind = TokKind::literal;
    tok.text = std::move(text);
}

// The characters a digit, comma, percent, exponent or slash token stands for, as a literal.
void becomeOwnLiteral(Tok &tok)
{
    switch (tok.kind) {
    case TokKind::comma:
        becomeLiteral(tok, QStringLiteral(","));
        break;
    case TokKind::percent:
        becomeLiteral(tok, QStringLiteral("%"));
        break;
    case TokKind::slash:
        becomeLiteral(tok, QStringLiteral("/"));
        break;
    case TokKind::decimalPoint:
        becomeLiteral(tok, QStringLiteral("."));
        break;
    default:
        tok.kind = TokKind::literal; // digits and exponents keep their own text
        break;
    }
}

// Reads the tokens round the slash as a fraction and changes the section only on success, so that
// analyzeNumber can go on with the ordinary rules after a false. In # ?/? the numerator starts at
// token 2, the slash is token 3, and denominatorEnd is 5, one past the last denominator token.
bool tryFraction(Section &s, int slash)
{
    auto &t = s.tokens;
    const int size = int(t.size());
    int numeratorStart = slash;
    while (numeratorStart > 0 && t[size_t(numeratorStart - 1)].kind == TokKind::digit)
        --numeratorStart;
    if (numeratorStart == slash)
        return false;

    int denominatorEnd = slash + 1;
    int denominatorDigits = 0;
    int fixedDenominator = 0;
    if (denominatorEnd < size && t[size_t(denominatorEnd)].kind == TokKind::digit) {
        while (denominatorEnd < size && t[size_t(denominatorEnd)].kind == TokKind::digit)
            ++denominatorEnd;
        // The digit count stops at 4, while denominatorEnd still covers the whole run.
        denominatorDigits = std::min(denominatorEnd - slash - 1, 4);
    } else {
        int digits = 0;
        // A denominator written as a number: in ?/100 the 1 is a literal, but the zeros were
        // tokenized as digit placeholders, so they count once a first digit has been read. The
        // limit of six digits keeps the value within an int.
        while (denominatorEnd < size && digits < 6) {
            const Tok &tok = t[size_t(denominatorEnd)];
            const bool literalDigit = tok.kind == TokKind::literal && tok.text.size() == 1 &&
                                      tok.text[0] >= u'0' && tok.text[0] <= u'9';
            const bool zeroPlaceholder =
                digits > 0 && tok.kind == TokKind::digit && tok.text == u"0";
            if (!literalDigit && !zeroPlaceholder)
                break;
            fixedDenominator = fixedDenominator * 10 + (tok.text[0].unicode() - u'0');
            ++digits;
            ++denominatorEnd;
        }
        // Refusing 0 leaves fixedDenominator 0 free to mean a denominator made of placeholders.
        if (fixedDenominator < 1)
            return false;
    }

    s.isFraction = true;
    s.numeratorStart = numeratorStart;
    s.slashAt = slash;
    s.denominatorEnd = denominatorEnd;
    s.denominatorDigits = denominatorDigits;
    s.fixedDenominator = fixedDenominator;
    // Digits before the numerator, such as the # in # ?/?, ask for a separate whole part. Commas
    // here mean grouping and must be consumed before the next loop turns the remaining commas into
    // text.
    for (int i = 0; i < numeratorStart; ++i) {
        Tok &tok = t[size_t(i)];
        if (tok.kind == TokKind::digit) {
            s.fractionWhole = true;
        } else if (tok.kind == TokKind::comma) {
            s.grouping = true;
            tok.kind = TokKind::consumed;
        }
    }
    for (int i = 0; i < size; ++i) {
        Tok &tok = t[size_t(i)];
        if (i == slash)
            continue;
        switch (tok.kind) {
        case TokKind::decimalPoint:
        case TokKind::comma:
        case TokKind::exponent:
        case TokKind::slash:
            becomeOwnLiteral(tok);
            break;
        case TokKind::percent:
            ++s.percents;
            break;
        default:
            break;
        }
    }
    return true;
}

// Fills in the number fields of a section. The exponent and the point are located first, because
// mantissaEnd and intEnd decide what each digit and comma counts for. In 0.00E+00 the point is
// token 1, the exponent is token 4, intDigits becomes 1 and fracDigits 2.
void analyzeNumber(Section &s)
{
    auto &t = s.tokens;
    const int size = int(t.size());
    int firstSlash = -1;
    for (int i = 0; i < size && firstSlash < 0; ++i) {
        if (t[size_t(i)].kind == TokKind::slash)
            firstSlash = i;
    }
    if (firstSlash >= 0) {
        if (tryFraction(s, firstSlash))
            return;
        // Only the first slash is tried as a fraction. When it has no digits before it, as in 0
        // k/w, every slash of the section is plain text.
        for (auto &tok : t) {
            if (tok.kind == TokKind::slash)
                becomeLiteral(tok, QStringLiteral("/"));
        }
    }

    for (int i = 0; i < size && s.exponentAt < 0; ++i) {
        if (t[size_t(i)].kind == TokKind::exponent)
            s.exponentAt = i;
    }
    const int mantissaEnd = s.exponentAt >= 0 ? s.exponentAt : size;
    // A point after the exponent is not the decimal point; the main loop makes it a literal.
    for (int i = 0; i < mantissaEnd && s.pointAt < 0; ++i) {
        if (t[size_t(i)].kind == TokKind::decimalPoint)
            s.pointAt = i;
    }
    s.intEnd = s.pointAt >= 0 ? s.pointAt : mantissaEnd;

    // Commas are classified against the kinds as written, so earlier decisions don't hide a
    // neighbouring comma from the look-around.
    std::vector<TokKind> written;
    written.reserve(t.size());
    for (const auto &tok : t)
        written.push_back(tok.kind);
    // Skips neighbouring commas and tells whether the first other token is a digit. The bound is
    // included when stepping left and excluded when stepping right.
    auto digitWithin = [&](int from, int step, int bound) {
        for (int k = from; step < 0 ? k >= bound : k < bound; k += step) {
            if (written[size_t(k)] == TokKind::comma)
                continue;
            return written[size_t(k)] == TokKind::digit;
        }
        return false;
    };

    for (int i = 0; i < size; ++i) {
        Tok &tok = t[size_t(i)];
        switch (written[size_t(i)]) {
        case TokKind::percent:
            ++s.percents;
            break;
        case TokKind::exponent:
            if (i != s.exponentAt)
                tok.kind = TokKind::literal;
            break;
        case TokKind::decimalPoint:
            if (i != s.pointAt)
                becomeLiteral(tok, QStringLiteral("."));
            break;
        case TokKind::digit:
            // Without a point intEnd equals mantissaEnd, so no digit counts as a fraction digit.
            // Digits after the exponent count in neither part.
            if (i < s.intEnd) {
                ++s.intDigits;
                if (tok.text == u"#")
                    s.intHasHash = true;
            } else if (i > s.intEnd && i < mantissaEnd) {
                ++s.fracDigits;
            }
            break;
        case TokKind::comma: {
            if (i >= mantissaEnd) {
                becomeLiteral(tok, QStringLiteral(","));
                break;
            }
            // In #,##0 the comma has digits on both sides and means grouping. In 0.0,, both commas
            // have a digit only on their left, so scaleThousands becomes 2. In ,0 there is no
            // digit on the left and the comma is text. The search stays within the comma's own
            // side of the point.
            const bool integerPart = i < s.intEnd;
            const int partStart = integerPart ? 0 : s.intEnd;
            const int partEnd = integerPart ? s.intEnd : mantissaEnd;
            const bool left = digitWithin(i - 1, -1, partStart);
            const bool right = digitWithin(i + 1, 1, partEnd);
            if (!left) {
                becomeLiteral(tok, QStringLiteral(","));
            } else if (right) {
                if (integerPart) {
                    s.grouping = true;
                    tok.kind = TokKind::consumed;
                } else {
                    becomeLiteral(tok, QStringLiteral(","));
                }
            } else {
                ++s.scaleThousands;
                tok.kind = TokKind::consumed;
            }
            break;
        }
        default:
            break;
        }
    }

    // The zeros after the exponent give the least number of exponent digits: E+00 gives 2, and
    // E+## gives 1 because of the lower limit.
    if (s.exponentAt >= 0) {
        int zeros = 0;
        for (int i = s.exponentAt + 1; i < size; ++i) {
            if (t[size_t(i)].kind == TokKind::digit && t[size_t(i)].text == u"0")
                ++zeros;
        }
        s.minExponentDigits = std::max(zeros, 1);
    }
}

// Settles the tokens of a date section from left to right. Digits, commas, percents, exponents and
// slashes have no number meaning here and become the text they were written as, except zeros that
// directly follow the point after seconds.
void analyzeDate(Section &s)
{
    auto &t = s.tokens;
    const int size = int(t.size());
    for (int i = 0; i < size; ++i) {
        Tok &tok = t[size_t(i)];
        switch (tok.kind) {
        case TokKind::month: {
            // Three or more letters stay a month, whatever stands beside them.
            if (tok.count > 2)
                break;
            bool minute = false;
            // The nearest date token on each side decides. In h:mm the hours before make it
            // minutes, in mm:ss the seconds after do, and in yyyy-mm-dd neither applies, so mm
            // stays a month.
            for (int k = i - 1; k >= 0; --k) {
                const TokKind kind = t[size_t(k)].kind;
                if (isDateKind(kind)) {
                    minute = kind == TokKind::hour || kind == TokKind::elapsedHours;
                    break;
                }
            }
            if (!minute) {
                for (int k = i + 1; k < size; ++k) {
                    const TokKind kind = t[size_t(k)].kind;
                    if (isDateKind(kind)) {
                        minute = kind == TokKind::second || kind == TokKind::elapsedSeconds;
                        break;
                    }
                }
            }
            if (minute)
                tok.kind = TokKind::minute;
            break;
        }
        case TokKind::decimalPoint: {
            const bool afterSeconds = i > 0 && (t[size_t(i - 1)].kind == TokKind::second ||
                                                t[size_t(i - 1)].kind == TokKind::elapsedSeconds);
            int zeros = 0;
            while (afterSeconds && i + 1 + zeros < size &&
                   t[size_t(i + 1 + zeros)].kind == TokKind::digit &&
                   t[size_t(i + 1 + zeros)].text == u"0")
                ++zeros;
            if (zeros == 0) {
                becomeLiteral(tok, QStringLiteral("."));
                break;
            }
            tok.kind = TokKind::subSecond;
            // ss.00 gives count 2. ss.0000 gives 3, yet all four zeros are consumed, or the loop
            // would reach the last one and turn it into a literal 0.
            tok.count = std::min(zeros, 3);
            for (int k = 1; k <= zeros; ++k)
                t[size_t(i + k)].kind = TokKind::consumed;
            s.subSecondDigits = std::max(s.subSecondDigits, tok.count);
            break;
        }
        case TokKind::digit:
        case TokKind::comma:
        case TokKind::percent:
        case TokKind::exponent:
        case TokKind::slash:
            becomeOwnLiteral(tok);
            break;
        case TokKind::amPm:
            s.hasAmPm = true;
            break;
        default:
            break;
        }
        // Tested after the switch, so an m that has just become minutes does not set hasDate.
        if (tok.kind == TokKind::year || tok.kind == TokKind::month || tok.kind == TokKind::day)
            s.hasDate = true;
    }
}

// A single date token makes the whole section a date, and its other tokens are then read by the
// date rules. Both flags are complete before either analysis starts rewriting kinds.
void analyze(Section &s)
{
    for (const auto &tok : s.tokens) {
        if (isDateKind(tok.kind))
            s.isDate = true;
        if (tok.kind == TokKind::textValue)
            s.hasText = true;
    }
    if (s.isDate)
        analyzeDate(s);
    else
        analyzeNumber(s);
}

} // namespace

// Built on first use, which the language makes safe between threads, and shared by every caller
// from then on.
const FormatPtr &generalFormat()
{
    static const FormatPtr general = [] {
        auto f = std::make_shared<Format>();
        f->isGeneral = true;
        return FormatPtr(std::move(f));
    }();
    return general;
}

// Throws InvalidFormat for an unclosed quote or bracket and for a condition without a number;
// parseSafe is the entry that catches it.
Format parse(const QString &code)
{
    std::vector<SectionBuilder> built;
    tokenize(code, built);
    Format format;
    format.sections.reserve(built.size());
    for (auto &b : built) {
        Section s;
        s.tokens = std::move(b.tokens);
        s.color = b.color;
        s.condition = b.condition;
        analyze(s);
        format.sections.push_back(std::move(s));
    }
    const auto &sections = format.sections;
    // Only conditions in the first two sections set this flag.
    format.hasConditions = !sections.empty() && (sections[0].condition ||
                                                 (sections.size() > 1 && sections[1].condition));
    // Of four sections the last is the text section even without an @. With fewer it is the first
    // one that contains an @, and textSection stays negative when there is none.
    if (sections.size() == 4) {
        format.textSection = 3;
    } else {
        for (size_t i = 0; i < sections.size() && format.textSection < 0; ++i) {
            if (sections[i].hasText)
                format.textSection = int(i);
        }
    }
    // A bracketed colour or condition leaves no token, so [Red]General also holds a single General
    // token; the last two tests keep it from counting as plain.
    format.plainGeneral = sections.size() == 1 && sections[0].tokens.size() == 1 &&
                          sections[0].tokens[0].kind == TokKind::general && !sections[0].color &&
                          !sections[0].condition;
    return format;
}

// Gives a usable format for every code. Empty codes and codes over 255 characters are not parsed
// at all. InvalidFormat falls back silently, while any other exception goes through ignoreFailure
// first.
FormatPtr parseSafe(const QString &code)
{
    if (code.isEmpty() || code.size() > maxCodeLength)
        return generalFormat();
    try {
        return std::make_shared<const Format>(parse(code));
    } catch (const InvalidFormat &) {
        return generalFormat();
    } catch (...) {
        ignoreFailure("parsing a number format code");
        return generalFormat();
    }
}

} // namespace numfmt

// A list in order of use with a hash into it. Iterators of a std::list stay valid while other
// entries are moved or erased, which lets the hash store them.
struct NumberFormatCache::Impl {
    using Entry = std::pair<QString, numfmt::FormatPtr>;
    std::list<Entry> order; // least recently used first
    QHash<QString, std::list<Entry>::iterator> index;
    // The last few codes asked for, found again by their text's address: the cells of a sheet
    // ask for a few codes by turns, each time the same text of their cell format. The copies
    // held here keep those addresses from being reused.
    struct Memo {
        QString code;
        numfmt::FormatPtr format;
    };
    std::array<Memo, 8> memos;
    std::size_t nextMemo = 0;
};

NumberFormatCache::NumberFormatCache() : d(std::make_unique<Impl>()) {}

NumberFormatCache::~NumberFormatCache() = default;

// Tries the memos by address, then the newest memo by text, then the hash, and parses only when
// all miss. The returned reference points into a memo slot that a later lookup may overwrite, so a
// caller that needs the format longer must copy the pointer. A memo hit does not renew the entry's
// place in the list; the memo's own pointer keeps the format alive even if the list drops it.
const numfmt::FormatPtr &NumberFormatCache::lookup(const QString &code)
{
    for (const Impl::Memo &memo : d->memos) {
        if (memo.format && code.constData() == memo.code.constData() &&
            code.size() == memo.code.size())
            return memo.format;
    }
    // The newest memo also answers an equal code in another string.
    Impl::Memo &newest = d->memos[(d->nextMemo + d->memos.size() - 1) % d->memos.size()];
    if (newest.format && code == newest.code)
        return newest.format;
    auto found = d->index.find(code);
    if (found != d->index.end()) {
        // Moves the entry to the recently used end without copying it, so the iterator in the
        // index still points to it.
        d->order.splice(d->order.end(), d->order, found.value());
    } else {
        auto format = numfmt::parseSafe(code);
        if (d->order.size() >= size_t(capacity)) {
            // The key is read from the front entry, so it must leave the index before the entry is
            // popped.
            d->index.remove(d->order.front().first);
            d->order.pop_front();
        }
        d->order.emplace_back(code, std::move(format));
        d->index.insert(code, std::prev(d->order.end()));
    }
    Impl::Memo &memo = d->memos[d->nextMemo];
    d->nextMemo = (d->nextMemo + 1) % d->memos.size();
    memo.code = code;
    // Both branches above leave the wanted entry at the back of the list.
    memo.format = d->order.back().second;
    return memo.format;
}

// The index holds iterators into the list, so both are emptied together. The memos go too, or they
// would still answer for codes no longer in the list.
void NumberFormatCache::clear()
{
    d->order.clear();
    d->index.clear();
    d->memos = {};
    d->nextMemo = 0;
}

int NumberFormatCache::size() const
{
    return int(d->order.size());
}

// Each thread gets its own cache, so lookups through it need no lock.
NumberFormatCache &NumberFormatCache::forThisThread()
{
    thread_local NumberFormatCache cache;
    return cache;
}

// True for the shared fallback as well, so an empty, overlong or invalid code counts as General.
// [Red]General also counts here, although its plainGeneral is false. If the lookup itself throws,
// the answer is General too.
bool isGeneralFormat(const QString &code, NumberFormatCache &cache)
{
    try {
        const auto &format = cache.lookup(code);
        if (format->isGeneral)
            return true;
        return format->sections.size() == 1 && format->sections[0].tokens.size() == 1 &&
               format->sections[0].tokens[0].kind == numfmt::TokKind::general;
    } catch (...) {
        ignoreFailure("checking for a General number format");
        return true;
    }
}

bool isGeneralFormat(const QString &code)
{
    return isGeneralFormat(code, NumberFormatCache::forThisThread());
}

} // namespace orvo
