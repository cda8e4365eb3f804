/*
 * Decides whether a link found in a document may be opened, and turns its host into an ASCII form
 * for display. Web links pass when viewerDisplayHost can render their host; mail links pass with a
 * non-empty path and a query that does not mention attaching. The host is decoded first, then
 * checked for length and characters, and its non-ASCII labels go through viewerPunycode. A refusal
 * comes back as an empty optional, and no state is kept between calls.
 */
#include "ui/widgets/viewer/viewer_links.h"

#include "core/text.h"

#include <QStringDecoder>

#include <algorithm>
#include <iterator>
#include <vector>

namespace orvo {

namespace {

// 2277 is 253 times 9: one UTF-16 unit takes at most three UTF-8 bytes, each written as three
// characters such as "%C3". A host within the decoded limit therefore never fails this one.
constexpr qsizetype kViewerLinkHostMaxEncoded = 2277;
constexpr qsizetype kViewerLinkHostMaxDecoded = 253;
constexpr qsizetype kViewerLinkLabelMax = 63;

// The URL standard's forbidden host code points (but ":" and brackets, which an IPv6 literal
// holds), the percent sign and controls: none of them belongs in a host shown to be trusted.
bool isBadLinkHostCharacter(char16_t c)
{
    static constexpr char16_t forbidden[] = u" #/<>?@\\^|%";
    // The "- 1" leaves out the literal's terminating null.
    return c <= 0x20 || c == 0x7F ||
           std::find(std::begin(forbidden), std::end(forbidden) - 1, c) != std::end(forbidden) - 1;
}

std::optional<QString> percentDecodeLinkHost(const QString &host)
{
    const QByteArray decoded = QByteArray::fromPercentEncoding(host.toUtf8());
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's call is lazy and does its work when stored in the QString, so hasError means
    // something only after this line.
    QString text = utf8(decoded);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

// Decoding as a query component also reads "+" as a space.
QString decodeLinkQuery(const QString &query)
{
    QByteArray raw = query.toUtf8();
    // Done before percent decoding, so that an encoded plus, "%2B", stays a plus.
    raw.replace('+', ' ');
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(QByteArray::fromPercentEncoding(raw));
    return utf8.hasError() ? query : text;
}

bool linkAttachesFile(const QUrl &uri)
{
    if (!uri.hasQuery())
        return false;
    // Searches names and values alike after decoding, so "%61ttach=x" is caught, and a subject
    // containing "attachment" is refused too.
    return decodeLinkQuery(uri.query(QUrl::FullyEncoded)).toLower().contains(u"attach");
}

char punycodeDigit(int d)
{
    // 0 to 25 map to a to z and 26 to 35 to the digits 0 to 9, so 27 gives '1'.
    return char(d < 26 ? 'a' + d : '0' + (d - 26));
}

// Sets the bias for the next number from the size of the last one. For delta 745, six points and
// the first call: 745 / 700 is 1, 1 / 6 adds 0, the loop is skipped, and 36 * 1 / 39 gives a bias
// of 0.
int punycodeAdapt(int delta, int points, bool first)
{
    constexpr int base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    int k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

} // namespace

// Copies the ASCII characters first, then inserts the others in code point order, each written as
// a number telling how far to advance. "bücher" gives "bcher-" and then "kva".
QString viewerPunycode(const QString &label)
{
    constexpr int base = 36, tmin = 1, tmax = 26;
    std::vector<char32_t> points;
    for (char32_t point : label.toUcs4())
        points.push_back(point);
    QString output;
    for (char32_t point : points)
        if (point < 0x80)
            output.append(QChar(char16_t(point)));
    const qsizetype basic = output.size();
    qsizetype handled = basic;
    // A label without any ASCII character gets no separator and begins with its digits.
    if (basic > 0)
        output.append(QLatin1Char('-'));
    char32_t n = 128;
    std::int64_t delta = 0;
    int bias = 72;
    while (handled < qsizetype(points.size())) {
        // One past the last code point, so that any point still to be handled is smaller.
        char32_t next = 0x10FFFF + 1;
        for (char32_t point : points)
            if (point >= n && point < next)
                next = point;
        // Each code point skipped costs one step per insert position. For "bücher" that is (252 -
        // 128) * 6 = 744, and the "b" ahead of the "ü" makes it 745.
        delta += std::int64_t(next - n) * (handled + 1);
        n = next;
        for (char32_t point : points) {
            if (point < n)
                ++delta;
            if (point != n)
                continue;
            // Writes delta with the lowest digit first; a digit below its threshold t ends the
            // number. 745 with bias 72 gives the digits 10, 21 and 0, that is "kva".
            std::int64_t q = delta;
            for (int k = base;; k += base) {
                const int t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                if (q < t)
                    break;
                output.append(QLatin1Char(punycodeDigit(int(t + (q - t) % (base - t)))));
                q = (q - t) / (base - t);
            }
            output.append(QLatin1Char(punycodeDigit(int(q))));
            bias = punycodeAdapt(int(delta), int(handled + 1), handled == basic);
            delta = 0;
            ++handled;
        }
        ++delta;
        ++n;
    }
    return output;
}

std::optional<QString> viewerDisplayHost(const QString &host)
{
    if (host.size() > kViewerLinkHostMaxEncoded)
        return std::nullopt;
    QString decoded = host;
    if (host.contains(QLatin1Char('%'))) {
        const std::optional<QString> text = percentDecodeLinkHost(host);
        if (!text)
            return std::nullopt;
        decoded = *text;
    }
    if (decoded.size() > kViewerLinkHostMaxDecoded)
        return std::nullopt;
    // Checked after decoding, so that "%2F" is refused as a slash and a doubly encoded character
    // by its remaining percent sign.
    for (QChar c : decoded)
        if (isBadLinkHostCharacter(c.unicode()))
            return std::nullopt;
    // Lower-cased before the conversion, because Punycode would give "BÜCHER" and "bücher"
    // different labels.
    QStringList labels = decoded.toLower().split(QLatin1Char('.'));
    for (QString &label : labels) {
        if (label.size() > kViewerLinkLabelMax)
            return std::nullopt;
        const bool ascii =
            std::all_of(label.cbegin(), label.cend(), [](QChar c) { return c.unicode() < 0x80; });
        if (!ascii)
            label = QStringLiteral("xn--") + viewerPunycode(label);
    }
    return labels.join(QLatin1Char('.'));
}

QString stripBidiControls(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text)
        if (!text::isBidiControl(c.unicode()))
            out.append(c);
    return out;
}

std::optional<QUrl> openableViewerLink(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QUrl uri(text->trimmed(), QUrl::StrictMode);
    if (!uri.isValid())
        return std::nullopt;
    const QString scheme = uri.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        const QString host = uri.host(QUrl::FullyDecoded);
        // The empty check is needed here, as viewerDisplayHost returns an empty host as a valid
        // result.
        if (!host.isEmpty() && viewerDisplayHost(host))
            return uri;
        return std::nullopt;
    }
    if (scheme == u"mailto" && !uri.path().isEmpty() && !linkAttachesFile(uri))
        return uri;
    return std::nullopt;
}

} // namespace orvo
