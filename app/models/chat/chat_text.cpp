/*
 * Parses the light markup of chat text and finds search matches in it. For display, lines are
 * rewritten first and the inline pattern then cuts the result into spans; chatPlainText joins
 * those same spans into text for copying. Search works on the raw text instead: text and query are
 * lower-cased by one helper, and the match positions are used to cut the original. The only shared
 * state is the compiled pattern, which is constant.
 */
#include "models/chat/chat_text.h"

#include "core/patterns.h"
#include "core/text.h"

#include <QRegularExpression>
#include <QStringList>

namespace orvo {
namespace {

const QString kChatTextBullet = QStringLiteral("•  ");
const QString kChatTextBold = QStringLiteral("**");

// The indent is dropped only when a marker follows; otherwise the line comes back untouched. A
// heading gets bold markers here, which chatInlinePattern later matches as a bold run.
QString rewriteChatLine(const QString &line)
{
    qsizetype indent = 0;
    while (indent < line.size() && text::isWhiteSpace(line[indent].unicode()))
        ++indent;
    const QStringView rest = QStringView(line).mid(indent);
    if (rest.startsWith(u"- ") || rest.startsWith(u"* "))
        return kChatTextBullet + rest.mid(2).toString();
    if (rest.startsWith(u"# "))
        return kChatTextBold + rest.mid(2).toString() + kChatTextBold;
    return line;
}

// Lower case code point by code point with the one-to-one mappings. QString::toLower may lengthen
// the text ("İ" becomes two units), which would shift every piece cut after it; these mappings never
// leave a code point's plane, so each index of the result is the same index in the original.
QString lowerChatSearchText(QStringView text)
{
    QString lower;
    lower.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t codePoint = QChar::toLower(QChar::surrogateToUcs4(text[i], text[i + 1]));
            lower.append(QChar(QChar::highSurrogate(codePoint)));
            lower.append(QChar(QChar::lowSurrogate(codePoint)));
            // The low half was appended with its pair, so it is skipped. A surrogate without a
            // partner takes the other branch as a single unit.
            ++i;
        } else {
            lower.append(QChar(static_cast<char16_t>(QChar::toLower(char32_t(text[i].unicode())))));
        }
    }
    return lower;
}

QString foldedChatQuery(const QString &query)
{
    return lowerChatSearchText(text::trimmed(query));
}

} // namespace

QString chatDisplayLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = rewriteChatLine(line);
    return lines.join(QLatin1Char('\n'));
}

// The order of the alternatives matches the group numbers that chatContentSpans tests. A Markdown
// link is matched from its "[", so its target is consumed with it and does not appear again as a
// bare link.
const QRegularExpression &chatInlinePattern()
{
    // `\s` of the markup means Unicode white space; PCRE's is ASCII without UCP.
    static const QRegularExpression pattern(
        QStringLiteral(R"(\[([^\]]+)\]\(((?:https?://|orvo://)[^%1)]+)\))"
                       R"(|((?:https?://|orvo://)[^%1)>,]+))"
                       R"(|\*\*([^*]+)\*\*)")
            .arg(QLatin1String(kWhiteSpaceClass)));
    return pattern;
}

QList<ChatContentSpan> chatContentSpans(const QString &text)
{
    using Kind = ChatContentSpan::Kind;
    const QString display = chatDisplayLines(text);
    QList<ChatContentSpan> spans;
    const auto appendPlain = [&spans, &display](qsizetype from, qsizetype to) {
        if (to > from)
            spans.append({Kind::plain, display.mid(from, to - from), {}});
    };
    // Marks the end of the last match; the text between it and the next match becomes a plain
    // span. "a **b** c" gives plain "a ", bold "b" and plain " c".
    qsizetype done = 0;
    auto matches = chatInlinePattern().globalMatch(display);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        appendPlain(done, match.capturedStart());
        if (match.hasCaptured(1))
            spans.append({Kind::link, match.captured(1), match.captured(2)});
        else if (match.hasCaptured(3))
            spans.append({Kind::link, match.captured(3), match.captured(3)});
        else
            spans.append({Kind::bold, match.captured(4), {}});
        done = match.capturedEnd();
    }
    appendPlain(done, display.size());
    return spans;
}

QString chatPlainText(const QString &text)
{
    // Without this check, text of white space alone would come back as a plain span.
    if (text::isBlank(text))
        return {};
    QString plain;
    for (const ChatContentSpan &span : chatContentSpans(text)) {
        plain += span.text;
        // A bare link has the same text and target, so it is written once.
        if (span.kind == ChatContentSpan::Kind::link && span.text != span.target)
            plain += QStringLiteral(" (") + span.target + QLatin1Char(')');
    }
    return plain;
}

QList<SearchTextPiece> highlightSearchText(const QString &text, const QString &query)
{
    const QString needle = foldedChatQuery(query);
    // An empty needle must not reach the loop below: it would match at every position without
    // moving forward.
    if (needle.isEmpty())
        return text.isEmpty() ? QList<SearchTextPiece>{} : QList<SearchTextPiece>{{text, false}};

    // Positions found in this copy cut the original text, so both must have the same length.
    const QString lower = lowerChatSearchText(text);
    QList<SearchTextPiece> pieces;
    const auto append = [&pieces, &text](qsizetype from, qsizetype to, bool match) {
        if (to > from)
            pieces.append({text.mid(from, to - from), match});
    };
    qsizetype done = 0;
    for (qsizetype found = lower.indexOf(needle); found >= 0; found = lower.indexOf(needle, done)) {
        append(done, found, false);
        // Searching resumes after the match, which rules out overlaps: "aa" in "aaa" gives a match
        // "aa" and a plain "a".
        done = found + needle.size();
        append(found, done, true);
    }
    append(done, text.size(), false);
    return pieces;
}

bool containsSearchText(const QString &text, const QString &query)
{
    const QString needle = foldedChatQuery(query);
    // The empty needle is tested separately because contains would report it as found in every
    // text.
    return !needle.isEmpty() && lowerChatSearchText(text).contains(needle);
}

} // namespace orvo
