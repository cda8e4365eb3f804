/*
 * Turns the styles part of a Word package into a style sheet and answers what a paragraph, run or
 * table looks like once its styles are followed. Properties stay optional while they are gathered,
 * so "not written" differs from "written as off" and later layers replace just what they set.
 * WordStyleSheet::parse runs Reader over the XML once, and Reader feeds child elements to
 * applyParagraphProperty and applyRunProperty to fill the document defaults and one StyleDef per
 * style. Lookups then walk the basedOn links with chain() and merge from the base style down to
 * the one asked for. The resolve() methods come last, replacing what is still unset with fixed
 * defaults.
 */
#include "services/viewer/word/word_styles.h"

#include "services/viewer/package/office_xml.h"
#include "services/viewer/slides/slide_values.h"
#include "services/viewer/word/word_body_reader.h"
#include "services/viewer/word/word_fonts.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace orvo {

namespace {

const XmlBudget kWordStylesBudget{2'000'000, 128, 2'000'000, 16'384};

// Upper bound in points for lengths given in twentieths of a point; 1584 points correspond to
// 31680 in the file.
constexpr double kWordMaxTwipsPoints = 1584;

// The building block of the merges: an empty `other` leaves the field as it was, so an unset value
// can never erase an inherited one. To switch something off, a layer has to carry an explicit
// value such as false or 0.
template <typename T> void wordOverlay(std::optional<T> &field, const std::optional<T> &other)
{
    if (other)
        field = other;
}

// Mixes in a presence flag before the value, so an unset field and a field set to 0 or false feed
// different input to the hash.
template <typename T> std::size_t wordHashOptional(std::size_t seed, const std::optional<T> &value)
{
    using ::qHash;
    if (!value)
        return qHashMulti(seed, false);
    // The cast to int must sit in a constexpr branch, because the template is also instantiated
    // for types such as QString that have no such cast.
    if constexpr (std::is_enum_v<T>)
        return qHashMulti(seed, true, int(*value));
    else
        return qHashMulti(seed, true, *value);
}

// Converts twentieths of a point to points and clamps to `lower` and the shared maximum: 240
// becomes 12. A missing or unreadable number gives no value, which lets the caller keep the
// inherited one.
std::optional<double> wordTwipsAttr(const WordXmlElement &element, QStringView name, double lower)
{
    const std::optional<double> value = wordNumberAttr(element, name);
    if (!value)
        return std::nullopt;
    return std::clamp(*value / 20, lower, kWordMaxTwipsPoints);
}

// Gives ARGB, with "auto" as opaque black. A missing attribute yields no value, so it does not
// override an inherited colour.
std::optional<std::uint32_t> wordColorOf(const std::optional<QStringView> &text)
{
    if (!text)
        return std::nullopt;
    if (*text == u"auto")
        return 0xFF000000u;
    return parseOfficeHexColor(*text);
}

// Paragraph and run shading: the fill alone, "auto" as explicitly none.
std::optional<std::uint32_t> wordFillOf(const WordXmlElement &element)
{
    // The 0 returned for "auto" is a set value, so it replaces a fill inherited from a base style
    // when merged. The resolve() methods later treat 0 as no shading.
    const std::optional<QStringView> fill = wordAttr(element, u"fill");
    if (fill && *fill == u"auto")
        return 0u;
    return wordColorOf(fill);
}

// Highlights are written as names from a fixed list, matched with exact case. An unknown name
// yields no value, and applyRunProperty then keeps the highlight it had.
std::optional<std::uint32_t> wordHighlightColor(QStringView name)
{
    static const std::pair<const char16_t *, std::uint32_t> colours[] = {
        {u"yellow", 0xFFFFFF00},      {u"green", 0xFF00FF00},     {u"cyan", 0xFF00FFFF},
        {u"magenta", 0xFFFF00FF},     {u"blue", 0xFF0000FF},      {u"red", 0xFFFF0000},
        {u"darkBlue", 0xFF000080},    {u"darkCyan", 0xFF008080},  {u"darkGreen", 0xFF008000},
        {u"darkMagenta", 0xFF800080}, {u"darkRed", 0xFF800000},   {u"darkYellow", 0xFF808000},
        {u"darkGray", 0xFF808080},    {u"lightGray", 0xFFC0C0C0}, {u"black", 0xFF000000},
        {u"white", 0xFFFFFFFF}};
    for (const auto &[colourName, argb] : colours)
        if (name == QStringView(colourName))
            return argb;
    return std::nullopt;
}

// Theme references win over literal font names. "minorHAnsi" gives the theme's minor font, while
// "majorEastAsia" is passed over and the search goes on with hAnsiTheme, then with the literal
// ascii and hAnsi names.
std::optional<QString> wordFontOf(const WordXmlElement &element, const WordThemeFonts &themeFonts)
{
    for (const char16_t *attribute : {u"asciiTheme", u"hAnsiTheme"}) {
        const std::optional<QStringView> value = wordAttr(element, attribute);
        if (!value || value->endsWith(u"EastAsia") || value->endsWith(u"Bidi"))
            continue;
        if (value->startsWith(u"major"))
            return themeFonts.major;
        if (value->startsWith(u"minor"))
            return themeFonts.minor;
    }
    for (const char16_t *attribute : {u"ascii", u"hAnsi"}) {
        const std::optional<QStringView> value = wordAttr(element, attribute);
        if (value && !value->isEmpty())
            return value->toString();
    }
    return std::nullopt;
}

// Combines a toggle set at two style levels: on and on gives off, on and off gives on. If one
// level leaves it unset, the other decides alone, and if both do, the result stays unset.
std::optional<bool> wordXorToggle(const std::optional<bool> &low, const std::optional<bool> &high)
{
    if (low && high)
        return *low != *high;
    return high ? high : low;
}

} // namespace

// The returned view points into the element's attributes and must not be used after they are gone;
// callers that keep the text copy it with toString().
std::optional<QStringView> wordAttr(const WordXmlElement &element, QStringView name)
{
    return wordAttribute(element.attributes, name);
}

std::optional<double> wordNumberAttr(const WordXmlElement &element, QStringView name)
{
    const std::optional<QStringView> value = wordAttr(element, name);
    return value ? slideNumber(*value) : std::nullopt;
}

// Truncated toward zero, saturating at the ends of the integer range.
std::optional<std::int64_t> wordIntAttr(const WordXmlElement &element, QStringView name)
{
    const std::optional<double> value = wordNumberAttr(element, name);
    if (!value)
        return std::nullopt;
    // The limits lie just inside the 64-bit range, whose end is about 9.223e18, so the cast below
    // never sees a value it cannot represent; converting such a double would be undefined
    // behaviour.
    const double truncated = std::trunc(*value);
    if (truncated >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (truncated <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return std::int64_t(truncated);
}

// Compares local names, so "w:val" and "val" both match "val". With several matches, the first in
// document order wins.
std::optional<QStringView> wordAttribute(const QXmlStreamAttributes &attributes, QStringView name)
{
    for (const QXmlStreamAttribute &attribute : attributes)
        if (attribute.name() == name)
            return attribute.value();
    return std::nullopt;
}

// Lays `other` over this object and returns the result, leaving both operands unchanged. A field
// added to the struct needs a line here, or values set in `other` are lost at each merge.
WordParagraphProps WordParagraphProps::merge(const WordParagraphProps &other) const
{
    WordParagraphProps out = *this;
    wordOverlay(out.styleId, other.styleId);
    wordOverlay(out.alignment, other.alignment);
    wordOverlay(out.indentStart, other.indentStart);
    wordOverlay(out.indentEnd, other.indentEnd);
    wordOverlay(out.firstLineIndent, other.firstLineIndent);
    wordOverlay(out.spaceBefore, other.spaceBefore);
    wordOverlay(out.spaceAfter, other.spaceAfter);
    wordOverlay(out.lineSpacing, other.lineSpacing);
    wordOverlay(out.shading, other.shading);
    wordOverlay(out.pageBreakBefore, other.pageBreakBefore);
    wordOverlay(out.keepWithNext, other.keepWithNext);
    wordOverlay(out.keepLines, other.keepLines);
    wordOverlay(out.widowControl, other.widowControl);
    wordOverlay(out.outlineLevel, other.outlineLevel);
    wordOverlay(out.numId, other.numId);
    wordOverlay(out.listLevel, other.listLevel);
    return out;
}

// Ends the inheritance by filling unset fields with defaults. The style id, page break, outline
// level and list fields are not carried over, so code that needs them must read them from the
// properties.
WordParagraphStyle WordParagraphProps::resolve() const
{
    WordParagraphStyle style;
    style.alignment = alignment.value_or(WordAlignment::start);
    style.indentStart = indentStart.value_or(0);
    style.indentEnd = indentEnd.value_or(0);
    style.firstLineIndent = firstLineIndent.value_or(0);
    style.spaceBefore = spaceBefore.value_or(0);
    style.spaceAfter = spaceAfter.value_or(0);
    style.lineSpacing = lineSpacing.value_or(WordLineSpacing{});
    // A fill of 0 means shading was explicitly removed, so the style's shading stays unset, just
    // as if none had been written.
    if (shading && *shading != 0)
        style.shading = shading;
    style.keepWithNext = keepWithNext.value_or(false);
    style.keepLines = keepLines.value_or(false);
    // Unlike the two flags above, widow control is on unless something switches it off.
    style.widowControl = widowControl.value_or(true);
    return style;
}

// Here a toggle in `other` simply replaces the one below it, which is right within one basedOn
// chain. Use mergeStyleLevel where toggles from two style levels have to cancel out.
WordRunProps WordRunProps::merge(const WordRunProps &other) const
{
    WordRunProps out = *this;
    wordOverlay(out.bold, other.bold);
    wordOverlay(out.italic, other.italic);
    wordOverlay(out.underline, other.underline);
    wordOverlay(out.strike, other.strike);
    wordOverlay(out.caps, other.caps);
    wordOverlay(out.hidden, other.hidden);
    wordOverlay(out.size, other.size);
    wordOverlay(out.color, other.color);
    wordOverlay(out.highlight, other.highlight);
    wordOverlay(out.shading, other.shading);
    wordOverlay(out.fontFamily, other.fontFamily);
    wordOverlay(out.verticalAlign, other.verticalAlign);
    wordOverlay(out.styleId, other.styleId);
    return out;
}

// Merges as usual, then overwrites the five toggles with their combined values. Bold text in a
// bold paragraph style under a bold character style thus comes out regular. Underline is not among
// the toggles and is simply replaced.
WordRunProps WordRunProps::mergeStyleLevel(const WordRunProps &other) const
{
    return merge(other).copyToggles(
        wordXorToggle(bold, other.bold), wordXorToggle(caps, other.caps),
        wordXorToggle(hidden, other.hidden), wordXorToggle(italic, other.italic),
        wordXorToggle(strike, other.strike));
}

// Assigns all five values as given, including unset ones, so an empty argument clears the field
// instead of keeping it. The arguments are of one type and ordered by name, not as in merge(), so
// a swapped pair would still compile.
WordRunProps WordRunProps::copyToggles(std::optional<bool> bold, std::optional<bool> caps,
                                       std::optional<bool> hidden, std::optional<bool> italic,
                                       std::optional<bool> strike) const
{
    WordRunProps out = *this;
    out.bold = bold;
    out.caps = caps;
    out.hidden = hidden;
    out.italic = italic;
    out.strike = strike;
    return out;
}

// Fills unset fields with defaults, such as 10 points and opaque black. Caps and hidden are not
// carried over, so a caller must act on them from the properties.
WordRunStyle WordRunProps::resolve() const
{
    WordRunStyle style;
    style.bold = bold.value_or(false);
    style.italic = italic.value_or(false);
    style.underline = underline.value_or(false);
    style.strike = strike.value_or(false);
    style.size = size.value_or(10);
    style.color = color.value_or(0xFF000000u);
    // A run has one background, and the highlight takes it before the shading. A highlight of 0,
    // stored for "none", falls through, so shading beneath it still shows.
    if (highlight && *highlight != 0)
        style.background = highlight;
    else if (shading && *shading != 0)
        style.background = shading;
    // The name from the document is mapped through wordSystemFont just here, so merged properties
    // and their hashes keep the original name.
    if (fontFamily)
        style.fontFamily = wordSystemFont(*fontFamily);
    style.verticalAlign = verticalAlign.value_or(WordVerticalAlign::baseline);
    return style;
}

// Folds the fields in one fixed order, passing the running seed along, so equal properties give
// equal hashes.
std::size_t qHash(const WordParagraphProps &props, std::size_t seed)
{
    seed = wordHashOptional(seed, props.styleId);
    seed = wordHashOptional(seed, props.alignment);
    seed = wordHashOptional(seed, props.indentStart);
    seed = wordHashOptional(seed, props.indentEnd);
    seed = wordHashOptional(seed, props.firstLineIndent);
    seed = wordHashOptional(seed, props.spaceBefore);
    seed = wordHashOptional(seed, props.spaceAfter);
    // Just the number of the line spacing is hashed, not its rule. Exactly 12 points and at least
    // 12 points therefore share a hash, and the equality comparison has to tell them apart.
    seed = wordHashOptional(
        seed, props.lineSpacing ? std::optional<double>(props.lineSpacing->value) : std::nullopt);
    seed = wordHashOptional(seed, props.shading);
    seed = wordHashOptional(seed, props.pageBreakBefore);
    seed = wordHashOptional(seed, props.keepWithNext);
    seed = wordHashOptional(seed, props.keepLines);
    seed = wordHashOptional(seed, props.widowControl);
    seed = wordHashOptional(seed, props.outlineLevel);
    seed = wordHashOptional(seed, props.numId);
    return wordHashOptional(seed, props.listLevel);
}

std::size_t qHash(const WordRunProps &props, std::size_t seed)
{
    seed = wordHashOptional(seed, props.bold);
    seed = wordHashOptional(seed, props.italic);
    seed = wordHashOptional(seed, props.underline);
    seed = wordHashOptional(seed, props.strike);
    seed = wordHashOptional(seed, props.caps);
    seed = wordHashOptional(seed, props.hidden);
    seed = wordHashOptional(seed, props.size);
    seed = wordHashOptional(seed, props.color);
    seed = wordHashOptional(seed, props.highlight);
    seed = wordHashOptional(seed, props.shading);
    seed = wordHashOptional(seed, props.fontFamily);
    seed = wordHashOptional(seed, props.verticalAlign);
    return wordHashOptional(seed, props.styleId);
}

// The sides are folded in a fixed order, and an unset side still goes through a step of its own,
// multiplying the seed by 31 where a set side hashes its border.
std::size_t qHash(const WordTableBorders &borders, std::size_t seed)
{
    for (const auto *side : {&borders.top, &borders.left, &borders.bottom, &borders.right,
                             &borders.insideH, &borders.insideV})
        seed = *side ? qHash(**side, seed + 1) : seed * 31;
    return seed;
}

// The bare element means on, as in `<w:b/>`. A value turns it off if it is 0, false or off after
// trimming and ignoring case; other text, even an empty value, counts as on.
bool wordToggle(const WordXmlElement &element)
{
    const std::optional<QStringView> value = wordAttr(element, u"val");
    if (!value)
        return true;
    const QString key = value->trimmed().toString().toLower();
    return key != u"0" && key != u"false" && key != u"off";
}

WordBorder readWordBorder(const WordXmlElement &element)
{
    const std::optional<QStringView> val = wordAttr(element, u"val");
    // A zero-width border is returned as a value, so "nil" or "none" in one layer removes a border
    // inherited from another when the layers are merged.
    if (val && (*val == u"nil" || *val == u"none"))
        return {0, 0};
    const std::optional<double> size = wordNumberAttr(element, u"sz");
    // Widths are written in eighths of a point: 4 gives 0.5, which is also the width used when no
    // size is given. The clamp keeps a visible border between 0.25 and 12 points.
    const double width = size ? std::clamp(*size / 8, 0.25, 12.0) : 0.5;
    return {width, wordColorOf(wordAttr(element, u"color")).value_or(0xFF000000u)};
}

// Differs from wordFillOf in two ways: "auto" gives no value instead of an explicit 0, and a solid
// pattern is painted in its pattern colour, not its fill. A solid pattern without a colour counts
// as "auto" and comes out black.
std::optional<std::uint32_t> readWordShadingFill(const WordXmlElement &element)
{
    const std::optional<QStringView> val = wordAttr(element, u"val");
    if (val && *val == u"nil")
        return std::nullopt;
    if (val && *val == u"solid")
        return wordColorOf(wordAttr(element, u"color").value_or(u"auto"));
    const std::optional<QStringView> fill = wordAttr(element, u"fill");
    if (fill && *fill == u"auto")
        return std::nullopt;
    return wordColorOf(fill);
}

// Takes one side element, such as top or insideV, and returns a copy with that side replaced.
// Other element names return the borders unchanged, so the caller can pass each child without
// filtering.
WordTableBorders WordTableBorders::apply(const WordXmlElement &element) const
{
    WordTableBorders out = *this;
    const QStringView name = element.name;
    std::optional<WordBorder> *side = nullptr;
    if (name == u"top")
        side = &out.top;
    else if (name == u"left" || name == u"start")
        side = &out.left;
    else if (name == u"bottom")
        side = &out.bottom;
    else if (name == u"right" || name == u"end")
        side = &out.right;
    else if (name == u"insideH")
        side = &out.insideH;
    else if (name == u"insideV")
        side = &out.insideV;
    if (side)
        *side = readWordBorder(element);
    return out;
}

// Merges side by side, so a style that sets just its top border keeps the remaining sides of the
// style it is based on.
WordTableBorders WordTableBorders::merge(const WordTableBorders &other) const
{
    WordTableBorders out = *this;
    wordOverlay(out.top, other.top);
    wordOverlay(out.left, other.left);
    wordOverlay(out.bottom, other.bottom);
    wordOverlay(out.right, other.right);
    wordOverlay(out.insideH, other.insideH);
    wordOverlay(out.insideV, other.insideV);
    return out;
}

// Applies one child element to a copy of the properties; unknown names and unusable values leave
// the copy as it was. `parentName` matters for ilvl and numId, which count just inside numPr.
WordParagraphProps applyParagraphProperty(const WordParagraphProps &props,
                                          const WordXmlElement &element, QStringView parentName)
{
    const QStringView name = element.name;
    WordParagraphProps out = props;
    if (name == u"pStyle") {
        if (const auto value = wordAttr(element, u"val"))
            out.styleId = value->toString();
    } else if (name == u"jc") {
        const QStringView value = wordAttr(element, u"val").value_or(QStringView());
        if (value == u"left" || value == u"start")
            out.alignment = WordAlignment::start;
        else if (value == u"center")
            out.alignment = WordAlignment::center;
        else if (value == u"right" || value == u"end")
            out.alignment = WordAlignment::end;
        else if (value == u"both" || value == u"distribute")
            out.alignment = WordAlignment::justify;
    } else if (name == u"ind") {
        // Walks the attributes because two spellings share one field: left and start, right and
        // end. If both are written, the later one wins. Indents may be negative, unlike the
        // spacing below.
        for (const QXmlStreamAttribute &attribute : element.attributes) {
            const QStringView key = attribute.name();
            std::optional<double> *field = nullptr;
            if (key == u"left" || key == u"start")
                field = &out.indentStart;
            else if (key == u"right" || key == u"end")
                field = &out.indentEnd;
            else if (key == u"firstLine")
                field = &out.firstLineIndent;
            if (!field)
                continue;
            if (const auto value = slideNumber(attribute.value()))
                *field = std::clamp(*value / 20, -kWordMaxTwipsPoints, kWordMaxTwipsPoints);
        }
        // Read after the loop so that a hanging indent beats firstLine whatever the attribute
        // order. It is stored as a negative first line indent: 360 becomes -18 points.
        if (const auto hanging = wordNumberAttr(element, u"hanging"))
            out.firstLineIndent =
                -std::clamp(*hanging / 20, -kWordMaxTwipsPoints, kWordMaxTwipsPoints);
    } else if (name == u"spacing") {
        // Only the values written count: a paragraph that sets its line spacing alone keeps the
        // space before and after that its style gives.
        wordOverlay(out.spaceBefore, wordTwipsAttr(element, u"before", 0));
        wordOverlay(out.spaceAfter, wordTwipsAttr(element, u"after", 0));
        // The unit depends on the rule. For exact and atLeast, 240 means 12 points; otherwise the
        // number counts 240ths of a line, so 360 means 1.5 lines. The exact rule has a floor of 1
        // point, so lines cannot collapse to nothing.
        if (const auto line = wordNumberAttr(element, u"line")) {
            const QStringView rule = wordAttr(element, u"lineRule").value_or(QStringView());
            if (rule == u"exact")
                out.lineSpacing = WordLineSpacing{WordLineRule::exact,
                                                  std::clamp(*line / 20, 1.0, kWordMaxTwipsPoints)};
            else if (rule == u"atLeast")
                out.lineSpacing = WordLineSpacing{WordLineRule::atLeast,
                                                  std::clamp(*line / 20, 0.0, kWordMaxTwipsPoints)};
            else
                out.lineSpacing =
                    WordLineSpacing{WordLineRule::automatic, std::clamp(*line / 240, 0.1, 10.0)};
        }
    } else if (name == u"shd") {
        wordOverlay(out.shading, wordFillOf(element));
    } else if (name == u"keepNext") {
        out.keepWithNext = wordToggle(element);
    } else if (name == u"keepLines") {
        out.keepLines = wordToggle(element);
    } else if (name == u"widowControl") {
        out.widowControl = wordToggle(element);
    } else if (name == u"pageBreakBefore") {
        out.pageBreakBefore = wordToggle(element);
    } else if (name == u"outlineLvl") {
        // Kept from 0 to 9. headingLevel() turns 0 to 5 into headings 1 to 6 and reads 6 to 9 as
        // no heading.
        if (const auto level = wordIntAttr(element, u"val"))
            out.outlineLevel = int(std::clamp<std::int64_t>(*level, 0, 9));
    } else if (name == u"ilvl" && parentName == u"numPr") {
        if (const auto level = wordIntAttr(element, u"val"))
            out.listLevel = int(std::clamp<std::int64_t>(*level, 0, 8));
    } else if (name == u"numId" && parentName == u"numPr") {
        // A written 0 is stored like other numbers and therefore overrides a list number inherited
        // from a base style.
        wordOverlay(out.numId, wordIntAttr(element, u"val"));
    }
    return out;
}

// The run counterpart of applyParagraphProperty. Theme fonts are looked up at once, so
// `themeFonts` must be filled in before the first rFonts element arrives.
WordRunProps applyRunProperty(const WordRunProps &props, const WordXmlElement &element,
                              const WordThemeFonts &themeFonts)
{
    const QStringView name = element.name;
    WordRunProps out = props;
    if (name == u"b") {
        out.bold = wordToggle(element);
    } else if (name == u"i") {
        out.italic = wordToggle(element);
    } else if (name == u"strike" || name == u"dstrike") {
        // Single and double strike share one field, so when both are written the later element
        // decides.
        out.strike = wordToggle(element);
    } else if (name == u"caps") {
        out.caps = wordToggle(element);
    } else if (name == u"vanish") {
        out.hidden = wordToggle(element);
    } else if (name == u"u") {
        // An underline element without a value still underlines; just "none" turns it off. Line
        // patterns are not kept apart.
        out.underline = wordAttr(element, u"val").value_or(QStringView()) != u"none";
    } else if (name == u"sz") {
        // Sizes are written in half points: 24 gives 12 points.
        if (const auto size = wordNumberAttr(element, u"val"))
            out.size = std::clamp(*size / 2, 1.0, 1638.0);
    } else if (name == u"color") {
        wordOverlay(out.color, wordColorOf(wordAttr(element, u"val")));
    } else if (name == u"highlight") {
        const std::optional<QStringView> value = wordAttr(element, u"val");
        // Stored as 0 and not left unset, so that "none" cancels a highlight from a lower layer.
        if (value && *value == u"none")
            out.highlight = 0u;
        else if (value)
            wordOverlay(out.highlight, wordHighlightColor(*value));
    } else if (name == u"shd") {
        wordOverlay(out.shading, wordFillOf(element));
    } else if (name == u"vertAlign") {
        const QStringView value = wordAttr(element, u"val").value_or(QStringView());
        if (value == u"superscript")
            out.verticalAlign = WordVerticalAlign::superscript;
        else if (value == u"subscript")
            out.verticalAlign = WordVerticalAlign::subscript;
        else if (value == u"baseline")
            out.verticalAlign = WordVerticalAlign::baseline;
    } else if (name == u"rFonts") {
        wordOverlay(out.fontFamily, wordFontOf(element, themeFonts));
    } else if (name == u"rStyle") {
        if (const auto value = wordAttr(element, u"val"))
            out.styleId = value->toString();
    }
    return out;
}

// Recognises a heading by id or by name, ignoring case and spaces: "Heading 1" becomes "heading1"
// and gives 1. Title gives 0, so callers must test whether a value is present, not whether it is
// non-zero. "Heading 7" and "Heading 10" give none.
std::optional<int> wordHeadingOf(const QString &text)
{
    QString key = text.toLower();
    key.remove(u' ');
    if (key == u"title")
        return 0;
    if (key.size() != 8 || !key.startsWith(u"heading"))
        return std::nullopt;
    const QChar digit = key.back();
    if (digit < u'1' || digit > u'6')
        return std::nullopt;
    return digit.unicode() - u'0';
}

// The one pass over the styles part.
class WordStyleSheet::Reader {
public:
    Reader(WordStyleSheet &sheet) : m_sheet(sheet) {}

    void read(const QString &text)
    {
        BoundedXmlEvents events(text, kWordStylesBudget);
        while (events.next()) {
            if (events.kind() == XmlEventKind::startElement)
                start(events);
            else if (events.kind() == XmlEventKind::endElement)
                end();
        }
    }

private:
    // Name of the n-th open element counted from the innermost, or an empty view when the stack is
    // shorter. Inside handle() the current element is not pushed yet, so above(0) is its parent.
    QStringView above(std::size_t n) const
    {
        return m_stack.size() > n ? QStringView(m_stack[m_stack.size() - 1 - n]) : QStringView();
    }

    void start(const BoundedXmlEvents &events)
    {
        const QStringView name = events.localName();
        const bool selfClosing = events.isSelfClosing();
        if (!m_skipDepth) {
            handle(events, name, selfClosing);
        }
        // Pushed after handle(), which relies on seeing just the ancestors. Elements being skipped
        // are pushed too, since end() finds the end of the skipped part by stack size.
        // Self-closing elements are not pushed, so they must not produce an end event.
        if (!selfClosing)
            m_stack.push_back(name.toString());
    }

    // Sorts an element by its nearest ancestors and applies it to the open style or the document
    // defaults. Matching the exact path keeps nested formatting out: properties inside a table
    // style's tblStylePr do not reach the style itself.
    void handle(const BoundedXmlEvents &events, QStringView name, bool selfClosing)
    {
        const QStringView parent = above(0);
        const QStringView grandparent = above(1);
        const QStringView greatGrandparent = above(2);
        if (name.endsWith(u"Change")) {
            // The formatting recorded before a tracked change is never applied.
            if (!selfClosing)
                m_skipDepth = m_stack.size();
            return;
        }
        const QXmlStreamAttributes attributes = events.attributes();
        const WordXmlElement element{name, attributes};
        if (name == u"style" && parent == u"styles") {
            startStyle(element, selfClosing);
            return;
        }
        if (m_current && parent == u"style" && (name == u"name" || name == u"basedOn")) {
            const std::optional<QStringView> value = wordAttribute(attributes, u"val");
            (name == u"name" ? m_current->name : m_current->basedOn) =
                value ? std::optional<QString>(value->toString()) : std::nullopt;
            return;
        }
        if (parent == u"rPr") {
            if (grandparent == u"style" && m_current)
                m_current->run = applyRunProperty(m_current->run, element, m_sheet.m_themeFonts);
            else if (grandparent == u"rPrDefault")
                m_sheet.m_docRun =
                    applyRunProperty(m_sheet.m_docRun, element, m_sheet.m_themeFonts);
            return;
        }
        const bool inParagraphProps =
            parent == u"pPr" && (grandparent == u"style" || grandparent == u"pPrDefault");
        // List properties sit one level deeper than the others, so the style or the defaults must
        // be the great-grandparent.
        const bool inNumberingProps =
            parent == u"numPr" && grandparent == u"pPr" &&
            (greatGrandparent == u"style" || greatGrandparent == u"pPrDefault");
        if (inParagraphProps || inNumberingProps) {
            const bool defaults =
                (inParagraphProps ? grandparent : greatGrandparent) == u"pPrDefault";
            if (defaults)
                m_sheet.m_docParagraph =
                    applyParagraphProperty(m_sheet.m_docParagraph, element, parent);
            else if (m_current)
                m_current->paragraph =
                    applyParagraphProperty(m_current->paragraph, element, parent);
            return;
        }
        // What remains is table formatting, which lies at style, tblPr, container, side; the
        // container is the parent checked below.
        if (!m_current || grandparent != u"tblPr" || greatGrandparent != u"style")
            return;
        if (parent == u"tblBorders") {
            m_current->tableBorders = m_current->tableBorders.apply(element);
        } else if (parent == u"tblCellMar") {
            const std::optional<QStringView> width = wordAttribute(attributes, u"w");
            const std::optional<double> value = width ? slideNumber(*width) : std::nullopt;
            if (!value)
                return;
            // Margins are twentieths of a point, so 108 gives 5.4. Negative widths become 0.
            const double points = std::clamp(*value / 20, 0.0, kWordMaxTwipsPoints);
            if (name == u"left" || name == u"start")
                m_current->cellMarginLeft = points;
            else if (name == u"right" || name == u"end")
                m_current->cellMarginRight = points;
        }
    }

    // Opens a style that later elements fill through m_current. Repeated styles and those without
    // an id count towards the limit too; past it, the whole element is skipped and the styles
    // already read stay usable.
    void startStyle(const WordXmlElement &element, bool selfClosing)
    {
        if (++m_styleCount > m_sheet.limits().maxStyles) {
            if (!selfClosing)
                m_skipDepth = m_stack.size();
            return;
        }
        StyleDef style;
        const std::optional<QStringView> id = wordAttribute(element.attributes, u"styleId");
        style.styleId = id.value_or(QStringView()).toString();
        if (const auto type = wordAttribute(element.attributes, u"type"))
            style.type = type->toString();
        const QStringView isDefault = wordAttribute(element.attributes, u"default").value_or(u"");
        style.isDefault = isDefault == u"1" || isDefault == u"true" || isDefault == u"on";
        // The first default paragraph style that carries an id wins; later ones are ignored.
        if (style.isDefault && style.type == u"paragraph" && id &&
            !m_sheet.m_defaultParagraphStyleId)
            m_sheet.m_defaultParagraphStyleId = style.styleId;
        // The first definition of an id wins. A duplicate or a style with an empty id still
        // becomes m_current, so its children are read into it and dropped with it instead of
        // touching another style.
        m_store = !style.styleId.isEmpty() && !m_sheet.m_styles.contains(style.styleId);
        m_current = std::move(style);
        // A self-closing style has no closing tag to finish it in end(), so it is finished here.
        if (selfClosing)
            finishStyle();
    }

    // Needs an open style: m_current is read without a check when m_store is set. Both are cleared
    // afterwards, so elements between styles find nothing to write to.
    void finishStyle()
    {
        if (m_store && !m_sheet.m_styles.contains(m_current->styleId))
            m_sheet.m_styles.insert(m_current->styleId, std::move(*m_current));
        m_current.reset();
        m_store = false;
    }

    void end()
    {
        if (m_stack.empty())
            return;
        const QString name = std::move(m_stack.back());
        m_stack.pop_back();
        // Tests whether a depth is set, not its value. The tag that ends the skipped part also
        // returns here, so a style dropped by the limit never reaches finishStyle().
        if (m_skipDepth) {
            if (m_stack.size() == *m_skipDepth)
                m_skipDepth.reset();
            return;
        }
        if (name == u"style" && m_current)
            finishStyle();
    }

    WordStyleSheet &m_sheet;
    // Names of the open elements, outermost first. They are copies because the event's name view
    // is not kept beyond the event.
    std::vector<QString> m_stack;
    // Stack size at which skipping ends; unset while elements are being handled.
    std::optional<std::size_t> m_skipDepth;
    std::int64_t m_styleCount = 0;
    std::optional<StyleDef> m_current;
    // Whether the open style goes into the sheet when it closes.
    bool m_store = false;
};

WordStyleSheet::WordStyleSheet() : m_limits(&wordLimits) {}

// Theme fonts are set before reading because rFonts elements are resolved during the pass. Without
// text the sheet has no styles, and lookups work from empty document defaults.
WordStyleSheet WordStyleSheet::parse(const std::optional<QString> &text,
                                     const WordThemeFonts &themeFonts)
{
    WordStyleSheet sheet;
    sheet.m_themeFonts = themeFonts;
    if (text)
        Reader(sheet).read(*text);
    return sheet;
}

// Returns the style and its bases, nearest first, so merging callers walk it backwards. The walk
// ends at a missing id, a style of another type when `type` is given, a repeated style or 17
// entries. If A is based on B and B on A, the result is A, B. The pointers refer into m_styles and
// are valid while it is unchanged.
std::vector<const WordStyleSheet::StyleDef *> WordStyleSheet::chain(const QString &id,
                                                                    const QString *type) const
{
    constexpr std::size_t maxChain = 17;
    std::vector<const StyleDef *> out;
    std::optional<QString> next = id;
    while (next && out.size() < maxChain) {
        const auto found = m_styles.constFind(*next);
        if (found == m_styles.cend() || (type && found->type != *type))
            break;
        if (std::any_of(out.begin(), out.end(),
                        [&](const StyleDef *seen) { return seen == &*found; }))
            break;
        out.push_back(&*found);
        next = found->basedOn;
    }
    return out;
}

// Builds the merged record once per style and then serves it from a cache. The sheet must be fully
// read before the first call, because cached records are not rebuilt.
const WordStyleRecord &WordStyleSheet::paragraphStyle(const std::optional<QString> &id)
{
    const bool known = id && m_styles.contains(*id);
    const std::optional<int> builtInHeading = id && !known ? wordHeadingOf(*id) : std::nullopt;
    // Just defined ids and built-in heading ids get a cache entry of their own. Other unknown ids
    // give the same result as no id and share m_noStyle, so stray ids in a document do not grow
    // the cache.
    const bool keyed = known || builtInHeading;
    if (keyed) {
        if (const auto found = m_paragraphStyles.find(*id); found != m_paragraphStyles.end())
            return found->second;
    } else if (m_noStyle) {
        return *m_noStyle;
    }
    static const QString paragraphType = QStringLiteral("paragraph");
    std::vector<const StyleDef *> styles =
        id ? chain(*id, &paragraphType) : std::vector<const StyleDef *>();
    // Also true for an id that belongs to a style of another type; such a paragraph takes the
    // default paragraph style.
    const bool firstChainEmpty = styles.empty();
    if (firstChainEmpty && m_defaultParagraphStyleId)
        styles = chain(*m_defaultParagraphStyleId, &paragraphType);
    // Starts from the document defaults; the styles follow from the base down, so the nearest one
    // has the last word.
    WordStyleRecord record{m_docParagraph, m_docRun};
    for (auto style = styles.rbegin(); style != styles.rend(); ++style) {
        record.run = record.run.merge((*style)->run);
        record.paragraph = record.paragraph.merge((*style)->paragraph);
    }
    // A heading id the document uses but does not define still looks like a heading: bold, in a
    // size indexed by level from 0 for the title to 6. "Heading2" gives 13 points over the default
    // style.
    if (firstChainEmpty && builtInHeading) {
        static const double sizes[] = {28, 16, 13, 12, 11, 11, 11};
        WordRunProps look;
        look.bold = true;
        look.size = sizes[*builtInHeading];
        record.run = record.run.merge(look);
    }
    if (!keyed) {
        m_noStyle = std::move(record);
        return *m_noStyle;
    }
    return m_paragraphStyles.emplace(*id, std::move(record)).first->second;
}

// Leaves out the document defaults, unlike paragraphStyle(), so the result holds just what the
// character styles set and can be laid over a paragraph's run properties without resetting them.
WordRunProps WordStyleSheet::characterStyle(const std::optional<QString> &id) const
{
    WordRunProps run;
    if (!id)
        return run;
    static const QString characterType = QStringLiteral("character");
    const std::vector<const StyleDef *> styles = chain(*id, &characterType);
    for (auto style = styles.rbegin(); style != styles.rend(); ++style)
        run = run.merge((*style)->run);
    return run;
}

// Borders merge per side and the two margins separately, from the base style down. An unknown id
// or one of another type gives an empty table style.
WordTableStyle WordStyleSheet::tableStyle(const std::optional<QString> &id) const
{
    WordTableStyle out;
    if (!id)
        return out;
    static const QString tableType = QStringLiteral("table");
    const std::vector<const StyleDef *> styles = chain(*id, &tableType);
    for (auto style = styles.rbegin(); style != styles.rend(); ++style) {
        out.borders = out.borders.merge((*style)->tableBorders);
        wordOverlay(out.cellMarginLeft, (*style)->cellMarginLeft);
        wordOverlay(out.cellMarginRight, (*style)->cellMarginRight);
    }
    return out;
}

// Follows basedOn without regard to type and stops at the first style that says something, asking
// its id, then its name, then its outline level. An id that is not defined is judged by its own
// text.
std::optional<int> WordStyleSheet::headingLevel(const std::optional<QString> &id) const
{
    if (!id)
        return std::nullopt;
    const std::vector<const StyleDef *> styles = chain(*id, nullptr);
    if (styles.empty())
        return wordHeadingOf(*id);
    for (const StyleDef *style : styles) {
        if (const auto level = wordHeadingOf(style->styleId))
            return level;
        if (style->name)
            if (const auto level = wordHeadingOf(*style->name))
                return level;
        if (style->paragraph.outlineLevel) {
            const int outline = *style->paragraph.outlineLevel;
            // Outline 0 gives heading 1 and 5 gives heading 6. A level from 6 up ends the search
            // with no heading, so a style can opt out of the heading it is based on.
            return outline <= 5 ? std::optional<int>(outline + 1) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace orvo
