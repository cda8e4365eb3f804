/*
 * Checks what the server says about Knowledge sources and document citations before it is used.
 * The two fromJson readers take field after field through shared helpers, most of which give a
 * checked value or none, and throw a ControlPlaneException at the first bad one. For a citation,
 * the link text gives an id, the metadata gives a place label and a start page for PDFs, and its
 * size and hash are what the downloaded bytes are compared with.
 */
#include "services/control_plane/knowledge/knowledge.h"

#include "core/crypto.h"
#include "core/json.h"
#include "core/patterns.h"
#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/identifiers.h"

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

// 2100-01-01T00:00:00Z: later scan times are not believed.
constexpr double kLatestTimestampSeconds = 4'102'444'800.0;

// The message is the same for each field that fails. Because this never returns, the readers can
// use an optional right after its check.
[[noreturn]] void invalidSource()
{
    throw ControlPlaneException(
        QStringLiteral("The Orvo server returned an invalid Knowledge source."));
}

[[noreturn]] void invalidCitation()
{
    throw ControlPlaneException(
        QStringLiteral("The Orvo server returned invalid document citation metadata."));
}

// Code points below 32, and 127: what names and file names of this family may not hold.
bool hasAsciiControl(const QString &text)
{
    // Looking at single UTF-16 units is enough, since both halves of a surrogate pair lie far
    // above 127.
    return std::any_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c.unicode() < 32 || c.unicode() == 127; });
}

// A string of 1 to `maxCodePoints` code points without control characters.
std::optional<QString> plainText(const Json &value, qsizetype maxCodePoints)
{
    const auto text = json::stringOrNone(value);
    // The limit counts code points, so a character that takes two UTF-16 units counts once.
    if (!text || text->isEmpty() || text::codePointCount(*text) > maxCodePoints ||
        hasAsciiControl(*text))
        return std::nullopt;
    return text;
}

// Absent or null gives `fallback`; otherwise a string among `allowed`.
std::optional<QString> oneOf(const Json &value, std::initializer_list<const char *> allowed,
                             std::optional<QString> fallback = std::nullopt)
{
    // The fallback serves only an absent value. For target_kind, a missing key gives "folder",
    // while "link" gives none and so fails the source. Without a fallback, a missing key gives
    // none too, which makes the field required.
    if (value.is_null())
        return fallback;
    const auto text = json::stringOrNone(value);
    if (!text)
        return std::nullopt;
    for (const char *name : allowed) {
        if (*text == QLatin1String(name))
            return text;
    }
    return std::nullopt;
}

// Absent or null gives none; otherwise an integer of at least `minimum`, else the source fails.
std::optional<std::int64_t> optionalCount(const Json &value, std::int64_t minimum, void (*fail)())
{
    if (value.is_null())
        return std::nullopt;
    const auto number = json::toInt64(value);
    // `fail` must throw: if it returned, the bad number would be handed back or none would pass
    // for an absent value.
    if (!number || *number < minimum)
        fail();
    return number;
}

// A finite number of seconds from 0 to 2100-01-01; anything else gives none.
std::optional<Instant> optionalKnowledgeTimestamp(const Json &value)
{
    const auto seconds = json::toDouble(value);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > kLatestTimestampSeconds)
        return std::nullopt;
    // The milliseconds come from the JSON value itself; `seconds` serves only for the range test.
    const auto millis = time::secondsToMillis(value);
    if (!millis)
        return std::nullopt;
    return Instant::fromMillis(*millis, true);
}

// Keeps absent and wrong apart: a missing or null time stays unset, while one that
// optionalKnowledgeTimestamp refuses, such as -1, fails the source.
std::optional<Instant> sourceTimestamp(const Json &object, const char *key)
{
    const Json &value = json::member(object, key);
    if (value.is_null())
        return std::nullopt;
    const auto instant = optionalKnowledgeTimestamp(value);
    if (!instant)
        invalidSource();
    return instant;
}

std::optional<std::int64_t> locationInteger(const Json &location, const char *key)
{
    const Json &value = json::member(location, key);
    // Only a number stored as an integer counts; 3.0 is a floating-point value to the JSON library
    // and gives none.
    return value.is_number_integer() ? json::toInt64(value) : std::nullopt;
}

// No key is required, so an empty object passes and simply yields no label.
bool validLocation(const Json &location)
{
    if (!location.is_object())
        return false;
    static const QStringList keys = {QStringLiteral("page"),       QStringLiteral("sheet"),
                                     QStringLiteral("line_start"), QStringLiteral("line_end"),
                                     QStringLiteral("paragraph"),  QStringLiteral("ocr")};
    for (const auto &[key, value] : location.items()) {
        // The key is tested before its value, so an unknown key fails even when it holds null,
        // while a known key with null counts as absent.
        if (!keys.contains(QString::fromStdString(key)))
            return false;
        if (value.is_null())
            continue;
        if (key == "sheet") {
            if (!plainText(value, 128))
                return false;
        } else if (key == "ocr") {
            if (!value.is_boolean())
                return false;
        } else {
            // What remains is "page", "line_start", "line_end" and "paragraph", which all count
            // from 1.
            const auto number = json::toInt64(value);
            if (!number || *number < 1)
                return false;
        }
    }
    return true;
}

