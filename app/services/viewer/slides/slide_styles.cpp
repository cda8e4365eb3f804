/*
 * Turns the text markup of slide shapes into paragraphs whose run, bullet and body styles are
 * resolved to plain values. Run, bullet, paragraph and body properties share one pattern: parse()
 * reads an element into optional fields, merge() lays a nearer source over a farther one, and
 * defaults go in only when the final style is built. readSlideTextBody() stacks the list styles,
 * then passes the paragraphs to slideReadParagraph() with a shared text budget and the body's
 * numbering counters. parse() returns the shared empty() handle when nothing is set, and the
 * merges compare pointers with that handle to return the other side without a copy.
 */
#include "services/viewer/slides/slide_styles.h"

#include "services/viewer/package/partial_notes.h"
#include "services/viewer/slides/slide_values.h"
#include "services/viewer/slides/slide_xml.h"
#include "services/viewer/word/word_fonts.h"

#include "core/errors.h"
#include "core/text.h"

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Levels run from 0 to 8 in the code and from 1 to 9 in the element names, so lvl1pPr fills index
// 0.
constexpr int slideListLevels = 9;

// Only presence decides, not the value: an explicit false on the nearer side still overrides an
// inherited true.
template <typename T>
std::optional<T> slideNearer(const std::optional<T> &nearer, const std::optional<T> &farther)
{
    return nearer ? nearer : farther;
}

std::optional<double> slideClamped(std::optional<double> value, double min, double max)
{
    return SlideRange{min, max}.clamp(value);
}

// Absent stays unset, so the farther source can supply the flag. A present value counts as on
// unless it equals the off keyword, so every underline variant reads as plain underline.
std::optional<bool> slideKeywordFlag(const std::optional<QString> &value, QStringView off)
{
    if (!value)
        return std::nullopt;
    return *value != off;
}

// ---- run properties

bool slideRunPropsUnset(const SlideRunProps &props)
{
    return !props.size && !props.bold && !props.italic && !props.underline && !props.strike &&
           !props.allCaps && !props.color && !props.highlight && !props.font && !props.baseline;
}

// A value other than these two, such as "small", counts as unset and lets an inherited setting
// through.
std::optional<bool> slideAllCaps(const std::optional<QString> &value)
{
    if (value == u"all")
        return true;
    if (value == u"none")
        return false;
    return std::nullopt;
}

// Only the sign of the shift is kept: 30000 becomes superscript, -25000 subscript. An explicit 0
// gives normal, which cancels an inherited shift, while an unreadable value leaves the inherited
// one in force.
std::optional<SlideBaseline> slideBaselineOf(const std::optional<QString> &value)
{
    const std::optional<std::int64_t> shift = slideInt(value);
    if (!shift)
        return std::nullopt;
    if (*shift > 0)
        return SlideBaseline::superscript;
    if (*shift < 0)
        return SlideBaseline::subscript;
    return SlideBaseline::normal;
}

// ---- bullets

bool slideBulletPropsUnset(const SlideBulletProps &props)
{
    return !props.kind && !props.character && !props.scheme && !props.startAt && !props.font &&
           !props.fontFollowsText && !props.color && !props.colorFollowsText &&
           !props.sizePercent && !props.sizePoints && !props.sizeFollowsText;
}

// The first code point, a surrogate pair counting as one.
QString slideFirstCodePoint(const std::optional<QString> &text)
{
    // Absent and empty text both give an empty string, which later means no bullet unless a symbol
    // font supplies one.
    if (!text || text->isEmpty())
        return QString();
    const qsizetype length =
        text->size() >= 2 && text->at(0).isHighSurrogate() && text->at(1).isLowSurrogate() ? 2 : 1;
    return text->first(length);
}

