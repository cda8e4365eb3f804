/*
 * Turns the bytes of a source file into a CodeDocument and lays lines out as rows of bounded
 * width. parseCodeDocument refuses, decodes and sanitises first, then cuts the text and derives
 * language, outline and offered format from the cut text, in that order because the last two
 * depend on the language. formatCode parses the text afresh when called, since the document keeps
 * only which format fits. splitCodeRows and CodeRows::rowFor map between line offsets and rows.
 * The functions share nothing but constant tables and patterns.
 */
#include "services/viewer/text/code_document.h"

#include "core/json.h"
#include "services/viewer/text/preview_text.h"

#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <pugixml.hpp>

#include <sstream>

namespace orvo {

namespace {

// XML nested deeper than this is never parsed as a document, so no reader, writer or destructor
// walks a hostile depth.
constexpr int kXmlMaxDepth = json::kMaxDepth;

// A closing line feed ends the last line instead of opening another: "a\nb" gives 1 + 1 - 0 = 2
// and "a\nb\n" gives 1 + 2 - 1 = 2.
int countCodeLines(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const qsizetype feeds = text.count(u'\n');
    return int(1 + feeds - (text.endsWith(u'\n') ? 1 : 0));
}

QString lastPathComponentLower(const QString &fileName)
{
    QString name = fileName;
    name.replace(u'\\', u'/');
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole name.
    return name.mid(name.lastIndexOf(u'/') + 1).toLower();
}

const QHash<QString, QString> &interpreterLanguages()
{
    static const QHash<QString, QString> table = {
        {"python", "python"},   {"python2", "python"},    {"python3", "python"},  {"sh", "bash"},
        {"bash", "bash"},       {"zsh", "bash"},          {"dash", "bash"},       {"ksh", "bash"},
        {"node", "javascript"}, {"nodejs", "javascript"}, {"deno", "typescript"}, {"ruby", "ruby"},
        {"perl", "perl"},       {"php", "php"},           {"lua", "lua"},         {"Rscript", "r"},
        {"pwsh", "powershell"}, {"dart", "dart"},         {"swift", "swift"},
    };
    return table;
}

// Takes the interpreter's base name, looks it up as it stands and only then without its version.
// "#!/usr/bin/env -S python3.11 -u" passes over "-S", misses the table with "python3.11" and ends
// as "python".
std::optional<QString> shebangLanguage(const QString &text)
{
    if (!text.startsWith(QStringLiteral("#!")))
        return std::nullopt;
    const qsizetype feed = text.indexOf(u'\n');
    // The length feed - 2 leaves out both the "#!" and the line feed; -1 takes the rest when the
    // text is a single line.
    const QString first = text.mid(2, feed < 0 ? -1 : feed - 2);
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = first.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    QString interpreter = words.first().mid(words.first().lastIndexOf(u'/') + 1);
    if (interpreter == u"env") {
        // Cleared so that an env line naming no program matches neither the table nor the pattern
        // below. Options and NAME=value assignments may stand before the program.
        interpreter.clear();
        for (qsizetype i = 1; i < words.size(); ++i) {
            if (!words[i].startsWith(u'-') && !words[i].contains(u'=')) {
                interpreter = words[i];
                break;
            }
        }
    }
    const auto &table = interpreterLanguages();
    if (const auto found = table.constFind(interpreter); found != table.constEnd())
        return *found;
    // Anchored at both ends, so only digits and dots may follow the name. Each alternative must
    // also be a key of the table, because the captured word is looked up there.
    static const QRegularExpression versioned(
        QRegularExpression::anchoredPattern(QStringLiteral("(python|ruby|perl|php|node)[0-9.]*")));
    const QRegularExpressionMatch match = versioned.match(interpreter);
    if (match.hasMatch())
        return table.value(match.captured(1));
    return std::nullopt;
}

// The whole text as XML events: no error, no DOCTYPE and no deeper nesting than the cap.
bool isValidXmlStream(const QString &text)
{
    QXmlStreamReader reader(text);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::StartElement:
            // Nesting of exactly the cap passes; the first element below it ends the walk.
            if (++depth > kXmlMaxDepth)
                return false;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after an error, so this tells a finished document from a broken one.
    return !reader.hasError();
}

std::optional<Json> parseCodeJson(const QString &text)
{
    return json::parse(text.toUtf8());
}

// The language alone is not enough: the whole text has to parse, and XML needs one of two
// extensions as well. A missing language equals neither id and gives no format.
std::optional<CodeFormat> offeredFormat(const QString &text, const QString &fileName,
                                        const std::optional<QString> &language)
{
    if (language == u"json" && parseCodeJson(text))
        return CodeFormat::json;
    const QString name = lastPathComponentLower(fileName);
    if (language == u"xml" &&
        (name.endsWith(QStringLiteral(".xml")) || name.endsWith(QStringLiteral(".plist"))) &&
        isValidXmlStream(text))
        return CodeFormat::xml;
    return std::nullopt;
}

std::optional<QString> prettyJson(const QString &text)
{
    const std::optional<Json> value = parseCodeJson(text);
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(json::dumpPretty(*value));
}

std::optional<QString> prettyXml(const QString &text)
{
    // Runs before pugixml, which accepts some malformed input and sets no depth limit of its own;
    // building, saving and freeing the tree then stay within the cap.
    if (!isValidXmlStream(text))
        return std::nullopt;
    const QByteArray utf8 = text.toUtf8();
    pugi::xml_document document;
    // The default options drop declarations, processing instructions and comments, which would
    // vanish from the pretty view. They also drop text that is only white space, which leaves the
    // indentation to the writer.
    const unsigned options =
        pugi::parse_default | pugi::parse_declaration | pugi::parse_pi | pugi::parse_comments;
    const pugi::xml_parse_result parsed =
        document.load_buffer(utf8.constData(), size_t(utf8.size()), options, pugi::encoding_utf8);
    if (!parsed)
        return std::nullopt;
    std::ostringstream out;
    // Keeps pugixml from adding a declaration to a document that has none; one that was parsed is
    // a node of the tree and is still written.
    document.save(out, "  ", pugi::format_indent | pugi::format_no_declaration,
                  pugi::encoding_utf8);
    const std::string written = out.str();
    return QString::fromUtf8(written.data(), qsizetype(written.size()));
}

} // namespace

QString codeFirstLines(const QString &text)
{
    int count = 0;
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (data[i] != u'\n')
            continue;
        // A feed that is the very last unit closes the last allowed line, so nothing is cut. With
        // a limit of 2, "a\nb\n" would stay whole and "a\nb\nc" would become "a\nb".
        if (++count == kCodeDocumentMaxLines)
            return i + 1 == text.size() ? text : text.left(i);
    }
    return text;
}

