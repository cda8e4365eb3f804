/*
 * Describes what a prompt is about and carries it to and from JSON, with different strictness in
 * each direction. Writing repairs or drops: the name is cleaned, and a scope or path that would
 * not be accepted is left out. Reading repairs nothing and gives no value at all if one part is
 * wrong. Both directions use the same scope and path checks, so a change to one of these rules
 * affects what is sent as well as what is accepted.
 */
#include "models/chat_context_ref.h"

#include "core/json.h"
#include "core/text.h"

namespace orvo {
namespace {

constexpr qsizetype kNameMaxUnits = 255;
constexpr qsizetype kPathMaxUnits = 1024;

bool isControlOrDirection(char16_t c)
{
    // Control characters and the marks that steer text direction. All of them are single UTF-16
    // units, so testing unit by unit misses none.
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool containsControlOrDirection(QStringView text)
{
    for (QChar c : text) {
        if (isControlOrDirection(c.unicode()))
            return true;
    }
    return false;
}

bool isKnownScope(const std::optional<QString> &scope)
{
    return scope && (*scope == u"workspace" || *scope == u"shared");
}

QString trimmedEnd(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text::isWhiteSpace(text[end - 1].unicode()))
        --end;
    return text.left(end);
}

} // namespace

const ChatContextRef &ChatContextRef::computer()
{
    // The default member values already describe the computer form, so one shared constant object
    // serves all callers.
    static const ChatContextRef context;
    return context;
}

ChatContextRef ChatContextRef::file(QString name, std::optional<QString> scope,
                                    std::optional<QString> path)
{
    return ChatContextRef{ChatContextKind::file, std::move(name), std::move(scope),
                          std::move(path)};
}

QString ChatContextRef::safeName() const
{
    QString cleaned;
    const QString raw = name.value_or(QString());
    cleaned.reserve(raw.size());
    for (QChar c : raw) {
        if (!isControlOrDirection(c.unicode()))
            cleaned.append(c);
    }
    cleaned = text::trimmed(cleaned);
    if (cleaned.size() > kNameMaxUnits) {
        cleaned.truncate(kNameMaxUnits);
        // The cut can fall inside a surrogate pair. The lone first half is then dropped too, which
        // leaves 254 units, and white space that now ends the name is trimmed.
        if (cleaned.back().isHighSurrogate()) {
            cleaned.truncate(kNameMaxUnits - 1);
            cleaned = trimmedEnd(cleaned);
        }
    }
    // A name made only of removed characters or blanks ends up empty here; the fallback keeps
    // toJson from writing an empty name, which fromJson refuses.
    return cleaned.isEmpty() ? QStringLiteral("file") : cleaned;
}

QString ChatContextRef::label() const
{
    if (kind == ChatContextKind::computer)
        return QStringLiteral("While watching your computer");
    return QStringLiteral("About: ") + safeName();
}

Json ChatContextRef::toJson() const
{
    Json object = Json::object();
    if (kind == ChatContextKind::computer) {
        object["kind"] = "computer";
        return object;
    }
    object["kind"] = "file";
    object["name"] = json::fromString(safeName());
    // The path is written only together with a known scope, because fromJson refuses a path
    // without one.
    if (isKnownScope(scope)) {
        object["scope"] = json::fromString(*scope);
        if (path && isValidChatContextPath(*path))
            object["path"] = json::fromString(*path);
    }
    return object;
}

std::optional<ChatContextRef> ChatContextRef::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    const auto kind = json::stringOrNone(json::member(value, "kind"));
    if (kind == u"computer") {
        // The computer form is the "kind" entry alone; one more key makes the value invalid.
        if (value.size() != 1)
            return std::nullopt;
        return computer();
    }
    if (kind != u"file")
        return std::nullopt;
    for (const auto &[key, entry] : value.items()) {
        if (key != "kind" && key != "name" && key != "scope" && key != "path")
            return std::nullopt;
    }
    const auto name = json::stringOrNone(json::member(value, "name"));
    // A control character that safeName would strip makes the whole value invalid here.
    if (!name || name->isEmpty() || name->size() > kNameMaxUnits ||
        containsControlOrDirection(*name))
        return std::nullopt;
    std::optional<QString> scope;
    // A null scope counts as absent, while a number or an unknown word is refused.
    if (const Json &scopeValue = json::member(value, "scope"); !scopeValue.is_null()) {
        scope = json::stringOrNone(scopeValue);
        if (!isKnownScope(scope))
            return std::nullopt;
    }
    std::optional<QString> path;
    if (const Json &pathValue = json::member(value, "path"); !pathValue.is_null()) {
        if (!scope || !isValidChatContextPath(pathValue))
            return std::nullopt;
        path = json::toQString(pathValue);
    }
    return file(*name, scope, path);
}

bool isValidChatContextPath(const Json &value)
{
    return value.is_string() && isValidChatContextPath(json::toQString(value));
}

bool isValidChatContextPath(const QString &path)
{
    if (path.isEmpty() || path.size() > kPathMaxUnits)
        return false;
    if (path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')))
        return false;
    if (containsControlOrDirection(path) || text::containsLoneSurrogate(path))
        return false;
    // The split keeps empty parts, so "a//b" and "a/" both fail on an empty segment, and "a/../b"
    // fails on "..".
    for (const QStringView segment : QStringView(path).split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

} // namespace orvo