bool validFilename(const Json &value)
{
    // The value must stay a single path segment, so both kinds of slash and the two dot names are
    // refused; "..a" still passes.
    const auto name = plainText(value, 255);
    return name && *name != QLatin1String(".") && *name != QLatin1String("..") &&
           !name->contains(u'/') && !name->contains(u'\\');
}

std::optional<QString> lineLabel(const Json &location)
{
    const auto start = locationInteger(location, "line_start");
    const auto end = locationInteger(location, "line_end");
    if (start && end && *start == *end)
        return QStringLiteral("Line %1").arg(*start);
    if (start && end)
        return QStringLiteral("Lines %1\u2013%2").arg(*start).arg(*end);
    if (start)
        return QStringLiteral("Line %1").arg(*start);
    return std::nullopt;
}

} // namespace

namespace knowledge {

bool isSourceName(const QString &name)
{
    // Wrapped as JSON to go through plainText, so a name checked here meets the same rule as one
    // that fromJson reads.
    return plainText(json::fromString(name), 80).has_value();
}

bool isRelativeSourcePath(const QString &path, const QString &targetKind)
{
    if (path.size() > 2048)
        return false;
    // The split below knows only "/", so a backslash has to be refused here: "a\..\b" would
    // otherwise pass as one segment.
    if (path.startsWith(u'/') || path.contains(u'\\') || path.contains(QChar(u'\0')))
        return false;
    // Decided before the split, because an empty text splits into one empty segment, which the
    // loop would refuse.
    if (path.isEmpty())
        return targetKind == QLatin1String("folder");
    for (const QStringView segment : QStringView(path).split(u'/')) {
        // The empty segment catches doubled and trailing slashes: "docs//a" and "docs/" fail,
        // "docs/a.b" passes.
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

} // namespace knowledge

bool KnowledgeSourceReference::isAttachmentReference() const
{
    return referenceKind == QLatin1String("attachment");
}

KnowledgeSourceReference KnowledgeSourceReference::fromJson(const Json &value)
{
    if (!value.is_object())
        invalidSource();
    KnowledgeSourceReference source;
    const auto id = json::stringOrNone(json::member(value, "id"));
    if (!id || !isUuid(*id))
        invalidSource();
    // Lowered so that the same id sent in another letter case compares equal.
    source.id = id->toLower();
    const auto name = plainText(json::member(value, "name"), 80);
    if (!name)
        invalidSource();
    source.name = *name;
    const auto scope = oneOf(json::member(value, "scope"), {"workspace", "shared"});
    if (!scope)
        invalidSource();
    source.scope = *scope;

    const Json &botId = json::member(value, "bot_id");
    if (!botId.is_null() && !botId.is_string())
        invalidSource();
    // The scope decides what bot_id may be: a workspace source needs a non-empty string, and a
    // shared one must have it absent or null.
    if (*scope == QLatin1String("workspace")) {
        if (!botId.is_string() || botId.get_ref<const std::string &>().empty())
            invalidSource();
        source.botId = json::toQString(botId);
    } else if (!botId.is_null()) {
        invalidSource();
    }

    // Read before the path, whose check needs the kind: an empty path passes for "folder" and
    // fails for "file".
    const auto targetKind =
        oneOf(json::member(value, "target_kind"), {"folder", "file"}, QStringLiteral("folder"));
    if (!targetKind)
        invalidSource();
    source.targetKind = *targetKind;
    const auto path = json::stringOrNone(json::member(value, "path"));
    if (!path || !knowledge::isRelativeSourcePath(*path, source.targetKind))
        invalidSource();
    source.path = *path;

    const Json &enabled = json::member(value, "enabled");
    if (!enabled.is_boolean())
        invalidSource();
    source.enabled = enabled.get<bool>();
    const auto referenceKind = oneOf(json::member(value, "reference_kind"), {"path", "attachment"},
                                     QStringLiteral("path"));
    if (!referenceKind)
        invalidSource();
    source.referenceKind = *referenceKind;

    const Json &status = json::member(value, "status");
    // oneOf gives none for null as well as for a wrong word, so null is sorted out first; after
    // that, none can only mean a bad status.
    if (!status.is_null()) {
        source.status =
            oneOf(status, {"idle", "queued", "processing", "ready", "partial", "failed"});
        if (!source.status)
            invalidSource();
    }
    const Json &errorCode = json::member(value, "error_code");
    if (!errorCode.is_null()) {
        static const QRegularExpression codePattern = anchored(QStringLiteral("[a-z0-9_]+"));
        const auto code = json::stringOrNone(errorCode);
        // The pattern needs at least one character, so an empty code fails the source; having no
        // error is told by null or a missing key.
        if (!code || code->size() > 80 || !fullMatch(codePattern, *code))
            invalidSource();
        source.errorCode = code;
    }
    source.documentCount = optionalCount(json::member(value, "document_count"), 0, invalidSource);
    source.indexedCount = optionalCount(json::member(value, "indexed_count"), 0, invalidSource);
    source.chunkCount = optionalCount(json::member(value, "chunk_count"), 0, invalidSource);
    source.lastScanAt = sourceTimestamp(value, "last_scan_at");
    source.lastIndexedAt = sourceTimestamp(value, "last_indexed_at");
    return source;
}

KnowledgeCitationMetadata KnowledgeCitationMetadata::fromJson(const Json &value)
{
    if (!value.is_object())
        invalidCitation();
    // Stricter than the source reader, which passes over unknown keys: a fifth key here rejects
    // the citation, so a new server field must be added to this list before it can be sent.
    for (const auto &[key, entry] : value.items()) {
        Q_UNUSED(entry);
        if (key != "filename" && key != "size_bytes" && key != "sha256" && key != "location")
            invalidCitation();
    }
    KnowledgeCitationMetadata metadata;
    const Json &filename = json::member(value, "filename");
    if (!validFilename(filename))
        invalidCitation();
    metadata.filename = json::toQString(filename);
    const auto size = json::toInt64(json::member(value, "size_bytes"));
    // Zero bytes pass, and so do exactly 10485760; one more fails.
    if (!size || *size < 0 || *size > kMaxBytes)
        invalidCitation();
    metadata.sizeBytes = *size;
    // The hash is later compared as text, so only lower-case digits are let in.
    static const QRegularExpression shaPattern = anchored(QStringLiteral("[0-9a-f]{64}"));
    const auto sha = json::stringOrNone(json::member(value, "sha256"));
    if (!sha || !fullMatch(shaPattern, *sha))
        invalidCitation();
    metadata.sha256 = *sha;
    const Json &location = json::member(value, "location");
    if (!validLocation(location))
        invalidCitation();
    // A copy of its own, so the metadata does not depend on the reply's lifetime; copies of the
    // metadata share this one constant object.
    metadata.location = std::make_shared<const Json>(location);
    return metadata;
}

// The first place found wins, in the order page, sheet, lines, paragraph: page 3 with paragraph 2
// gives just "Page 3". Lines are added to a sheet but not to a page.
std::optional<QString> KnowledgeCitationMetadata::locationLabel() const
{
    // Metadata not built by fromJson may have no location. The empty object is static because
    // `place` refers to it.
    static const Json noPlace = Json::object();
    const Json &place = location ? *location : noPlace;
    if (const auto page = locationInteger(place, "page")) {
        const Json &ocr = json::member(place, "ocr");
        if (ocr.is_boolean() && ocr.get<bool>())
            return QStringLiteral("Scanned page %1").arg(*page);
        return QStringLiteral("Page %1").arg(*page);
    }
    const auto lines = lineLabel(place);
    if (const auto sheet = json::stringOrNone(json::member(place, "sheet"))) {
        QString label = QStringLiteral("Sheet ") + *sheet;
        if (lines)
            label += QStringLiteral(" \u00b7 ") + *lines;
        return label;
    }
    if (lines)
        return lines;
    if (const auto paragraph = locationInteger(place, "paragraph"))
        return QStringLiteral("Paragraph %1").arg(*paragraph);
    return std::nullopt;
}

std::optional<std::int64_t> KnowledgeCitationMetadata::initialPdfPage() const
{
    // The ending is compared in lower case, so "Report.PDF" with page 3 gives 3, while
    // "report.docx" with the same page gives none.
    if (!location || !filename.toLower().endsWith(QLatin1String(".pdf")))
        return std::nullopt;
    return locationInteger(*location, "page");
}

std::optional<QString> KnowledgeCitationLink::parse(const QString &text)
{
    static const QRegularExpression link = anchored(QStringLiteral(
        "orvo://source/([0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12})"));
    const QRegularExpressionMatch match = link.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

QByteArray verifyKnowledgeCitationBytes(const KnowledgeCitationMetadata &metadata, QByteArray bytes)
{
    // The size is compared first, so bytes of the wrong length are refused without being hashed.
    // The bytes are handed back only when both match.
    if (bytes.size() != metadata.sizeBytes || crypto::sha256Hex(bytes) != metadata.sha256)
        throw ControlPlaneException(
            QStringLiteral("This document changed or is no longer available from its source."),
            std::nullopt, QStringLiteral("citation_changed"));
    return bytes;
}

} // namespace orvo