// Subtracts the largest value that fits until nothing is left, so 1994 gives M, CM, XC, IV. The
// two-letter pairs must stay in descending order among the others, or 4 would come out as IIII. A
// number below 1 gives an empty string.
QString slideRoman(std::int64_t number)
{
    static const std::pair<int, const char *> numerals[] = {
        {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
        {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"},
    };
    QString roman;
    for (const auto &[value, symbol] : numerals)
        while (number >= value) {
            roman += QLatin1String(symbol);
            number -= value;
        }
    return roman;
}

// Repeats one letter instead of counting on in two places: 26 is "z", 27 is "aa" and 28 is "bb".
// The length is capped at 64 letters, so from 1665 on, and for numbers below 1, the result is
// plain digits.
QString slideLetters(std::int64_t number, char16_t first)
{
    const std::int64_t repeat = (number - 1) / 26 + 1;
    if (number <= 0 || repeat > 64)
        return QString::number(number);
    return QString(qsizetype(repeat), QChar(char16_t(first + (number - 1) % 26)));
}

// The whole name must match after trimming and lower-casing. A font that merely starts with one of
// these names is treated as an ordinary text font.
bool slideIsSymbolFont(const QString &font)
{
    const QString name = text::trimmed(font).toLower();
    return name == u"wingdings" || name == u"wingdings 2" || name == u"wingdings 3" ||
           name == u"webdings" || name == u"symbol";
}

// Replaces a symbol font's character code with a Unicode character of the same look. U+F0A7, for
// example, drops by 0xF000 to U+00A7, the section sign, which the table turns into a small black
// square. Characters of other fonts pass through unchanged, even an empty one.
QString slideBulletCharacter(const QString &character, const std::optional<QString> &font)
{
    if (!font || !slideIsSymbolFont(*font))
        return character;
    QString glyph = character;
    // Symbol fonts keep their glyphs in the private range U+F020 to U+F0FF.
    if (glyph.size() == 1 && glyph[0].unicode() >= 0xF020 && glyph[0].unicode() <= 0xF0FF)
        glyph = QChar(char16_t(glyph[0].unicode() - 0xF000));
    static const std::pair<char16_t, char16_t> symbols[] = {
        {u'§', u'▪'}, {u'Ø', u'➢'}, {u'ü', u'✓'}, {u'q', u'❑'},
        {u'v', u'❖'}, {u'n', u'■'}, {u'l', u'●'}, {u'·', u'•'},
    };
    if (glyph.size() == 1)
        for (const auto &[from, to] : symbols)
            if (glyph[0] == QChar(from))
                return QString(QChar(to));
    // Any symbol without an entry, and also an empty character, becomes a round bullet, so a
    // symbol-font bullet never ends up with an empty label.
    return QStringLiteral("•");
}

// Starts from the style of the paragraph's first run and replaces only what the bullet sets
// itself. A "follows text" flag wins over a value for the same aspect, which matters when one
// element carries both.
SlideRunStyle slideBulletStyle(const SlideRunStyle &run, const SlideBulletProps &bullet,
                               const SlideStyleContext &context)
{
    SlideRunStyle style = run;
    // A bullet colour that is missing or does not resolve leaves the text colour in place.
    if (!bullet.colorFollowsText.value_or(false) && bullet.color && *bullet.color)
        if (const std::optional<std::uint32_t> color = context.color(*bullet.color))
            style.color = *color;
    // An absolute size wins over a percentage. The percentage is a fraction of the run's size, so
    // 0.8 on a 20 point run gives 16 points.
    if (!bullet.sizeFollowsText.value_or(false)) {
        if (bullet.sizePoints)
            style.size = *bullet.sizePoints;
        else if (bullet.sizePercent)
            style.size = std::clamp(run.size * *bullet.sizePercent, 1.0, 4000.0);
    }
    if (!bullet.fontFollowsText.value_or(false) && bullet.font)
        style.font = context.font(bullet.font);
    return style;
}

// The counter of one list level: the scheme it counts in and the number the next paragraph gets.
// An unset entry in the array means that no list is running at that level.
struct SlideNumberingLevel {
    QString scheme;
    std::int64_t next = 1;
};
using SlideNumbering = std::array<std::optional<SlideNumberingLevel>, slideListLevels>;

// Advances the counters and builds the label. For paragraphs at levels 0, 1, 1, 0 with the default
// scheme the labels are "1.", "1.", "2.", "2.": a deeper level leaves the outer count alone, but
// going back out ends the deeper one. The calls must follow document order because each one
// changes the counters.
std::optional<SlideBullet> slideParagraphBullet(const SlideBulletProps &bullet, int level,
                                                SlideNumbering &numbering,
                                                const SlideRunStyle &firstRun,
                                                const SlideStyleContext &context)
{
    // Clearing the deeper levels makes a sublist start afresh under each new parent paragraph,
    // whatever kind of bullet that parent has.
    for (int deeper = level + 1; deeper < slideListLevels; ++deeper)
        numbering[deeper].reset();
    QString label;
    switch (bullet.kind.value_or(SlideBulletKind::none)) {
    case SlideBulletKind::character:
        // A character bullet or an unmarked paragraph ends the numbered list at its own level, so
        // a later number there starts over.
        numbering[level].reset();
        label = slideBulletCharacter(bullet.character.value_or(QString()), bullet.font);
        break;
    case SlideBulletKind::autoNumber: {
        const QString scheme = bullet.scheme.value_or(QStringLiteral("arabicPeriod"));
        std::optional<SlideNumberingLevel> &state = numbering[level];
        // The count goes on only while the scheme stays the same. startAt is read only where a
        // list begins, so repeating it on every paragraph does not hold the number still: startAt
        // 5 on three paragraphs gives 5, 6, 7.
        const std::int64_t number =
            state && state->scheme == scheme ? state->next : bullet.startAt.value_or(1);
        state = SlideNumberingLevel{scheme, number + 1};
        label = slideBulletLabel(scheme, number);
        break;
    }
    case SlideBulletKind::none:
        numbering[level].reset();
        break;
    }
    // Covers both a paragraph without a bullet kind and a character bullet with no character.
    if (label.isEmpty())
        return std::nullopt;
    return SlideBullet{label, slideBulletStyle(firstRun, bullet, context)};
}

// ---- paragraphs and bodies

std::optional<SlideAlign> slideAlignOf(const std::optional<QString> &value)
{
    // Unknown keywords return unset like a missing attribute, so the alignment is inherited
    // instead of being forced to the start.
    if (!value)
        return std::nullopt;
    if (*value == u"l")
        return SlideAlign::start;
    if (*value == u"ctr")
        return SlideAlign::center;
    if (*value == u"r")
        return SlideAlign::end;
    if (*value == u"just" || *value == u"dist" || *value == u"justLow" || *value == u"thaiDist")
        return SlideAlign::justify;
    return std::nullopt;
}

// Reads a spacing as a share of the line or as points, with the percentage tried first. An
// unreadable percentage falls through to the points. Point values are in hundredths, so 600 means
// 6 points.
std::optional<SlideSpacing> slideSpacingOf(const SlideXmlNode *element)
{
    if (!element)
        return std::nullopt;
    if (const SlideXmlNode *percent = element->child(u"spcPct"))
        if (const std::optional<double> value = slidePercent(percent->attr(u"val")))
            return SlideSpacing::percent(std::clamp(*value, 0.0, 132.0));
    if (const SlideXmlNode *points = element->child(u"spcPts"))
        if (const std::optional<double> value = slideNumber(points->attr(u"val")))
            return SlideSpacing::points(std::clamp(*value / 100, 0.0, 1584.0));
    return std::nullopt;
}

// The nested handles can be compared by pointer because the bullet and run parsers return their
// shared empty() handle when they find nothing. This test, and each one like it, must name every
// field of its type, or an element that sets only the omitted field would be dropped as empty.
bool slideParaPropsUnset(const SlideParaProps &props)
{
    return !props.align && !props.marginLeft && !props.indent && !props.lineSpacing &&
           !props.spaceBefore && !props.spaceAfter && props.bullet == SlideBulletProps::empty() &&
           props.textDefaults == SlideRunProps::empty();
}

bool slideBodyPropsUnset(const SlideBodyProps &props)
{
    return !props.left && !props.top && !props.right && !props.bottom && !props.anchor &&
           !props.wrap && !props.fontScale && !props.lineSpaceReduction;
}

std::optional<SlideAnchor> slideAnchorOf(const std::optional<QString> &value)
{
    if (value == u"t")
        return SlideAnchor::top;
    if (value == u"ctr")
        return SlideAnchor::center;
    if (value == u"b")
        return SlideAnchor::bottom;
    return std::nullopt;
}

// The attribute is in EMU, 12700 to the point, so 91440 gives 7.2 points. A negative inset is
// raised to 0.
std::optional<double> slideInset(const SlideXmlNode &element, QStringView name)
{
    return slideClamped(slideEmuToPt(element.attr(name)), 0, 4032);
}

// Upper-cases with full case mapping, but only when the length stays (a sharp s would not).
QString slideAllCapsText(const QString &text)
{
    // Keeping the length also keeps the text in step with the number of characters already granted
    // by the budget.
    QString upper = text.toUpper();
    return upper.size() == text.size() ? upper : text;
}

// A line break is carried as a newline inside the text, so it takes part in run and character
// counting like any other run. A run or field without a text child gives an empty string.
QString slideRunText(const SlideXmlNode &child)
{
    if (child.name() == u"br")
        return QStringLiteral("\n");
    const SlideXmlNode *t = child.child(u"t");
    return t ? t->text() : QString();
}

// Builds one paragraph. Its properties are the list style's level with its own pPr on top, and
// each run then lays its rPr over the resulting text defaults. When the budget runs out the
// paragraph is still returned, with the text granted so far.
SlideParagraphHandle slideReadParagraph(const SlideXmlNode &p, SlideTextBudget &budget,
                                        const SlideStyleContext &context,
                                        const SlideListStyle &listStyle, SlideNumbering &numbering)
{
    const SlideXmlNode *pPr = p.child(u"pPr");
    const std::int64_t rawLevel = pPr ? slideInt(pPr->attr(u"lvl")).value_or(0) : 0;
    // Out-of-range levels are pulled to the nearest valid one, 12 to 8 and -3 to 0, since the
    // value indexes both the list style and the numbering array.
    const int level = int(std::clamp<std::int64_t>(rawLevel, 0, slideListLevels - 1));
    const SlideParaPropsHandle props =
        SlideParaProps::merge(listStyle.levels()[level], SlideParaProps::parse(pPr));

    std::vector<SlideRun> runs;
    QString text;
    for (const SlideXmlNode &child : p.children()) {
        const QStringView name = child.name();
        if (name != u"r" && name != u"fld" && name != u"br")
            continue;
        QString runText = slideRunText(child);
        // The run is charged before the empty check below, so even an empty run uses up one of the
        // allowed runs.
        std::int64_t granted = budget.takeRun(runText.size());
        // A grant of 0 alone is not enough to stop, because an empty run also gets 0 while the
        // budget is still open.
        if (granted == 0 && budget.stopped())
            break;
        // A cut must not split a surrogate pair. If 5 units are granted and the fifth is a high
        // surrogate, only 4 are kept.
        if (granted > 0 && granted < runText.size() && runText[granted - 1].isHighSurrogate())
            --granted;
        runText.truncate(qsizetype(granted));
        if (runText.isEmpty())
            continue;
        const SlideRunPropsHandle runProps =
            SlideRunProps::merge(props->textDefaults, SlideRunProps::parse(child.child(u"rPr")));
        if (runProps->allCaps.value_or(false))
            runText = slideAllCapsText(runText);
        text += runText;
        runs.push_back({std::move(runText), runProps->resolve(context)});
        // Checked after the run is stored, so the part that still fitted is kept before reading
        // ends.
        if (budget.stopped())
            break;
    }

    // Resolved from the text defaults and endParaRPr, independently of the runs, so a paragraph
    // without any text still carries a font and size.
    const SlideRunStyle endStyle =
        SlideRunProps::merge(props->textDefaults, SlideRunProps::parse(p.child(u"endParaRPr")))
            ->resolve(context);
    std::optional<SlideBullet> bullet;
    // Empty paragraphs get no bullet and do not touch the counters, so a blank line between items
    // 2 and 3 does not break the numbering. The test also guards runs.front(), as text is
    // non-empty only when a run was stored. The bullet has to be built before the runs are moved
    // away below.
    if (!text.isEmpty())
        bullet =
            slideParagraphBullet(*props->bullet, level, numbering, runs.front().style, context);
    return std::make_shared<const SlideParagraph>(
        std::move(runs), std::move(text), props->align.value_or(SlideAlign::start),
        props->marginLeft.value_or(0), props->indent.value_or(0),
        props->lineSpacing.value_or(SlideSpacing::percent(1.0)),
        props->spaceBefore.value_or(SlideSpacing::points(0)),
        props->spaceAfter.value_or(SlideSpacing::points(0)), std::move(bullet), endStyle);
}

} // namespace

// ---- style context

SlideStyleContext::SlideStyleContext(SlideTheme theme, SlideColorMap colorMap)
    : m_theme(std::move(theme)), m_colorMap(std::move(colorMap))
{}

SlideStyleContext::SlideStyleContext()
    : SlideStyleContext(SlideTheme::defaultTheme(), SlideColorMap::defaultMap())
{}

// Null comes back both for a missing reference and for one that does not resolve in this theme and
// colour map, so callers supply their own fallback.
std::optional<std::uint32_t> SlideStyleContext::color(const std::optional<SlideColorRef> &ref) const
{
    if (!ref)
        return std::nullopt;
    return ref->resolve(m_theme, m_colorMap);
}

// Looks up the name through the theme and then as a system font, and remembers the result per
// name. A missing name stands for the theme's minor Latin font, "+mn-lt". The method is const but
// fills this cache, so concurrent calls on one context need a lock.
QString SlideStyleContext::font(const std::optional<QString> &name) const
{
    static const QString minor = QStringLiteral("+mn-lt");
    const QString &key = name ? *name : minor;
    const auto found = m_fonts.constFind(key);
    if (found != m_fonts.constEnd())
        return *found;
    return *m_fonts.insert(key, wordSystemFont(m_theme.font(key)));
}

// ---- run properties

const SlideRunPropsHandle &SlideRunProps::empty()
{
    static const SlideRunPropsHandle none = std::make_shared<const SlideRunProps>();
    return none;
}

// Reads only what the element states and leaves the rest unset for merge() to fill. Sizes are in
// hundredths of a point, so 1800 becomes 18. An empty typeface is ignored, because storing it
// would hide the inherited font.
SlideRunPropsHandle SlideRunProps::parse(const SlideXmlNode *element)
{
    if (!element)
        return empty();
    SlideRunProps props;
    if (const std::optional<double> size = slideNumber(element->attr(u"sz")))
        props.size = std::clamp(*size / 100, 0.5, 4000.0);
    props.bold = slideFlag(element->attr(u"b"));
    props.italic = slideFlag(element->attr(u"i"));
    props.underline = slideKeywordFlag(element->attr(u"u"), u"none");
    props.strike = slideKeywordFlag(element->attr(u"strike"), u"noStrike");
    props.allCaps = slideAllCaps(element->attr(u"cap"));
    props.color = SlideColorRef::inside(element->child(u"solidFill"));
    props.highlight = SlideColorRef::inside(element->child(u"highlight"));
    if (const SlideXmlNode *latin = element->child(u"latin"))
        if (std::optional<QString> typeface = latin->attr(u"typeface");
            typeface && !typeface->isEmpty())
            props.font = std::move(typeface);
    props.baseline = slideBaselineOf(element->attr(u"baseline"));
    if (slideRunPropsUnset(props))
        return empty();
    return std::make_shared<const SlideRunProps>(std::move(props));
}

// Both handles must be non-null. Fields are chosen one at a time, so a run that sets only bold
// keeps the inherited size, colour and font.
SlideRunPropsHandle SlideRunProps::merge(const SlideRunPropsHandle &farther,
                                         const SlideRunPropsHandle &nearer)
{
    if (nearer == empty())
        return farther;
    if (farther == empty())
        return nearer;
    SlideRunProps merged;
    merged.size = slideNearer(nearer->size, farther->size);
    merged.bold = slideNearer(nearer->bold, farther->bold);
    merged.italic = slideNearer(nearer->italic, farther->italic);
    merged.underline = slideNearer(nearer->underline, farther->underline);
    merged.strike = slideNearer(nearer->strike, farther->strike);
    merged.allCaps = slideNearer(nearer->allCaps, farther->allCaps);
    merged.color = slideNearer(nearer->color, farther->color);
    merged.highlight = slideNearer(nearer->highlight, farther->highlight);
    merged.font = slideNearer(nearer->font, farther->font);
    merged.baseline = slideNearer(nearer->baseline, farther->baseline);
    return std::make_shared<const SlideRunProps>(std::move(merged));
}

// The last step for a run, where anything still unset gets its default. It should run only after
// all merging, since the result no longer tells a default from an explicit value.
SlideRunStyle SlideRunProps::resolve(const SlideStyleContext &context) const
{
    SlideRunStyle style;
    style.size = size.value_or(18);
    style.bold = bold.value_or(false);
    style.italic = italic.value_or(false);
    style.underline = underline.value_or(false);
    style.strike = strike.value_or(false);
    static const std::optional<SlideColorRef> text =
        SlideColorRef(std::nullopt, QStringLiteral("tx1"), {});
    // The colour falls back in two steps: to the theme's "tx1" text colour when none is set or it
    // does not resolve, then to a fixed value if that fails too. A highlight has no fallback and
    // stays unset.
    std::optional<std::uint32_t> resolved = context.color(color);
    if (!resolved)
        resolved = context.color(text);
    style.color = resolved.value_or(0xFF000000);
    style.font = context.font(font);
    style.baseline = baseline.value_or(SlideBaseline::normal);
    style.highlight = context.color(highlight);
    return style;
}

// ---- bullet properties

const SlideBulletPropsHandle &SlideBulletProps::empty()
{
    static const SlideBulletPropsHandle none = std::make_shared<const SlideBulletProps>();
    return none;
}

// Expects the paragraph properties element itself, as the bullet elements are its direct children,
// and skips children it does not know. The first of buNone, buChar and buAutoNum decides the kind,
// while for a repeated font, colour or size element the last usable one counts.
SlideBulletPropsHandle SlideBulletProps::parse(const SlideXmlNode *element)
{
    if (!element)
        return empty();
    SlideBulletProps props;
    for (const SlideXmlNode &child : element->children()) {
        const QStringView name = child.name();
        if (name == u"buNone") {
            if (!props.kind)
                props.kind = SlideBulletKind::none;
        } else if (name == u"buChar") {
            if (!props.kind) {
                props.kind = SlideBulletKind::character;
                props.character = slideFirstCodePoint(child.attr(u"char"));
            }
        } else if (name == u"buAutoNum") {
            if (!props.kind) {
                props.kind = SlideBulletKind::autoNumber;
                props.scheme = child.attr(u"type");
                // The start is cut to a whole number and kept within 1 to 32767, so 0 starts at 1
                // and 2.9 at 2.
                if (const std::optional<double> start = slideNumber(child.attr(u"startAt")))
                    props.startAt = int(std::clamp(std::trunc(*start), 1.0, 32767.0));
            }
        } else if (name == u"buFont") {
            if (std::optional<QString> typeface = child.attr(u"typeface");
                typeface && !typeface->isEmpty())
                props.font = std::move(typeface);
        } else if (name == u"buFontTx") {
            props.fontFollowsText = true;
        } else if (name == u"buClr") {
            props.color = SlideColorRef::inside(&child);
        } else if (name == u"buClrTx") {
            props.colorFollowsText = true;
        } else if (name == u"buSzPct") {
            if (const std::optional<double> percent = slidePercent(child.attr(u"val")))
                props.sizePercent = std::clamp(*percent, 0.25, 4.0);
        } else if (name == u"buSzPts") {
            if (const std::optional<double> points = slideNumber(child.attr(u"val")))
                props.sizePoints = std::clamp(*points / 100, 1.0, 4000.0);
        } else if (name == u"buSzTx") {
            props.sizeFollowsText = true;
        }
    }
    if (slideBulletPropsUnset(props))
        return empty();
    return std::make_shared<const SlideBulletProps>(std::move(props));
}

// Merges in four groups, kind, font, colour and size, each taken whole from one side. Merging
// field by field would mix them wrongly: a farther buClrTx would survive beside a nearer buClr and
// hide its colour, and a nearer list without startAt would pick up the start of another list.
SlideBulletPropsHandle SlideBulletProps::merge(const SlideBulletPropsHandle &farther,
                                               const SlideBulletPropsHandle &nearer)
{
    if (nearer == empty())
        return farther;
    if (farther == empty())
        return nearer;
    SlideBulletProps merged;
    const SlideBulletProps &kindSide = nearer->kind ? *nearer : *farther;
    merged.kind = kindSide.kind;
    merged.character = kindSide.character;
    merged.scheme = kindSide.scheme;
    merged.startAt = kindSide.startAt;
    const SlideBulletProps &fontSide = nearer->font || nearer->fontFollowsText ? *nearer : *farther;
    merged.font = fontSide.font;
    merged.fontFollowsText = fontSide.fontFollowsText;
    const SlideBulletProps &colorSide =
        nearer->color || nearer->colorFollowsText ? *nearer : *farther;
    merged.color = colorSide.color;
    merged.colorFollowsText = colorSide.colorFollowsText;
    const SlideBulletProps &sizeSide =
        nearer->sizePercent || nearer->sizePoints || nearer->sizeFollowsText ? *nearer : *farther;
    merged.sizePercent = sizeSide.sizePercent;
    merged.sizePoints = sizeSide.sizePoints;
    merged.sizeFollowsText = sizeSide.sizeFollowsText;
    return std::make_shared<const SlideBulletProps>(std::move(merged));
}

// Splits the scheme into a number style and a punctuation: "alphaLcParenR" with 3 gives "c)" and
// "romanUcPeriod" with 4 gives "IV.". An unknown scheme falls back to digits with a period.
QString slideBulletLabel(const QString &scheme, std::int64_t number)
{
    static const char *const styles[] = {"arabic", "alphaLc", "alphaUc", "romanLc", "romanUc"};
    QString style = QStringLiteral("arabic");
    QString punctuation = QStringLiteral("Period");
    for (const char *candidate : styles) {
        const QLatin1String name(candidate);
        if (!scheme.startsWith(name))
            continue;
        const QString rest = scheme.sliced(name.size());
        // Style and punctuation are taken over together or not at all, so "alphaLc" with an
        // unknown ending is shown as "3.", not "c.".
        if (rest == u"Period" || rest == u"ParenR" || rest == u"ParenBoth" || rest == u"Plain") {
            style = name;
            punctuation = rest;
        }
        break;
    }
    QString numeral;
    if (style == u"alphaLc" || style == u"alphaUc") {
        numeral = slideLetters(number, style == u"alphaLc" ? u'a' : u'A');
    } else if (style.startsWith(u"roman") && number >= 1 && number <= 3999) {
        // Roman numerals are used only from 1 to 3999; numbers outside that range are written as
        // digits but keep the scheme's punctuation.
        numeral = slideRoman(number);
        if (style == u"romanLc")
            numeral = numeral.toLower();
    } else {
        numeral = QString::number(number);
    }
    if (punctuation == u"Period")
        return numeral + u'.';
    if (punctuation == u"ParenR")
        return numeral + u')';
    if (punctuation == u"ParenBoth")
        return u'(' + numeral + u')';
    return numeral;
}

// ---- paragraph properties

const SlideParaPropsHandle &SlideParaProps::empty()
{
    static const SlideParaPropsHandle none = std::make_shared<const SlideParaProps>();
    return none;
}

// The indent may be negative, which gives a hanging first line, while the left margin may not. The
// bullet parser gets the same element, and the run defaults come from its defRPr child.
SlideParaPropsHandle SlideParaProps::parse(const SlideXmlNode *element)
{
    if (!element)
        return empty();
    SlideParaProps props;
    props.align = slideAlignOf(element->attr(u"algn"));
    props.marginLeft = slideClamped(slideEmuToPt(element->attr(u"marL")), 0, 4032);
    props.indent = slideClamped(slideEmuToPt(element->attr(u"indent")), -4032, 4032);
    props.lineSpacing = slideSpacingOf(element->child(u"lnSpc"));
    props.spaceBefore = slideSpacingOf(element->child(u"spcBef"));
    props.spaceAfter = slideSpacingOf(element->child(u"spcAft"));
    props.textDefaults = SlideRunProps::parse(element->child(u"defRPr"));
    props.bullet = SlideBulletProps::parse(element);
    if (slideParaPropsUnset(props))
        return empty();
    return std::make_shared<const SlideParaProps>(std::move(props));
}

SlideParaPropsHandle SlideParaProps::merge(const SlideParaPropsHandle &farther,
                                           const SlideParaPropsHandle &nearer)
{
    if (nearer == empty())
        return farther;
    if (farther == empty())
        return nearer;
    SlideParaProps merged;
    merged.align = slideNearer(nearer->align, farther->align);
    merged.marginLeft = slideNearer(nearer->marginLeft, farther->marginLeft);
    merged.indent = slideNearer(nearer->indent, farther->indent);
    merged.lineSpacing = slideNearer(nearer->lineSpacing, farther->lineSpacing);
    merged.spaceBefore = slideNearer(nearer->spaceBefore, farther->spaceBefore);
    merged.spaceAfter = slideNearer(nearer->spaceAfter, farther->spaceAfter);
    // Bullets and text defaults go through their own merges, so a nearer level that changes only
    // the bullet colour keeps the inherited bullet character and text size.
    merged.bullet = SlideBulletProps::merge(farther->bullet, nearer->bullet);
    merged.textDefaults = SlideRunProps::merge(farther->textDefaults, nearer->textDefaults);
    return std::make_shared<const SlideParaProps>(std::move(merged));
}

// ---- body properties

const SlideBodyPropsHandle &SlideBodyProps::empty()
{
    static const SlideBodyPropsHandle none = std::make_shared<const SlideBodyProps>();
    return none;
}

// Any of the three autofit children sets both scaling fields, even when it has no attributes, and
// so switches off a shrink inherited from a layout or master. Without such a child both stay unset
// and are inherited.
SlideBodyPropsHandle SlideBodyProps::parse(const SlideXmlNode *element)
{
    if (!element)
        return empty();
    SlideBodyProps props;
    if (const SlideXmlNode *fit = element->child(u"normAutofit")) {
        const std::optional<double> scale = slidePercent(fit->attr(u"fontScale"));
        // A missing, zero or negative scale means full size; other values are kept within 0.1 to
        // 1.0, so text can shrink but not grow.
        props.fontScale = scale && *scale > 0 ? std::clamp(*scale, 0.1, 1.0) : 1.0;
        props.lineSpaceReduction =
            slideClamped(slidePercent(fit->attr(u"lnSpcReduction")), 0, 0.9).value_or(0);
    } else if (element->child(u"noAutofit") || element->child(u"spAutoFit")) {
        props.fontScale = 1.0;
        props.lineSpaceReduction = 0;
    }
    props.left = slideInset(*element, u"lIns");
    props.top = slideInset(*element, u"tIns");
    props.right = slideInset(*element, u"rIns");
    props.bottom = slideInset(*element, u"bIns");
    props.anchor = slideAnchorOf(element->attr(u"anchor"));
    const std::optional<QString> wrap = element->attr(u"wrap");
    if (wrap == u"none")
        props.wrap = false;
    else if (wrap == u"square")
        props.wrap = true;
    if (slideBodyPropsUnset(props))
        return empty();
    return std::make_shared<const SlideBodyProps>(std::move(props));
}

SlideBodyPropsHandle SlideBodyProps::merge(const SlideBodyPropsHandle &farther,
                                           const SlideBodyPropsHandle &nearer)
{
    // Unlike the run, bullet and paragraph merges, this one accepts null handles and returns the
    // other side as it is.
    if (!nearer || nearer == empty())
        return farther;
    if (!farther || farther == empty())
        return nearer;
    SlideBodyProps merged;
    merged.left = slideNearer(nearer->left, farther->left);
    merged.top = slideNearer(nearer->top, farther->top);
    merged.right = slideNearer(nearer->right, farther->right);
    merged.bottom = slideNearer(nearer->bottom, farther->bottom);
    merged.anchor = slideNearer(nearer->anchor, farther->anchor);
    merged.wrap = slideNearer(nearer->wrap, farther->wrap);
    merged.fontScale = slideNearer(nearer->fontScale, farther->fontScale);
    merged.lineSpaceReduction =
        slideNearer(nearer->lineSpaceReduction, farther->lineSpaceReduction);
    return std::make_shared<const SlideBodyProps>(std::move(merged));
}

// ---- list styles

SlideListStyle::SlideListStyle(std::vector<SlideParaPropsHandle> levels)
{
    // Requires exactly nine entries and replaces null ones with the empty handle. Since no stored
    // level is null, the paragraph merge can dereference levels without checking them.
    if (levels.size() != std::size_t(slideListLevels))
        throw ArgumentError(QStringLiteral("levels"),
                            QStringLiteral("A list style has exactly 9 levels"));
    for (int level = 0; level < slideListLevels; ++level)
        m_levels[level] = levels[level] ? std::move(levels[level]) : SlideParaProps::empty();
}

const SlideListStyleHandle &SlideListStyle::empty()
{
    static const SlideListStyleHandle none = std::make_shared<const SlideListStyle>(
        std::vector<SlideParaPropsHandle>(slideListLevels, SlideParaProps::empty()));
    return none;
}

// Lays each level's own properties over the defPPr base, so a value in defPPr reaches all nine
// levels unless a level sets it itself. The result is the shared empty() handle only when neither
// the base nor any level sets something.
SlideListStyleHandle SlideListStyle::parse(const SlideXmlNode *element)
{
    if (!element)
        return empty();
    const SlideParaPropsHandle base = SlideParaProps::parse(element->child(u"defPPr"));
    std::vector<SlideParaPropsHandle> levels;
    bool any = base != SlideParaProps::empty();
    for (int level = 1; level <= slideListLevels; ++level) {
        const QString name = QStringLiteral("lvl%1pPr").arg(level);
        const SlideParaPropsHandle own = SlideParaProps::parse(element->child(name));
        any = any || own != SlideParaProps::empty();
        levels.push_back(SlideParaProps::merge(base, own));
    }
    if (!any)
        return empty();
    return std::make_shared<const SlideListStyle>(std::move(levels));
}

SlideListStyleHandle SlideListStyle::merge(const SlideListStyleHandle &farther,
                                           const SlideListStyleHandle &nearer)
{
    if (!nearer || nearer == empty())
        return farther;
    if (!farther || farther == empty())
        return nearer;
    std::vector<SlideParaPropsHandle> levels;
    for (int level = 0; level < slideListLevels; ++level)
        levels.push_back(SlideParaProps::merge(farther->levels()[level], nearer->levels()[level]));
    return std::make_shared<const SlideListStyle>(std::move(levels));
}

const SlideTextStyles &SlideTextStyles::empty()
{
    static const SlideTextStyles none;
    return none;
}

SlideTextStyles SlideTextStyles::parse(const SlideXmlNode *element)
{
    if (!element)
        return empty();
    SlideTextStyles styles;
    styles.titleStyle = SlideListStyle::parse(element->child(u"titleStyle"));
    styles.bodyStyle = SlideListStyle::parse(element->child(u"bodyStyle"));
    styles.otherStyle = SlideListStyle::parse(element->child(u"otherStyle"));
    return styles;
}

// ---- text budget

SlideTextBudget::SlideTextBudget(PartialNotes &notes, SlideTextBudget *parent,
                                 std::int64_t maxParagraphs, std::int64_t maxRuns,
                                 std::int64_t maxCharacters, QString message)
    : m_notes(&notes), m_parent(parent), m_maxParagraphs(maxParagraphs), m_maxRuns(maxRuns),
      m_maxCharacters(maxCharacters), m_message(std::move(message))
{}

// The outermost budget, without a parent. Its counts grow across all the nested budgets that draw
// on it.
SlideTextBudget SlideTextBudget::forPresentation(PartialNotes &notes)
{
    return SlideTextBudget(notes, nullptr, 200000, 400000, 4194304,
                           QStringLiteral("Some text is not shown"));
}

// A smaller budget nested in the presentation's one: what it grants is charged to both, so either
// limit can end the reading.
SlideTextBudget SlideTextBudget::forShapes(PartialNotes &notes, SlideTextBudget &presentation)
{
    return SlideTextBudget(notes, &presentation, 2000, 20000, 100000,
                           QStringLiteral("Some slide content is not shown"));
}

// A stopped parent stops its nested budgets too, but a nested one that runs out leaves the parent
// open for others.
bool SlideTextBudget::stopped() const
{
    return m_selfStopped || (m_parent && m_parent->stopped());
}

// The message is added once per budget by the take methods, because they return early as soon as
// stopped() is true.
void SlideTextBudget::stop()
{
    m_notes->addMessage(m_message);
    m_selfStopped = true;
}

bool SlideTextBudget::takeParagraph()
{
    if (stopped())
        return false;
    if (m_paragraphs >= m_maxParagraphs) {
        stop();
        return false;
    }
    // The parent is asked before the own count goes up, so a refusal there leaves this count
    // unchanged. The parent has then added its own message, and none is added here.
    if (m_parent && !m_parent->takeParagraph())
        return false;
    ++m_paragraphs;
    return true;
}

// Charges one run and returns how many of the wanted characters may be kept. With 99990 of 100000
// characters used, a run of 25 gets 10 and the budget stops. A run that exactly fills the limit
// does not stop it; the next non-empty run does. A return of 0 is ambiguous, so callers must also
// ask stopped().
std::int64_t SlideTextBudget::takeRun(std::int64_t wanted)
{
    if (stopped())
        return 0;
    if (m_runs >= m_maxRuns) {
        stop();
        return 0;
    }
    std::int64_t grant =
        std::min(wanted, std::max<std::int64_t>(0, m_maxCharacters - m_characters));
    // The parent sees only what this budget could grant, so it is not charged for characters
    // already cut here.
    if (m_parent) {
        grant = m_parent->takeRun(grant);
        if (grant == 0 && m_parent->stopped())
            return 0;
    }
    ++m_runs;
    m_characters += grant;
    // If the parent caused the cut, it has already stopped and added its message, so a second
    // message for the same loss is avoided.
    if (grant < wanted && !(m_parent && m_parent->stopped()))
        stop();
    return grant;
}

// ---- text bodies

SlideTextBodyHandle readSlideTextBody(const SlideXmlNode *element, SlideTextBudget &budget,
                                      const SlideStyleContext &context,
                                      const SlideListStyleHandle &listStyle,
                                      const SlideBodyPropsHandle &bodyProps,
                                      const SlideRunPropsHandle &textDefaults)
{
    // Null tells the caller that the shape has no text body at all, as distinct from a body
    // without paragraphs.
    if (!element)
        return nullptr;
    const SlideBodyPropsHandle body =
        SlideBodyProps::merge(bodyProps, SlideBodyProps::parse(element->child(u"bodyPr")));
    // The layers go from farthest to nearest: the given list style, the given text defaults, then
    // the body's own lstStyle. Changing this order changes which source wins.
    SlideListStyleHandle levels = listStyle ? listStyle : SlideListStyle::empty();
    if (textDefaults && textDefaults != SlideRunProps::empty()) {
        SlideParaProps defaults;
        defaults.textDefaults = textDefaults;
        const SlideParaPropsHandle level =
            std::make_shared<const SlideParaProps>(std::move(defaults));
        // The merge works level by level, so the text defaults are put on all nine levels to reach
        // a paragraph at any depth. The nine entries share one handle.
        levels = SlideListStyle::merge(
            levels, std::make_shared<const SlideListStyle>(
                        std::vector<SlideParaPropsHandle>(slideListLevels, level)));
    }
    levels = SlideListStyle::merge(levels, SlideListStyle::parse(element->child(u"lstStyle")));

    // The counters live as long as this one body, so numbering continues across its paragraphs and
    // starts again in the next body.
    SlideNumbering numbering;
    std::vector<SlideParagraphHandle> paragraphs;
    for (const SlideXmlNode &p : element->childrenNamed(u"p")) {
        // Running out of budget ends the loop but not the body: the paragraphs read so far are
        // returned with the normal options.
        if (budget.stopped() || !budget.takeParagraph())
            break;
        paragraphs.push_back(slideReadParagraph(p, budget, context, *levels, numbering));
    }

    SlideTextBodyOptions options;
    // The inset defaults, in points, apply only after merging, so an explicit inset of 0 from any
    // source is kept.
    options.insets = SlideInsets{body->left.value_or(7.2), body->top.value_or(3.6),
                                 body->right.value_or(7.2), body->bottom.value_or(3.6)};
    options.anchor = body->anchor.value_or(SlideAnchor::top);
    options.wrap = body->wrap.value_or(true);
    options.fontScale = body->fontScale.value_or(1.0);
    options.lineSpaceReduction = body->lineSpaceReduction.value_or(0);
    return std::make_shared<const SlideTextBody>(std::move(paragraphs), options);
}

} // namespace orvo
