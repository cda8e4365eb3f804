/*
 * Parses the update feed with pugixml into one AppcastItem. readAppcast finds the first item,
 * learns from prefixOf which prefix stands for our namespace there, and builds the qualified names
 * from it. Absent nodes and attributes read as empty text, so a single check near the end refuses
 * an incomplete item.
 */
#include "updater/appcast_reader.h"

#include "core/update_feed_format.h"

#include <pugixml.hpp>

#include <cstring>

namespace orvo::host::updater {
namespace {

QString text(const pugi::xml_node &node)
{
    return QString::fromUtf8(node.text().get());
}

// The prefix that the document binds to our namespace, on the element or above it.
std::optional<QString> prefixOf(pugi::xml_node node)
{
    // The search goes from the element outwards, so the nearest binding wins. With xmlns:a bound
    // to our namespace on the root, the answer is "a"; a default namespace, plain "xmlns", does
    // not match.
    for (; node; node = node.parent()) {
        for (const pugi::xml_attribute &attribute : node.attributes()) {
            const char *name = attribute.name();
            if (std::strncmp(name, "xmlns:", 6) == 0 &&
                std::strcmp(attribute.value(), update_feed::kNamespace) == 0)
                return QString::fromUtf8(name + 6);
        }
    }
    return std::nullopt;
}

std::optional<std::int64_t> decimal(const QString &value, std::int64_t most)
{
    static const QString digits = QStringLiteral("0123456789");
    // Eighteen digits make at most 999999999999999999, which fits 64 bits, so the conversion below
    // cannot overflow.
    if (value.isEmpty() || value.size() > 18)
        return std::nullopt;
    // Only ASCII digits pass: a sign, a space or another script's digits refuse the whole value.
    for (const QChar c : value) {
        if (!digits.contains(c))
            return std::nullopt;
    }
    const std::int64_t number = value.toLongLong();
    if (number > most)
        return std::nullopt;
    return number;
}

QString unescapeHtml(QString text)
{
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    text.replace(QLatin1String("&#39;"), QLatin1String("'"));
    // Last, so that nothing is unescaped twice: "&amp;lt;" must end as "&lt;", not as "<".
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return text;
}

} // namespace

QString notesFromHtml(const QString &html)
{
    QString body = html;
    const QString open = QStringLiteral("<html><body><p>");
    const QString close = QStringLiteral("</p></body></html>");
    if (body.startsWith(open) && body.endsWith(close))
        body = body.mid(open.size(), body.size() - open.size() - close.size());
    // Before unescaping, so that a "<br/>" the notes spell out as "&lt;br/&gt;" stays text and
    // does not become a line feed.
    body.replace(QLatin1String("<br/>"), QLatin1String("\n"));
    // Anything else that looks like markup is shown as written: the notes are plain text.
    return unescapeHtml(body);
}

std::optional<AppcastItem> readAppcast(const QByteArray &document)
{
    pugi::xml_document xml;
    if (!xml.load_buffer(document.constData(), size_t(document.size()),
                         pugi::parse_default & ~pugi::parse_doctype))
        return std::nullopt;
    const pugi::xml_node rss = xml.child("rss");
    const pugi::xml_node item = rss.child("channel").child("item");
    if (!item)
        return std::nullopt;
    const std::optional<QString> prefix = prefixOf(item);
    if (!prefix)
        return std::nullopt;
    // Returns a temporary, so constData() on it is good only within the expression that makes the
    // look-up.
    const auto qualified = [&](const char *local) {
        return (*prefix + u':' + QLatin1String(local)).toUtf8();
    };
    const pugi::xml_node enclosure = item.child("enclosure");
    AppcastItem read;
    read.title = text(item.child("title"));
    read.version = text(item.child(qualified(update_feed::kVersionElement).constData()));
    read.notes = notesFromHtml(text(item.child("description")));
    read.archiveUrl = QString::fromUtf8(enclosure.attribute("url").value());
    read.signature = QString::fromUtf8(
        enclosure.attribute(qualified(update_feed::kSignatureAttribute).constData()).value());
    const std::optional<std::int64_t> build =
        decimal(text(item.child(qualified(update_feed::kBuildElement).constData())), 2147483647);
    const std::optional<std::int64_t> length =
        decimal(QString::fromUtf8(enclosure.attribute("length").value()), std::int64_t(1) << 40);
    // A build of 0 passes and a length of 0 does not. Title and notes may be empty.
    if (!build || !length || *length == 0 || read.version.isEmpty() || read.archiveUrl.isEmpty() ||
        read.signature.isEmpty())
        return std::nullopt;
    read.build = *build;
    read.length = *length;
    return read;
}

} // namespace orvo::host::updater
