// The styles part of a spreadsheet package: every cell format of `cellXfs` resolved (fonts,
// fills, borders, alignment, indexed, theme and tinted colours) into an interned CellStyle and its
// number-format code, so that the sheet view only ever sees final ARGB colours.

#include "services/viewer/package/office_colors.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/sheets/xlsx_reader.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <map>

namespace orvo {

namespace {

constexpr XmlBudget kStylesPartBudget{4'000'000, 128, 4'000'000, 16'384};
// Only the tail of a list is dropped at this cap, so the ids of the entries that were kept still
// equal their positions. A cell format whose font, fill or border id lies past the end is resolved
// as if it named none.
constexpr std::size_t kMaxStyleEntries = 65'536;
// xfStyleIds holds 16-bit ids and a kept format interns one style, so this cap must not grow
// unless that id type does too.
constexpr std::size_t kMaxCellFormats = 65'535;
// readStyles copies the declared palette over the start of the default one, so the default palette
// must have at least this many entries.
constexpr std::size_t kMaxPaletteColours = 64;

// A colour as the styles part writes it. It stays unresolved while reading because a custom
// palette may follow the fonts and fills that index into it. colourRefOf sets exactly one of rgb,
// indexed and theme; the tint applies to whichever it is.
struct StyleColourRef {
    std::optional<std::uint32_t> rgb;
    std::optional<std::int64_t> indexed;
    std::optional<std::int64_t> theme;
    double tint = 0;
};

// The initial values stand for child elements that are missing, so a font without a size child is
// 11 points and not bold.
struct StyleFont {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    double size = 11;
    std::optional<StyleColourRef> colour;
};

struct StyleBorderRef {
    BorderLineStyle style = BorderLineStyle::none;
    std::optional<StyleColourRef> colour;
};

using StyleBorders = QHash<QString, StyleBorderRef>;

// fontId, fillId and borderId are positions in the declared lists, while numFmtId is a key that
// need not be contiguous. The alignment defaults stay when the format has no alignment child.
struct StyleXf {
    std::int64_t numFmtId = 0;
    std::int64_t fontId = 0;
    std::int64_t fillId = 0;
    std::int64_t borderId = 0;
    HorizontalAlignment horizontal = HorizontalAlignment::general;
    VerticalAlignment vertical = VerticalAlignment::bottom;
    bool wrap = false;
    std::int64_t indent = 0;
};

std::optional<double> styleReal(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Takes six or eight hex digits and forces the result opaque, whatever alpha was written: both
// "FF0000" and "00FF0000" give 0xFFFF0000.
std::optional<std::uint32_t> parseArgb(const std::optional<QString> &text)
{
    if (!text || (text->size() != 6 && text->size() != 8))
        return std::nullopt;
    // Checking the characters first rejects signs, blanks and an "0x" prefix, which the number
    // conversion might accept. isDigit also passes non-ASCII digits, so the conversion's own
    // result is still tested below.
    for (const QChar c : *text)
        if (!c.isDigit() && !(c >= u'a' && c <= u'f') && !(c >= u'A' && c <= u'F'))
            return std::nullopt;
    bool ok = false;
    const std::uint32_t value = text->toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return (value & 0xFFFFFFu) | 0xFF000000u;
}

// The first usable attribute wins in the order rgb, theme, indexed, and a malformed one falls
// through to the next. An "auto" colour gives none even when other attributes are present, so the
// style's colour is left unset.
std::optional<StyleColourRef> colourRefOf(const QXmlStreamAttributes &attributes)
{
    if (xlsxTruthy(xlsxAttribute(attributes, u"auto")))
        return std::nullopt;
    StyleColourRef ref;
    ref.tint = styleReal(xlsxAttribute(attributes, u"tint")).value_or(0);
    if (const auto rgb = parseArgb(xlsxAttribute(attributes, u"rgb"))) {
        ref.rgb = rgb;
        return ref;
    }
    if (const auto theme = xlsxAttribute(attributes, u"theme"); theme && xlsxIndex(*theme)) {
        ref.theme = xlsxIndex(*theme);
        return ref;
    }
    if (const auto indexed = xlsxAttribute(attributes, u"indexed");
        indexed && xlsxIndex(*indexed)) {
        ref.indexed = xlsxIndex(*indexed);
        return ref;
    }
    return std::nullopt;
}

// Gives none for a missing reference and for an index beyond the palette or the theme, so a bad
// reference leaves the colour unset instead of substituting one. Indexes come from xlsxIndex,
// which takes digits only, so they cannot be negative and need just the upper bound check.
std::optional<std::uint32_t> resolveColour(const std::optional<StyleColourRef> &ref,
                                           const std::vector<std::uint32_t> &palette,
                                           const std::vector<std::uint32_t> &themeColors)
{
    if (!ref)
        return std::nullopt;
    std::optional<std::uint32_t> colour;
    if (ref->rgb) {
        colour = ref->rgb;
    } else if (ref->indexed) {
        if (*ref->indexed < std::int64_t(palette.size()))
            colour = palette[std::size_t(*ref->indexed)];
    } else if (ref->theme) {
        // The first four theme indexes name each light and dark pair in the opposite order to the
        // slots of themeColors: theme="0" reads slot 1 and theme="1" reads slot 0. From 4 on,
        // index and slot are equal.
        static const std::int64_t swapped[] = {1, 0, 3, 2};
        const std::int64_t slot = *ref->theme < 4 ? swapped[*ref->theme] : *ref->theme;
        if (slot < std::int64_t(themeColors.size()))
            colour = themeColors[std::size_t(slot)];
    }
    if (!colour)
        return std::nullopt;
    return applyTint(*colour, ref->tint);
}

// The value named by an attribute's text; `fallback` for a missing or unknown name.
template <typename E>
E namedValue(const std::map<QString, E> &names, const std::optional<QString> &text, E fallback)
{
    // The match is exact and case-sensitive, so "Center" counts as unknown.
    const auto found = text ? names.find(*text) : names.end();
    return found == names.end() ? fallback : found->second;
}

HorizontalAlignment horizontalOf(const std::optional<QString> &text)
{
    static const std::map<QString, HorizontalAlignment> names = {
        {QStringLiteral("left"), HorizontalAlignment::left},
        {QStringLiteral("center"), HorizontalAlignment::center},
        {QStringLiteral("right"), HorizontalAlignment::right},
        {QStringLiteral("fill"), HorizontalAlignment::fill},
        {QStringLiteral("justify"), HorizontalAlignment::justify},
        {QStringLiteral("centerContinuous"), HorizontalAlignment::centerContinuous},
        {QStringLiteral("distributed"), HorizontalAlignment::distributed}};
    return namedValue(names, text, HorizontalAlignment::general);
}

VerticalAlignment verticalOf(const std::optional<QString> &text)
{
    static const std::map<QString, VerticalAlignment> names = {
        {QStringLiteral("top"), VerticalAlignment::top},
        {QStringLiteral("center"), VerticalAlignment::center},
        {QStringLiteral("justify"), VerticalAlignment::justify},
        {QStringLiteral("distributed"), VerticalAlignment::distributed}};
    return namedValue(names, text, VerticalAlignment::bottom);
}

// An unknown line name becomes none, and resolvedSide then drops the whole side, colour included.
BorderLineStyle borderStyleOf(const std::optional<QString> &text)
{
    static const std::map<QString, BorderLineStyle> names = {
        {QStringLiteral("thin"), BorderLineStyle::thin},
        {QStringLiteral("medium"), BorderLineStyle::medium},
        {QStringLiteral("thick"), BorderLineStyle::thick},
        {QStringLiteral("dashed"), BorderLineStyle::dashed},
        {QStringLiteral("dotted"), BorderLineStyle::dotted},
        {QStringLiteral("double"), BorderLineStyle::doubleLine},
        {QStringLiteral("hair"), BorderLineStyle::hair},
        {QStringLiteral("mediumDashed"), BorderLineStyle::mediumDashed},
        {QStringLiteral("dashDot"), BorderLineStyle::dashDot},
        {QStringLiteral("mediumDashDot"), BorderLineStyle::mediumDashDot},
        {QStringLiteral("dashDotDot"), BorderLineStyle::dashDotDot},
        {QStringLiteral("mediumDashDotDot"), BorderLineStyle::mediumDashDotDot},
        {QStringLiteral("slantDashDot"), BorderLineStyle::slantDashDot}};
    return namedValue(names, text, BorderLineStyle::none);
}

// Used for ids the part does not define itself. The table is built once, on first use, and an id
// without an entry, such as 23 or 59, formats as General.
QString builtInNumberFormat(std::int64_t id)
{
    static const QHash<std::int64_t, QString> codes = [] {
        QHash<std::int64_t, QString> table;
        // The escaped question mark in some codes is an ordinary one. Written plainly, the
        // sequence in entry 13 would contain the trigraph for a backslash.
        const std::pair<int, const char *> fixed[] = {
            {0, "General"},
            {1, "0"},
            {2, "0.00"},
            {3, "#,##0"},
            {4, "#,##0.00"},
            {5, "\"$\"#,##0_);(\"$\"#,##0)"},
            {6, "\"$\"#,##0_);[Red](\"$\"#,##0)"},
            {7, "\"$\"#,##0.00_);(\"$\"#,##0.00)"},
            {8, "\"$\"#,##0.00_);[Red](\"$\"#,##0.00)"},
            {9, "0%"},
            {10, "0.00%"},
            {11, "0.00E+00"},
            {12, "# ?/?"},
            {13, "# ?\?/??"},
            {14, "m/d/yyyy"},
            {15, "d-mmm-yy"},
            {16, "d-mmm"},
            {17, "mmm-yy"},
            {18, "h:mm AM/PM"},
            {19, "h:mm:ss AM/PM"},
            {20, "h:mm"},
            {21, "h:mm:ss"},
            {22, "m/d/yyyy h:mm"},
            {36, "m/d/yyyy"},
            {37, "#,##0 ;(#,##0)"},
            {38, "#,##0 ;[Red](#,##0)"},
            {39, "#,##0.00;(#,##0.00)"},
            {40, "#,##0.00;[Red](#,##0.00)"},
            {41, "_(* #,##0_);_(* \\(#,##0\\);_(* \"-\"_);_(@_)"},
            {42, "_(\"$\"* #,##0_);_(\"$\"* \\(#,##0\\);_(\"$\"* \"-\"_);_(@_)"},
            {43, "_(* #,##0.00_);_(* \\(#,##0.00\\);_(* \"-\"?\?_);_(@_)"},
            {44, "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"?\?_);_(@_)"},
            {45, "mm:ss"},
            {46, "[h]:mm:ss"},
            {47, "mm:ss.0"},
            {48, "##0.0E+0"},
            {49, "@"},
        };
        for (const auto &[id, code] : fixed)
            table.insert(id, QString::fromLatin1(code));
        for (int id = 27; id <= 31; ++id)
            table.insert(id, QStringLiteral("m/d/yyyy"));
        for (int id = 32; id <= 35; ++id)
            table.insert(id, QStringLiteral("h:mm:ss"));
        for (int id = 50; id <= 58; ++id)
            table.insert(id, QStringLiteral("m/d/yyyy"));
        return table;
    }();
    return codes.value(id, QStringLiteral("General"));
}

// Maps the direction-neutral side names to the fixed ones, so that both spellings share one key in
// StyleBorders and resolvedSide needs to look up only left and right. If a border has both
// spellings, the later one wins.
QString borderSideName(QStringView element)
{
    if (element == u"start")
        return QStringLiteral("left");
    if (element == u"end")
        return QStringLiteral("right");
    return element.toString();
}

// Everything the styles part declares, before the cell formats are resolved.
struct StylesDeclared {
    std::map<std::int64_t, QString> customFormats;
    std::vector<StyleFont> fonts;
    // An empty optional is a fill without a usable foreground colour. It still takes its place in
    // the list, because fill ids are positions.
    std::vector<std::optional<StyleColourRef>> fills;
    std::vector<StyleBorders> borders;
    std::vector<StyleXf> cellFormats;
    std::vector<std::uint32_t> palette;
};

// Reads the part in one pass, telling elements apart by their ancestors' names. The same names
// occur elsewhere in the part: a font inside a dxf, for instance, has the wrong parent and must
// not be appended, since that would shift the ids of the fonts after it.
StylesDeclared declaredStyles(BoundedXmlEvents &events)
{
    StylesDeclared d;
    std::vector<QString> stack;
    // These point at the last element of their vector while it is being filled. A vector grows
    // only in the branch that also resets its pointer, so growth never leaves a stale pointer in
    // use.
    StyleFont *font = nullptr;
    StyleBorders *borders = nullptr;
    StyleXf *xf = nullptr;
    bool fillOpen = false;
    bool fillKept = false;
    QString openSide; // element name of the open border side
    while (events.next()) {
        if (events.kind() == XmlEventKind::endElement) {
            const QStringView name = events.localName();
            if (name == u"font")
                font = nullptr;
            else if (name == u"border")
                borders = nullptr;
            else if (name == u"xf")
                xf = nullptr;
            else if (name == openSide)
                openSide.clear();
            // Start events push a name only when the element is not self-closing, so the stack
            // stays balanced only if self-closing elements send no end event.
            if (!stack.empty())
                stack.pop_back();
            continue;
        }
        if (events.kind() != XmlEventKind::startElement)
            continue;
        const QStringView name = events.localName();
        // The current element is pushed at the end of the loop body, so the top of the stack is
        // still its parent here.
        const QString parent = stack.empty() ? QString() : stack.back();
        const QString grandparent = stack.size() < 2 ? QString() : stack[stack.size() - 2];
        const QString third = stack.size() < 3 ? QString() : stack[stack.size() - 3];
        const QXmlStreamAttributes attributes = events.attributes();
        if (name == u"numFmt" && parent == u"numFmts") {
            const auto id = xlsxIndex(xlsxAttribute(attributes, u"numFmtId").value_or(QString()));
            const auto code = xlsxAttribute(attributes, u"formatCode");
            // A repeated id replaces the earlier code, and that stays possible when the table is
            // full because it adds no entry.
            if (id && code &&
                (d.customFormats.size() < kMaxStyleEntries || d.customFormats.contains(*id)))
                d.customFormats[*id] = *code;
        } else if (name == u"font" && parent == u"fonts") {
            // Cleared before the cap is tested. Otherwise the children of a font dropped by the
            // cap would overwrite the last one kept.
            font = nullptr;
            if (d.fonts.size() < kMaxStyleEntries) {
                d.fonts.emplace_back();
                font = &d.fonts.back();
            }
        } else if (parent == u"font" && grandparent == u"fonts" && font &&
                   (name == u"b" || name == u"i" || name == u"strike" || name == u"u" ||
                    name == u"sz" || name == u"color")) {
            const std::optional<QString> val = xlsxAttribute(attributes, u"val");
            // The element alone switches the property on: <b/> is bold, while val="0" turns it
            // off.
            const bool flag = !val || *val == u"1" || *val == u"true";
            if (name == u"b")
                font->bold = flag;
            else if (name == u"i")
                font->italic = flag;
            else if (name == u"strike")
                font->strike = flag;
            else if (name == u"u")
                font->underline = !val || *val != u"none";
            else if (name == u"sz") {
                const auto size = styleReal(val);
                // Sizes outside the range above 0 up to 409, and unreadable ones, fall back to 11,
                // so layout never sees a zero or negative size.
                font->size = size && *size > 0 && *size <= 409 ? *size : 11;
            } else
                font->colour = colourRefOf(attributes);
        } else if (name == u"fill" && parent == u"fills") {
            fillKept = d.fills.size() < kMaxStyleEntries;
            if (fillKept)
                d.fills.emplace_back();
            // fillOpen means that this fill may still take a colour. It ends with the first
            // foreground colour or with the pattern type "none", whose colour must not show.
            fillOpen = fillKept;
        } else if (name == u"patternFill" && parent == u"fill" && grandparent == u"fills") {
            if (xlsxAttribute(attributes, u"patternType") == QStringLiteral("none"))
                fillOpen = false;
        } else if (name == u"fgColor" && parent == u"patternFill" && third == u"fills") {
            if (fillOpen && fillKept) {
                d.fills.back() = colourRefOf(attributes);
                fillOpen = false;
            }
        } else if (name == u"border" && parent == u"borders") {
            borders = nullptr;
            if (d.borders.size() < kMaxStyleEntries) {
                d.borders.emplace_back();
                borders = &d.borders.back();
            }
        } else if (parent == u"border" && borders &&
                   (name == u"left" || name == u"right" || name == u"top" || name == u"bottom" ||
                    name == u"start" || name == u"end")) {
            // Inserting replaces an earlier entry for the same side. The colour is filled in
            // later, if a color child arrives while the side is open.
            borders->insert(borderSideName(name),
                            {borderStyleOf(xlsxAttribute(attributes, u"style")), std::nullopt});
            // A self-closing side has no children, and with no end event to clear it openSide
            // would stay set.
            if (!events.isSelfClosing())
                openSide = name.toString();
        } else if (name == u"color" && !openSide.isEmpty() && parent == openSide && borders) {
            const auto side = borders->find(borderSideName(openSide));
            if (side != borders->end())
                side->colour = colourRefOf(attributes);
        } else if (name == u"xf" && parent == u"cellXfs") {
            xf = nullptr;
            if (d.cellFormats.size() < kMaxCellFormats) {
                StyleXf format;
                // A missing or malformed id counts as 0, the first entry of the list it points
                // into.
                const auto number = [&](QStringView attribute) {
                    return xlsxIndex(xlsxAttribute(attributes, attribute).value_or(QString()))
                        .value_or(0);
                };
                format.numFmtId = number(u"numFmtId");
                format.fontId = number(u"fontId");
                format.fillId = number(u"fillId");
                format.borderId = number(u"borderId");
                d.cellFormats.push_back(format);
                xf = &d.cellFormats.back();
            }
        } else if (name == u"alignment" && parent == u"xf" && xf) {
            xf->horizontal = horizontalOf(xlsxAttribute(attributes, u"horizontal"));
            xf->vertical = verticalOf(xlsxAttribute(attributes, u"vertical"));
            xf->wrap = xlsxTruthy(xlsxAttribute(attributes, u"wrapText"));
            // The bound keeps an oversized indent in the file from reaching the layout; a missing
            // or malformed one is 0.
            xf->indent = std::min<std::int64_t>(
                250,
                xlsxIndex(xlsxAttribute(attributes, u"indent").value_or(QString())).value_or(0));
        } else if (name == u"rgbColor" && parent == u"indexedColors") {
            // An unreadable entry becomes opaque black instead of being skipped, since skipping it
            // would shift the index of every later colour.
            if (d.palette.size() < kMaxPaletteColours)
                d.palette.push_back(
                    parseArgb(xlsxAttribute(attributes, u"rgb")).value_or(0xFF000000u));
        }
        if (!events.isSelfClosing())
            stack.push_back(name.toString());
    }
    return d;
}

// Returns a default border for a missing border record, an undeclared side and a side without a
// line style. A side that has a style but no usable colour keeps the style with its colour unset.
CellBorder resolvedSide(const StyleBorders *borders, const QString &side,
                        const std::vector<std::uint32_t> &palette,
                        const std::vector<std::uint32_t> &themeColors)
{
    if (!borders)
        return {};
    const auto found = borders->constFind(side);
    if (found == borders->cend() || found->style == BorderLineStyle::none)
        return {};
    return {found->style, resolveColour(found->colour, palette, themeColors)};
}

} // namespace

// A zero tint returns early, so untinted colours avoid the conversion to HSL and back and the
// rounding down that comes with it.
std::uint32_t applyTint(std::uint32_t argb, double tint)
{
    if (tint == 0 || !std::isfinite(tint))
        return argb;
    const double t = std::clamp(tint, -1.0, 1.0);
    OfficeHsl hsl = officeRgbToHsl(
        {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0});
    const double l = hsl.luminance;
    // A positive tint moves the lightness towards 1 and a negative one scales it towards 0. For
    // 0xFF808080 with tint 0.5, l is about 0.502 and becomes 0.751; 0.751 * 255 is about 191.5,
    // rounded down to 191, which gives 0xFFBFBFBF.
    hsl.luminance = t >= 0 ? l * (1 - t) + t : l * (1 + t);
    const auto [red, green, blue] = officeHslToRgb(hsl);
    const auto byte = [](double value) {
        return std::uint32_t(std::floor(std::clamp(value * 255, 0.0, 255.0)));
    };
    return (argb & 0xFF000000u) | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

// Needs themeColors to be filled beforehand, because colours are made final here. It appends to
// xfStyleIds and xfFormatCodes without clearing them, so it is meant to run once per reader. Both
// lists get one entry per cell format, in file order, and share the same index.
void XlsxReader::readStyles(const QString &partName)
{
    BoundedXmlEvents events(xml(partName), kStylesPartBudget);
    const StylesDeclared d = declaredStyles(events);

    std::vector<std::uint32_t> palette(defaultIndexedPalette.begin(), defaultIndexedPalette.end());
    // A shorter custom palette replaces only the entries it declares; the remaining indexes keep
    // their default colours.
    std::copy(d.palette.begin(), d.palette.end(), palette.begin());

    xfStyleIds.reserve(d.cellFormats.size());
    xfFormatCodes.reserve(d.cellFormats.size());
    for (const StyleXf &xf : d.cellFormats) {
        // With an id out of range the pointer stays null and the style keeps CellStyle's own font
        // defaults.
        const StyleFont *font =
            xf.fontId < std::int64_t(d.fonts.size()) ? &d.fonts[std::size_t(xf.fontId)] : nullptr;
        const StyleBorders *borders = xf.borderId < std::int64_t(d.borders.size())
                                          ? &d.borders[std::size_t(xf.borderId)]
                                          : nullptr;
        // A code declared in the part takes precedence over the built-in one with the same id.
        const auto custom = d.customFormats.find(xf.numFmtId);
        const QString code =
            custom != d.customFormats.end() ? custom->second : builtInNumberFormat(xf.numFmtId);

        CellStyle style;
        if (font) {
            style.bold = font->bold;
            style.italic = font->italic;
            style.underline = font->underline;
            style.strike = font->strike;
            style.fontSize = font->size;
            style.fontArgb = resolveColour(font->colour, palette, themeColors);
        }
        if (xf.fillId < std::int64_t(d.fills.size()))
            style.fillArgb = resolveColour(d.fills[std::size_t(xf.fillId)], palette, themeColors);
        style.horizontal = xf.horizontal;
        style.vertical = xf.vertical;
        style.wrap = xf.wrap;
        style.indent = xf.indent;
        style.top = resolvedSide(borders, QStringLiteral("top"), palette, themeColors);
        style.right = resolvedSide(borders, QStringLiteral("right"), palette, themeColors);
        style.bottom = resolvedSide(borders, QStringLiteral("bottom"), palette, themeColors);
        style.left = resolvedSide(borders, QStringLiteral("left"), palette, themeColors);
        style.generalFormat = isGeneralFormat(code, formatCache);
        xfFormatCodes.push_back(code);
        // Equal formats may share a style id, so the number-format code is kept per cell format
        // and not looked up through the style.
        xfStyleIds.push_back(styleTable.intern(style));
    }
}

} // namespace orvo
