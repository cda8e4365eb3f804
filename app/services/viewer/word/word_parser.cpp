/*
 * Turns the bytes of a Word package into a document and wraps that work in a parse job. Theme
 * fonts come first because styles and numbering take them, and those two feed the context that the
 * body readers share. The body is read before the footnotes, since the list of wanted footnotes is
 * taken from the context afterwards. A refused main or styles part ends the parse, a refused theme
 * costs its fonts, and refused numbering, footnotes, header or footer leave a note.
 */
#include "services/viewer/word/word_parser.h"

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/word/word_body_reader.h"
#include "services/viewer/word/word_numbering.h"
#include "services/viewer/word/word_styles.h"
#include "services/viewer/word/word_theme_fonts.h"

#include <optional>

namespace orvo {

namespace {

const XmlBudget kWordThemeBudget{200'000, 128, 200'000, 16'384};

std::optional<QString> wordMainPart(OfficePackage &package)
{
    // The usual name is tried first; otherwise the relationships of the package itself, asked for
    // with an empty part name, are searched in order. The suffix test leaves the folder open, so
    // "custom/document.xml" is found too.
    const QString standard = QStringLiteral("word/document.xml");
    if (package.has(standard))
        return standard;
    const OfficeRelationshipMaps root = package.relationshipMaps(QString());
    for (const QString &id : root.internalOrder) {
        const QString target = root.internal.value(id);
        if (target.endsWith(u"document.xml"))
            return target;
    }
    return std::nullopt;
}

// The first relationship target that is `name` or ends with "/" and `name`, else `fallback`
// when the package holds it. The relationship type is not consulted.
std::optional<QString> wordPartNamed(const OfficePackage &package,
                                     const std::vector<QString> &targets, const QString &name,
                                     const QString &fallback)
{
    // The slash keeps "mystyles.xml" from being taken for "styles.xml". A target found this way is
    // returned without asking whether the package holds it; just the fallback is checked.
    const QString suffix = u'/' + name;
    for (const QString &target : targets)
        if (target == name || target.endsWith(suffix))
            return target;
    if (package.has(fallback))
        return fallback;
    return std::nullopt;
}

QString wordPartText(OfficePackage &package, const QString &part)
{
    // The refusal has the type that the package itself uses, so wordSecondaryPart handles a
    // forbidden part like an unreadable one.
    if (isForbiddenOfficePart(part))
        throw OfficePackageRejected(
            QStringLiteral("This Office file is missing required content."));
    return decodeOfficeXmlPart(package.read(part));
}

// An absent part gives none, which the parsers accept as having no content, whereas a refused part
// throws.
std::optional<QString> wordOptionalText(OfficePackage &package, const std::optional<QString> &part)
{
    return part ? std::optional<QString>(wordPartText(package, *part)) : std::nullopt;
}

// Reads an optional part: a refused part gives nothing and remembers its note for later. Only
// the package's refusals are caught; a stopped worker and every other failure pass through.
template <typename Read>
auto wordSecondaryPart(std::vector<QString> &failed, const QString &note, Read read)
    -> std::optional<decltype(read())>
{
    try {
        return read();
    } catch (const OfficePackageRejected &) {
        failed.push_back(note);
        return std::nullopt;
    }
}

// Clearing the list lets the same one be used for a second round without adding its notes twice.
void wordRecordFailed(WordParseContext &context, std::vector<QString> &failed)
{
    for (const QString &note : failed)
        context.notes.addMessage(note);
    failed.clear();
}

WordDocument wordParsePackage(const QByteArray &bytes)
{
    OfficePackage package = OfficePackage::open(bytes, docxLimits);
    const std::optional<QString> main = wordMainPart(package);
    // Without a main part there is nothing to show, so this ends the parse instead of becoming a
    // note.
    if (!main)
        throw WordRejected(QStringLiteral("This file is not a Word document."));
    OfficeRelationshipMaps mainMaps = package.relationshipMaps(*main);
    std::vector<QString> targets;
    // Relationship order is kept because wordPartNamed takes the first match. The targets are
    // copied here, before the maps are moved into the context.
    for (const QString &id : mainMaps.internalOrder)
        targets.push_back(mainMaps.internal.value(id));

    const std::optional<QString> stylesPart = wordPartNamed(
        package, targets, QStringLiteral("styles.xml"), QStringLiteral("word/styles.xml"));
    const std::optional<QString> themePart =
        wordPartNamed(package, targets, QStringLiteral("theme/theme1.xml"),
                      QStringLiteral("word/theme/theme1.xml"));
    WordThemeFonts themeFonts;
    try {
        themeFonts = WordThemeFonts::parse(wordOptionalText(package, themePart));
    } catch (const OfficePackageRejected &) {
        // A theme that cannot be read only costs its typefaces.
        themeFonts = WordThemeFonts();
    }
    // Not guarded like the theme: a refused styles part ends the whole parse.
    WordStyleSheet styles =
        WordStyleSheet::parse(wordOptionalText(package, stylesPart), themeFonts);

    // Notes are gathered here because numbering is read before there is a context to hold them.
    std::vector<QString> failed;
    const std::optional<QString> numberingPart = wordPartNamed(
        package, targets, QStringLiteral("numbering.xml"), QStringLiteral("word/numbering.xml"));
    WordNumbering numbering =
        wordSecondaryPart(failed, QStringLiteral("List numbers are not shown"), [&] {
            // Reading and parsing share one guard, so a refusal from either leaves the document
            // without list numbers.
            return WordNumbering::parse(wordOptionalText(package, numberingPart), themeFonts);
        }).value_or(WordNumbering::empty());

    WordParseContext context(package, styles, numbering);
    // The maps are moved away here and must not be used below.
    context.seedRelationships(*main, std::move(mainMaps));
    // The main text is read outside a guard, so its refusal ends the parse.
    const QString mainText = wordPartText(package, *main);

    const std::optional<QString> footnotesPart = wordPartNamed(
        package, targets, QStringLiteral("footnotes.xml"), QStringLiteral("word/footnotes.xml"));
    const QString footnotesNote = QStringLiteral("Some footnotes are not shown");
    std::optional<QString> footnotesText;
    if (footnotesPart) {
        // The ids have to be in the context before the body is read. The text is kept for a second
        // pass, which runs once the body has shown which footnotes are wanted.
        footnotesText = wordSecondaryPart(failed, footnotesNote, [&] {
            QString text = wordPartText(package, *footnotesPart);
            context.footnoteIds = wordFootnoteIds(text);
            return text;
        });
    }
    // The context exists now, so the notes so far can be handed over.
    wordRecordFailed(context, failed);

    const WordBodyResult body = WordBodyReader(context, *main).readDocument(mainText);

    std::vector<WordFootnote> footnotes;
    // The part is parsed just when its text could be read and the context lists a footnote. A text
    // also implies that footnotesPart is set, which the dereference below relies on.
    if (footnotesText && !context.footnoteOrder().empty()) {
        const QSet<QString> wanted(context.footnoteOrder().begin(), context.footnoteOrder().end());
        const auto notes = wordSecondaryPart(failed, footnotesNote, [&] {
            return WordBodyReader(context, *footnotesPart).readFootnotes(*footnotesText, wanted);
        });
        // The result is a hash without a useful order, so the context's order decides: with 5
        // before 2, footnote 5 comes first.
        if (notes)
            for (const QString &id : context.footnoteOrder())
                if (const auto found = notes->constFind(id);
                    found != notes->cend() && !found->empty())
                    footnotes.push_back({freezeOfficeList(*found)});
    }
    // A missing part gives an empty story without a note, a refused one an empty story with its
    // note. The reader gets the part's own name rather than that of the main part.
    const auto story = [&](const std::optional<QString> &part, const QString &note) {
        if (!part)
            return std::vector<WordBlockHandle>();
        return wordSecondaryPart(failed, note,
                                 [&] {
                                     return WordBodyReader(context, *part)
                                         .readStory(wordPartText(package, *part));
                                 })
            .value_or(std::vector<WordBlockHandle>());
    };
    std::vector<WordBlockHandle> header =
        story(body.headerPart, QStringLiteral("The header is not shown"));
    std::vector<WordBlockHandle> footer =
        story(body.footerPart, QStringLiteral("The footer is not shown"));
    // Has to run before the partial note is taken below, or failures in the footnotes, header and
    // footer would be missing from it.
    wordRecordFailed(context, failed);

    WordDocument document;
    document.sheets = freezeOfficeList(body.sheets);
    document.header = freezeOfficeList(std::move(header));
    document.footer = freezeOfficeList(std::move(footer));
    document.footnotes = freezeOfficeList(std::move(footnotes));
    document.headings = freezeOfficeList(body.headings);
    document.partialNote = context.notes.note();
    return document;
}

} // namespace

WordThemeFonts WordThemeFonts::parse(const std::optional<QString> &text)
{
    WordThemeFonts fonts;
    if (!text)
        return fonts;
    // Kept apart from the result, so that a font the theme does not name leaves the default in
    // place.
    std::optional<QString> major;
    std::optional<QString> minor;
    std::vector<QString> stack;
    BoundedXmlEvents events(*text, kWordThemeBudget);
    while (events.next()) {
        if (events.kind() == XmlEventKind::startElement) {
            const QStringView name = events.localName();
            // The parent is tested because only the latin entries directly under the two font
            // groups count.
            if (name == u"latin" && !stack.empty() &&
                (stack.back() == u"majorFont" || stack.back() == u"minorFont")) {
                std::optional<QString> &slot = stack.back() == u"majorFont" ? major : minor;
                const QXmlStreamAttributes attributes = events.attributes();
                const std::optional<QStringView> typeface = wordAttribute(attributes, u"typeface");
                // The first typeface that is not empty wins; an empty one leaves the slot open for
                // a later entry.
                if (!slot && typeface && !typeface->isEmpty())
                    slot = typeface->toString();
            }
            // A self-closing element is not pushed, as nothing would pop it and it would pass for
            // the parent of what follows.
            if (!events.isSelfClosing())
                stack.push_back(name.toString());
        } else if (events.kind() == XmlEventKind::endElement && !stack.empty()) {
            stack.pop_back();
        }
    }
    if (major)
        fonts.major = *major;
    if (minor)
        fonts.minor = *minor;
    return fonts;
}

// Package refusals become WordRejected with their message kept, so callers meet one type for both.
// Other exceptions pass through unchanged.
WordDocument parseDocx(const QByteArray &bytes)
{
    try {
        return wordParsePackage(bytes);
    } catch (const OfficePackageRejected &rejected) {
        throw WordRejected(rejected.message());
    }
}

ViewerParseJob<WordDocumentHandle> startWordParseJob(QByteArray bytes, Clock &clock)
{
    return startWordParseJob(parseDocx, std::move(bytes), clock);
}

// Takes the parse function as a parameter, so the job can run with a function other than
// parseDocx.
ViewerParseJob<WordDocumentHandle>
startWordParseJob(std::function<WordDocument(const QByteArray &)> parse, QByteArray bytes,
                  Clock &clock)
{
    // The function is moved into the worker, which owns it from then on. The document is returned
    // behind a shared pointer to const, so passing the handle on does not copy it.
    auto worker = [parse = std::move(parse)](const QByteArray &input) -> WordDocumentHandle {
        return std::make_shared<const WordDocument>(parse(input));
    };
    // The small function turns a sentence into a WordRejected, so the job can report its failures
    // in the type that parseDocx throws.
    return startViewerParseJob<WordDocumentHandle>(
        std::move(worker), std::move(bytes), QStringLiteral("word-parse"),
        QStringLiteral("This document could not be read."),
        [](const QString &sentence) { return WordRejected(sentence); },
        QStringLiteral("This document is too complex to preview"), clock);
}

} // namespace orvo