QString CodeDocumentRejected::tooLargeMessage()
{
    return QStringLiteral("This file is too large to preview. Save it to open the full file.");
}

QString CodeDocumentRejected::notTextMessage()
{
    return QStringLiteral(
        "This file is not safe to display as text. Save it to open the original.");
}

CodeDocument parseCodeDocument(const QString &fileName, const QByteArray &bytes)
{
    // Checked on the raw bytes, before any decoding work; a file of exactly the limit is accepted.
    if (bytes.size() > kCodeDocumentMaxBytes)
        throw CodeDocumentRejected(CodeDocumentRejected::tooLargeMessage());
    std::optional<PreviewText> decoded = decodePreviewTextFor(bytes, fileName);
    if (!decoded)
        throw CodeDocumentRejected(CodeDocumentRejected::notTextMessage());
    CodeDocument document;
    document.fullText = previewDisplayText(decoded->text);
    // `decoded` lives on for its encoding note, but its text is no longer needed.
    decoded->text.clear();
    document.text = codeFirstLines(document.fullText);
    // Comparing sizes is enough, because codeFirstLines returns either the whole text or a shorter
    // prefix.
    document.truncated = document.text.size() < document.fullText.size();
    const std::int64_t utf8Length = codeUtf8Length(document.text);
    // A cut text has 19,999 feeds and no closing one, so it counts 20,000 lines and still passes
    // the line limit.
    document.highlightable = utf8Length <= kCodeHighlightMaxUtf8 &&
                             countCodeLines(document.text) <= kCodeDocumentMaxLines;
    document.language = languageForFile(fileName, document.text);
    if (document.language)
        document.symbols = findCodeSymbols(document.text, *document.language);
    // A cut text is offered no format, as its end is missing. The size limit also bounds the full
    // parse that the offer costs.
    if (!document.truncated && utf8Length <= kCodeHighlightMaxUtf8)
        document.format = offeredFormat(document.text, fileName, document.language);
    document.encodingNote = decoded->encodingNote;
    return document;
}

