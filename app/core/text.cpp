/*
 * Measures, trims, cuts and checks UTF-16 text. The functions share no state, and each makes its
 * own pass over its argument. Surrogate pairs are handled by looking one unit ahead, grapheme
 * clusters by Qt's boundary finder, and UTF-8 questions by converting the text.
 */
#include "core/text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

namespace orvo::text {

QString trimmed(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isWhiteSpace(text[begin].unicode()))
        ++begin;
    while (end > begin && isWhiteSpace(text[end - 1].unicode()))
        --end;
    // In an all-white text begin has reached end, so the result is empty.
    return text.mid(begin, end - begin).toString();
}

bool isBlank(QStringView text)
{
    for (QChar c : text) {
        if (!isWhiteSpace(c.unicode()))
            return false;
    }
    return true;
}

QString collapseWhiteSpace(QStringView text)
{
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        if (isWhiteSpace(c.unicode())) {
            // Only the first character of a run writes a blank: "a", tab, space, "b" becomes "a
            // b".
            if (!inRun)
                out.append(QLatin1Char(' '));
            inRun = true;
        } else {
            out.append(c);
            inRun = false;
        }
    }
    return out;
}

qsizetype codePointCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair counts once, so an emoji of two units adds 1; a lone surrogate also
        // adds 1.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is turned into a QString, so hasError() means
    // something only after this line.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isValidUtf8(QByteArrayView bytes)
{
    return strictUtf8(bytes).has_value();
}

qsizetype utf8ByteCount(QStringView text)
{
    return text.toUtf8().size();
}

bool fitsUtf8Bytes(QStringView text, qsizetype maxBytes)
{
    return utf8ByteCount(text) <= maxBytes && !text.contains(QChar(u'\0'));
}

bool containsControl(QStringView text)
{
    for (QChar c : text) {
        if (isControl(c.unicode()))
            return true;
    }
    return false;
}

bool containsBidiControl(QStringView text)
{
    for (QChar c : text) {
        if (isBidiControl(c.unicode()))
            return true;
    }
    return false;
}

bool containsLoneSurrogate(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate()) {
            if (i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                // Steps over the low half, which the next round would otherwise take for a lone
                // one.
                ++i;
                continue;
            }
            return true;
        }
        if (text[i].isLowSurrogate())
            return true;
    }
    return false;
}

QString cutToUnits(const QString &text, qsizetype units)
{
    return text.size() > units ? text.left(units) : text;
}

namespace {

// The end of the first `count` grapheme clusters, or -1 when the text has no more than that.
qsizetype graphemeBoundary(const QString &text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    while (finder.toNextBoundary() >= 0) {
        // A boundary at the very end means exactly `count` clusters, so nothing lies beyond: "abc"
        // with 3 gives -1, "abcd" gives 3.
        if (++seen == count)
            return finder.position() < text.size() ? finder.position() : -1;
    }
    return -1;
}

} // namespace

qsizetype graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() >= 0)
        ++count;
    return count;
}

QString elideGraphemes(const QString &text, qsizetype limit)
{
    if (limit < 1 || graphemeBoundary(text, limit) < 0)
        return limit < 1 && !text.isEmpty() ? QString(QChar(0x2026)) : text;
    // With limit 3, "abcd" keeps 2 clusters and becomes "ab" plus the ellipsis. Limit 1 needs its
    // own case: graphemeBoundary answers -1 for a count of 0, and left(-1) would return the whole
    // text.
    const qsizetype keep = limit > 1 ? graphemeBoundary(text, limit - 1) : 0;
    return text.left(keep) + QChar(0x2026);
}

} // namespace orvo::text
