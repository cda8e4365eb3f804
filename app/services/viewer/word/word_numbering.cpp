/*
 * Reads the numbering part in one streaming pass and then produces the label of each list
 * paragraph. The reader files abstract definitions and numbering instances by id, and both tables
 * stay as they are once parsing is done. A lookup goes from the instance to its abstract
 * definition and on to the level. Labels depend on the counters that earlier calls left behind, so
 * next must be called once per list paragraph, in reading order.
 */
#include "services/viewer/word/word_numbering.h"

#include "services/viewer/package/office_xml.h"
#include "services/viewer/slides/slide_values.h"
#include "services/viewer/word/word_body_reader.h"

#include <cmath>
#include <vector>

namespace orvo {

namespace {

const XmlBudget kWordNumberingBudget{2'000'000, 128, 2'000'000, 16'384};

// The number is read as a double and cut toward zero, so 3.7 becomes 3. An absent attribute and an
// unreadable number both give none.
std::optional<std::int64_t> wordNumberingInt(const QXmlStreamAttributes &attributes,
                                             QStringView name)
{
    const std::optional<QStringView> text = wordAttribute(attributes, name);
    const std::optional<double> value = text ? slideNumber(*text) : std::nullopt;
    // The bound lies just under the 64-bit limit, since converting a double beyond that range is
    // undefined.
    if (!value || std::fabs(*value) >= 9.2e18)
        return std::nullopt;
    return std::int64_t(std::trunc(*value));
}

// The letter is repeated rather than counted in base 26: 1 is "a", 26 is "z", 27 is "aa" and 53 is
// "aaa". At 780 the label is thirty letters long; numbers outside the range are written in digits.
QString wordLetters(std::int64_t n)
{
    if (n < 1 || n > 780)
        return QString::number(n);
    return QString(int((n - 1) / 26 + 1), QChar(u'a' + char16_t((n - 1) % 26)));
}

QString wordRoman(std::int64_t n)
{
    if (n < 1 || n > 3999)
        return QString::number(n);
    // The pairs must stay in descending order with the subtractive forms among them, because the
    // loop takes the largest value that still fits. 1994 becomes m, cm, xc, iv.
    static const std::pair<int, const char *> pairs[] = {
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    QString out;
    for (const auto &[value, letters] : pairs)
        for (; n >= value; n -= value)
            out += QLatin1String(letters);
    return out;
}

} // namespace

// A format that is not listed here is written as decimal. The upper forms reuse the lower ones,
// and numbers out of their range come back as digits, which toUpper leaves alone.
QString formatWordNumber(std::int64_t n, const QString &format)
{
    if (format == u"decimalZero")
        return n >= 0 && n <= 9 ? QStringLiteral("0") + QString::number(n) : QString::number(n);
    if (format == u"lowerLetter")
        return wordLetters(n);
    if (format == u"upperLetter")
        return wordLetters(n).toUpper();
    if (format == u"lowerRoman")
        return wordRoman(n);
    if (format == u"upperRoman")
        return wordRoman(n).toUpper();
    if (format == u"none")
        return QString();
    return QString::number(n);
}

QString wordBulletText(const QString &levelText, const std::optional<QString> &fontFamily)
{
    // In a Courier font the letter "o" serves as a hollow bullet. Without that font name it stays
    // a letter.
    if (levelText == u"o" && fontFamily && fontFamily->toLower().contains(u"courier"))
        return QStringLiteral("\u25E6");
    QString out;
    // Going by code points keeps a character outside the basic plane whole instead of splitting
    // its surrogate pair.
    for (const char32_t c : levelText.toUcs4()) {
        switch (c) {
        case 0xF0B7:
            out += QStringLiteral("\u2022");
            break;
        case 0xF0A7:
            out += QStringLiteral("\u25AA");
            break;
        case 0xF0D8:
            out += QStringLiteral("\u27A2");
            break;
        case 0xF076:
            out += QStringLiteral("\u2756");
            break;
        case 0xF0FC:
            out += QStringLiteral("\u2713");
            break;
        case 0xF0E8:
            out += QStringLiteral("\u2794");
            break;
        default:
            // Symbol fonts place their glyphs in this private range. One without a mapping above
            // becomes a plain bullet, since its code means nothing in an ordinary font.
            if (c >= 0xF000 && c <= 0xF0FF)
                out += QStringLiteral("\u2022");
            else
                out += QString::fromUcs4(&c, 1);
        }
    }
    return out;
}

// The one pass over the numbering part.
class WordNumbering::Reader {
public:
    Reader(WordNumbering &numbering, const WordThemeFonts &themeFonts)
        : m_numbering(numbering), m_themeFonts(themeFonts)
    {}

    void read(const QString &text)
    {
        BoundedXmlEvents events(text, kWordNumberingBudget);
        while (events.next()) {
            if (events.kind() == XmlEventKind::startElement) {
                const QString name = events.localName().toString();
                // Inside a skipped element start is not called, but names are still pushed and
                // popped, so that end can tell when the skipped element closes.
                if (!m_skipDepth)
                    start(name, events.attributes());
                // The name is pushed after start has run, so in start above(0) is the parent and
                // not the element itself.
                m_stack.push_back(name);
                if (events.isSelfClosing())
                    end();
            } else if (events.kind() == XmlEventKind::endElement) {
                end();
            }
        }
    }

private:
    // Counts outward from the innermost open element. Too large an `n` gives an empty view, which
    // matches no name. The view refers to a string on the stack, so it must not be kept beyond the
    // next push or pop.
    QStringView above(std::size_t n) const
    {
        return m_stack.size() > n ? QStringView(m_stack[m_stack.size() - 1 - n]) : QStringView();
    }

    void start(const QString &name, const QXmlStreamAttributes &attributes)
    {
        const QStringView parent = above(0);
        const QStringView grandparent = above(1);
        const std::int64_t cap = wordLimits.maxNumberingDefinitions;
        if (name == u"abstractNum" && parent == u"numbering") {
            // Definitions over the cap are passed over with their content. The depth noted is the
            // stack size before this element is pushed.
            if (++m_abstractCount > cap) {
                m_skipDepth = m_stack.size();
                return;
            }
            m_abstract = Levels();
            m_abstractId = wordNumberingInt(attributes, u"abstractNumId");
            // The first definition with an id wins. A repeated one is still read, so that its
            // children have somewhere to go, but without an id it is dropped at its end.
            if (m_abstractId && m_numbering.m_abstracts.contains(*m_abstractId))
                m_abstractId.reset();
            return;
        }
        if (name == u"num" && parent == u"numbering") {
            if (++m_numCount > cap) {
                m_skipDepth = m_stack.size();
                return;
            }
            m_num = NumDef();
            m_numId = wordNumberingInt(attributes, u"numId");
            // Instances follow the same rule: the first with an id wins.
            if (m_numId && m_numbering.m_nums.contains(*m_numId))
                m_numId.reset();
            return;
        }
        if (m_abstract && name == u"lvl" && parent == u"abstractNum") {
            const std::optional<std::int64_t> level = wordNumberingInt(attributes, u"ilvl");
            // The level indexes an array of nine, so another value skips the whole element. A
            // level given twice in one definition starts afresh and replaces the earlier one.
            if (level && *level >= 0 && *level <= 8) {
                (*m_abstract)[*level] = Level();
                m_level = int(*level);
            } else {
                m_skipDepth = m_stack.size();
            }
            return;
        }
        if (m_abstract && m_level) {
            startInLevel(name, attributes, parent, grandparent);
            return;
        }
        if (m_num) {
            if (name == u"abstractNumId" && parent == u"num") {
                m_num->abstractNumId = wordNumberingInt(attributes, u"val");
            } else if (name == u"lvlOverride" && parent == u"num") {
                // Kept until the element ends, because the start value sits in a child element
                // that does not repeat the level.
                m_overrideLevel = wordNumberingInt(attributes, u"ilvl");
            } else if (name == u"startOverride" && parent == u"lvlOverride" && m_overrideLevel &&
                       *m_overrideLevel >= 0 && *m_overrideLevel <= 8) {
                if (const auto value = wordNumberingInt(attributes, u"val"))
                    m_num->startOverrides.insert(int(*m_overrideLevel), *value);
            }
        }
    }

    void startInLevel(const QString &name, const QXmlStreamAttributes &attributes,
                      QStringView parent, QStringView grandparent)
    {
        // Both optionals are set here, as start checks them before it calls this.
        Level &level = *(*m_abstract)[*m_level];
        // A child that is present without a usable value gets a default: 1 for the start, decimal
        // for the format, empty for the text.
        if (parent == u"lvl") {
            const std::optional<QStringView> value = wordAttribute(attributes, u"val");
            if (name == u"start")
                level.start = wordNumberingInt(attributes, u"val").value_or(1);
            else if (name == u"numFmt")
                level.numFmt = value ? value->toString() : QStringLiteral("decimal");
            else if (name == u"lvlText")
                level.lvlText = value ? value->toString() : QString();
            else if (name == u"lvlRestart")
                level.lvlRestart = wordNumberingInt(attributes, u"val");
        } else if (parent == u"pPr" && grandparent == u"lvl") {
            level.paragraph = applyParagraphProperty(level.paragraph, {name, attributes}, u"pPr");
        } else if (parent == u"rPr" && grandparent == u"lvl") {
            level.run = applyRunProperty(level.run, {name, attributes}, m_themeFonts);
        }
    }

    void end()
    {
        if (m_stack.empty())
            return;
        const QString name = std::move(m_stack.back());
        m_stack.pop_back();
        if (m_skipDepth) {
            // The element is already popped, so the size equals the noted depth exactly when the
            // skipped element itself closes. With a depth of 1, its children pop back to 2 and the
            // element to 1.
            if (m_stack.size() == *m_skipDepth)
                m_skipDepth.reset();
            return;
        }
        // A definition is stored when its element closes, once its levels are complete. Clearing
        // the state keeps later elements from being added to it.
        if (name == u"abstractNum" && m_abstract) {
            if (m_abstractId)
                m_numbering.m_abstracts.insert(*m_abstractId, *m_abstract);
            m_abstract.reset();
            m_abstractId.reset();
            m_level.reset();
        } else if (name == u"lvl") {
            m_level.reset();
        } else if (name == u"num" && m_num) {
            if (m_numId)
                m_numbering.m_nums.insert(*m_numId, *m_num);
            m_num.reset();
            m_numId.reset();
            m_overrideLevel.reset();
        } else if (name == u"lvlOverride") {
            m_overrideLevel.reset();
        }
    }

    WordNumbering &m_numbering;
    const WordThemeFonts &m_themeFonts;
    std::vector<QString> m_stack;
    // Stack size at which skipping ends; unset while elements are being read.
    std::optional<std::size_t> m_skipDepth;
    std::int64_t m_abstractCount = 0;
    std::int64_t m_numCount = 0;
    std::optional<Levels> m_abstract;
    // Unset when the id is missing, unreadable or already taken.
    std::optional<std::int64_t> m_abstractId;
    std::optional<int> m_level;
    std::optional<NumDef> m_num;
    std::optional<std::int64_t> m_numId;
    std::optional<std::int64_t> m_overrideLevel;
};

WordNumbering WordNumbering::parse(const std::optional<QString> &text,
                                   const WordThemeFonts &themeFonts)
{
    WordNumbering numbering;
    if (text)
        Reader(numbering, themeFonts).read(*text);
    return numbering;
}

// The result points into the table of definitions, so it is valid as long as that table is left
// unchanged. Instances may share one abstract definition, yet they count separately because the
// counters are kept by instance id.
const WordNumbering::Level *WordNumbering::levelOf(std::int64_t numId, int level) const
{
    if (level < 0 || level > 8)
        return nullptr;
    const auto num = m_nums.constFind(numId);
    if (num == m_nums.cend() || !num->abstractNumId)
        return nullptr;
    const auto abstract = m_abstracts.constFind(*num->abstractNumId);
    if (abstract == m_abstracts.cend() || !(*abstract)[level])
        return nullptr;
    return &*(*abstract)[level];
}

// An override of the instance goes before the start of the level, and 1 is left when neither
// exists.
std::int64_t WordNumbering::startOf(std::int64_t numId, int level) const
{
    const auto num = m_nums.constFind(numId);
    if (num != m_nums.cend())
        if (const auto found = num->startOverrides.constFind(level);
            found != num->startOverrides.cend())
            return *found;
    if (const Level *definition = levelOf(numId, level))
        return definition->start;
    return 1;
}

std::optional<WordListLabel> WordNumbering::next(std::int64_t numId, int level,
                                                 const WordRunProps &styleRun)
{
    // An id of zero or less is no list. A level that is found also lies within 0 to 8, so it can
    // index the counters below.
    const Level *definition = numId > 0 ? levelOf(numId, level) : nullptr;
    if (!definition)
        return std::nullopt;
    auto &counters = m_counters[numId];
    // The first paragraph takes the start value and later ones add one: a start of 5 gives 5, 6,
    // 7.
    counters[level] = counters[level] ? *counters[level] + 1 : startOf(numId, level);
    // A paragraph makes the deeper levels start over unless their restart setting says otherwise.
    // That setting counts levels from 1 while `level` counts from 0: a level 2 with a restart of 1
    // keeps its counter after a paragraph on level 1 and loses it after one on level 0. Zero or
    // less means it is not restarted.
    for (int deeper = level + 1; deeper <= 8; ++deeper) {
        const Level *below = levelOf(numId, deeper);
        const bool keep =
            below && below->lvlRestart && (*below->lvlRestart <= 0 || *below->lvlRestart <= level);
        if (!keep)
            counters[deeper].reset();
    }
    QString text;
    WordRunProps labelRun = definition->run;
    if (definition->numFmt == u"bullet") {
        text = wordBulletText(definition->lvlText, definition->run.fontFamily);
        // The translated character is drawn in the paragraph's font.
        labelRun.fontFamily.reset();
    } else {
        const QString &pattern = definition->lvlText;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const QChar c = pattern[i];
            // "%1" to "%9" stand for levels 0 to 8, so "%1.%2" with counters 3 and 2 gives "3.2".
            // A percent sign without such a digit is copied as it is.
            if (c == u'%' && i + 1 < pattern.size() && pattern[i + 1] >= u'1' &&
                pattern[i + 1] <= u'9') {
                const int referenced = pattern[i + 1].unicode() - u'1';
                // A level that has not been counted yet shows its start value, but its counter
                // stays unset, so its own first paragraph still gets that start.
                const std::int64_t value =
                    counters[referenced].value_or(startOf(numId, referenced));
                // Each referenced number is written in the format of its own level, not in that of
                // the level being labelled.
                const Level *format = levelOf(numId, referenced);
                text +=
                    formatWordNumber(value, format ? format->numFmt : QStringLiteral("decimal"));
                ++i;
            } else {
                text += c;
            }
        }
    }
    if (text.isEmpty())
        return std::nullopt;
    return WordListLabel{text, styleRun.merge(labelRun).resolve()};
}

// Leaves the counters alone, so it may be called in whatever order and as often as needed.
WordParagraphProps WordNumbering::levelParagraph(std::int64_t numId, int level) const
{
    const Level *definition = levelOf(numId, level);
    return definition ? definition->paragraph : WordParagraphProps();
}

} // namespace orvo