// Whole names come before extensions, so "Dockerfile.dev" is not looked up as "dev". An extension
// missing from the table falls through to the first line of the text.
std::optional<QString> languageForFile(const QString &fileName, const QString &text)
{
    const QString name = lastPathComponentLower(fileName);
    if (name == u"dockerfile" || name.startsWith(QStringLiteral("dockerfile.")) ||
        name.endsWith(QStringLiteral(".dockerfile")) || name == u"containerfile")
        return QStringLiteral("dockerfile");
    if (name == u"makefile" || name == u"gnumakefile")
        return QStringLiteral("makefile");
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 marks a hidden file, not an extension: ".profile" goes straight to the
    // "#!" check.
    if (dot > 0) {
        const auto &languages = textFileLanguages();
        if (const auto found = languages.constFind(name.mid(dot + 1));
            found != languages.constEnd())
            return *found;
    }
    return shebangLanguage(text);
}

std::optional<FormattedCode> formatCode(const QString &text, CodeFormat format)
{
    try {
        const std::optional<QString> printed =
            format == CodeFormat::json ? prettyJson(text) : prettyXml(text);
        if (!printed)
            return std::nullopt;
        // Printing can spread a few long lines over many, so the result is cut again even when the
        // source was within the limit.
        QString kept = codeFirstLines(*printed);
        const bool truncated = kept.size() < printed->size();
        return FormattedCode{std::move(kept), truncated};
    } catch (const std::exception &) {
        // Out of memory or a writer failure: no pretty view, as for any text it cannot print.
        return std::nullopt;
    }
}

CodeRows splitCodeRows(const QStringList &lines)
{
    // Rows are written by index below, so this has to be an upper bound. A line of 25,000 units
    // reserves 3 + 1 rows; the spare one takes the units that rows give up to keep surrogate pairs
    // whole.
    size_t reserved = 0;
    for (const QString &line : lines)
        reserved += line.size() <= kCodeRowLength
                        ? 1
                        : size_t((line.size() + kCodeRowLength - 1) / kCodeRowLength) + 1;
    CodeRows rows;
    rows.rowLines.resize(reserved);
    rows.rowStarts.resize(reserved);
    rows.rowEnds.resize(reserved);
    rows.lineFirstRows.resize(size_t(lines.size()));
    size_t row = 0;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QString &line = lines[l];
        const auto length = std::int32_t(line.size());
        rows.lineFirstRows[size_t(l)] = std::int32_t(row);
        std::int32_t pos = 0;
        // Runs at least once, so an empty line still gets a row from 0 to 0 and each entry of
        // lineFirstRows points at a real row. 25,000 units give rows starting at 0, 10,000 and
        // 20,000.
        while (true) {
            std::int32_t end = length;
            if (pos + kCodeRowLength < length) {
                end = pos + kCodeRowLength;
                // The pair would be split here, so its first half moves to the next row, which
                // then starts one unit earlier.
                if (line[end - 1].isHighSurrogate())
                    end -= 1;
            }
            rows.rowLines[row] = std::int32_t(l);
            rows.rowStarts[row] = pos;
            rows.rowEnds[row] = end;
            ++row;
            if (end == length)
                break;
            pos = end;
        }
    }
    // Drops the reserved rows that were not used; length() is the size of rowLines and would count
    // them.
    rows.rowLines.resize(row);
    rows.rowStarts.resize(row);
    rows.rowEnds.resize(row);
    rows.rowLines.shrink_to_fit();
    rows.rowStarts.shrink_to_fit();
    rows.rowEnds.shrink_to_fit();
    return rows;
}

// Walks on from the line's first row and stops before a row of another line. In a line of 25,000
// units offset 10,000 lies in its second row, and 25,000 or more in its third. `line` must be a
// valid index.
int CodeRows::rowFor(int line, int offset) const
{
    int row = lineFirstRows[size_t(line)];
    while (row + 1 < length() && rowLines[size_t(row + 1)] == line &&
           offset >= rowEnds[size_t(row)])
        ++row;
    return row;
}

std::int64_t codeUtf8Length(QStringView text)
{
    std::int64_t bytes = 0;
    const char16_t *data = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = data[i];
        if (unit <= 0x7F)
            bytes += 1;
        else if (unit <= 0x7FF)
            bytes += 2;
        else if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The four bytes cover the whole pair, so the low half is stepped over; counted by
            // itself it would add 3 more.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

} // namespace orvo
