#include "services/viewer/sheets/sheet_xml_scanner.h"

#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/package/parse_stop.h"

#include <cstring>

namespace orvo {

namespace {

[[noreturn]] void rejectScan(const char16_t *sentence)
{
    throw OfficePackageRejected(QString::fromUtf16(sentence));
}

bool scanIsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool scanStartsWith(const char *at, const char *end, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    return std::size_t(end - at) >= length && std::memcmp(at, prefix, length) == 0;
}

// The end of `terminator` searched from `at`, or -1.
qsizetype scanEndOf(QByteArrayView text, qsizetype at, QByteArrayView terminator)
{
    const qsizetype found = text.indexOf(terminator, at);
    return found < 0 ? -1 : found + terminator.size();
}

int scanHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code point of a numeric reference body ("#x41", "#65"), or 0 when it gives nothing.
char32_t scanNumericReference(QByteArrayView body)
{
    const bool hex = body.size() >= 2 && (body[1] == 'x' || body[1] == 'X');
    const qsizetype first = hex ? 2 : 1;
    if (body.size() <= first)
        return 0;
    std::uint32_t value = 0;
    for (qsizetype i = first; i < body.size(); ++i) {
        const int digit =
            hex ? scanHexDigit(body[i]) : (body[i] >= '0' && body[i] <= '9' ? body[i] - '0' : -1);
        if (digit < 0)
            return 0;
        value = value * (hex ? 16 : 10) + std::uint32_t(digit);
        if (value > 0x10FFFF)
            return 0;
    }
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return value;
}

} // namespace

bool isStrictUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        int length;
        char32_t minimum;
        char32_t code;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, minimum = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, minimum = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, minimum = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

SheetXmlScanner::SheetXmlScanner(QByteArray utf8) : m_bytes(std::move(utf8))
{
    m_data = m_bytes.constData();
    m_size = m_bytes.size();
    throwIfViewerParseStopped();
    if (!isStrictUtf8(m_bytes))
        rejectScan(u"This Office package contains unsafe or invalid XML.");
    if (QByteArrayView(m_bytes).startsWith("\xEF\xBB\xBF"))
        m_position = 3;
    preflightXmlMarkup(QByteArrayView(m_bytes).sliced(m_position), kMaxMarkup);
}

void SheetXmlScanner::malformed()
{
    rejectScan(u"This Office package contains malformed XML.");
}

void SheetXmlScanner::countElement()
{
    if (++m_elements > kElementBudget)
        rejectScan(u"This Office package contains too many XML elements.");
    if ((m_elements & 0xFFF) == 0)
        throwIfViewerParseStopped();
}

qsizetype SheetXmlScanner::skipConstruct(qsizetype at)
{
    const char *const p = m_data + at;
    const char *const end = m_data + m_size;
    const QByteArrayView all(m_data, m_size);
    if (scanStartsWith(p, end, "<!--")) {
        const qsizetype next = scanEndOf(all, at + 4, "-->");
        if (next < 0)
            malformed();
        return next;
    }
    if (scanStartsWith(p, end, "<![CDATA[")) {
        const qsizetype next = scanEndOf(all, at + 9, "]]>");
        if (next < 0)
            malformed();
        return next;
    }
    if (scanStartsWith(p, end, "<?")) {
        const qsizetype next = scanEndOf(all, at + 2, "?>");
        if (next < 0)
            malformed();
        return next;
    }
    return -1;
}

int SheetXmlScanner::next()
{
    for (;;) {
        if (m_position >= m_size) {
            if (m_depth == 0 && m_rootClosed)
                return endOfDocument;
            malformed();
        }
        const char *const at = m_data + m_position;
        if (*at != '<') {
            const void *lt = std::memchr(at, '<', std::size_t(m_size - m_position));
            const qsizetype end = lt ? static_cast<const char *>(lt) - m_data : m_size;
            if (m_depth > 0) {
                m_textStart = m_position;
                m_textEnd = end;
                m_cdata = false;
                m_position = end;
                return text;
            }
            for (qsizetype i = m_position; i < end; ++i)
                if (!scanIsBlank(m_data[i]))
                    malformed();
            m_position = end;
            continue;
        }
        const char *const end = m_data + m_size;
        if (at + 1 < end && (at[1] == '!' || at[1] == '?')) {
            countElement();
            if (scanStartsWith(at, end, "<![CDATA[")) {
                if (m_depth == 0)
                    malformed();
                const qsizetype close =
                    QByteArrayView(m_data, m_size).indexOf("]]>", m_position + 9);
                if (close < 0)
                    malformed();
                m_textStart = m_position + 9;
                m_textEnd = close;
                m_cdata = true;
                m_position = close + 3;
                return text;
            }
            const qsizetype next = skipConstruct(m_position);
            if (next < 0)
                rejectScan(u"This Office package contains unsafe XML declarations.");
            m_position = next;
            continue;
        }
        countElement();
        if (at + 1 < end && at[1] == '/')
            return readEndTag();
        return readStartTag();
    }
}

qsizetype SheetXmlScanner::readName(qsizetype at, qsizetype &localStart)
{
    const qsizetype start = at;
    localStart = at;
    while (at < m_size) {
        const char c = m_data[at];
        if (scanIsBlank(c) || c == '/' || c == '=' || c == '>')
            break;
        if (c == '"' || c == '\'' || c == '<')
            malformed();
        if (c == ':')
            localStart = at + 1;
        ++at;
    }
    if (at >= m_size || at == start || localStart == at)
        malformed();
    return at;
}

int SheetXmlScanner::readStartTag()
{
    if (m_rootClosed)
        malformed();
    m_nameStart = m_position + 1;
    qsizetype at = readName(m_nameStart, m_localStart);
    m_nameEnd = at;
    m_retained = 0;
    m_selfClosing = false;
    for (;;) {
        const qsizetype blanksFrom = at;
        while (at < m_size && scanIsBlank(m_data[at]))
            ++at;
        if (at >= m_size)
            malformed();
        const char c = m_data[at];
        if (c == '>') {
            ++at;
            break;
        }
        if (c == '/') {
            if (at + 1 < m_size && m_data[at + 1] == '>') {
                m_selfClosing = true;
                at += 2;
                break;
            }
            malformed();
        }
        if (at == blanksFrom)
            malformed();
        qsizetype localStart;
        const qsizetype nameEnd = readName(at, localStart);
        at = nameEnd;
        while (at < m_size && scanIsBlank(m_data[at]))
            ++at;
        if (at >= m_size || m_data[at] != '=')
            malformed();
        ++at;
        while (at < m_size && scanIsBlank(m_data[at]))
            ++at;
        if (at >= m_size || (m_data[at] != '"' && m_data[at] != '\''))
            malformed();
        const char quote = m_data[at];
        const qsizetype valueStart = at + 1;
        const void *close =
            std::memchr(m_data + valueStart, quote, std::size_t(m_size - valueStart));
        if (!close)
            malformed();
        const qsizetype valueEnd = static_cast<const char *>(close) - m_data;
        if (std::memchr(m_data + valueStart, '<', std::size_t(valueEnd - valueStart)))
            malformed();
        if (++m_attributes > kAttributeBudget)
            rejectScan(u"This Office package contains too many XML attributes.");
        if (m_retained < kRetainedAttributes) {
            m_attrLocal[m_retained] = std::int32_t(localStart);
            m_attrNameEnd[m_retained] = std::int32_t(nameEnd);
            m_attrValue[m_retained] = std::int32_t(valueStart);
            m_attrValueEnd[m_retained] = std::int32_t(valueEnd);
            ++m_retained;
        }
        at = valueEnd + 1;
    }
    m_position = at;
    if (m_selfClosing) {
        if (m_depth == 0)
            m_rootClosed = true;
        return startTag;
    }
    if (m_depth >= kDepthLimit)
        rejectScan(u"This Office package contains deeply nested XML.");
    m_stackStart[m_depth] = std::int32_t(m_nameStart);
    m_stackEnd[m_depth] = std::int32_t(m_nameEnd);
    ++m_depth;
    return startTag;
}

int SheetXmlScanner::readEndTag()
{
    m_nameStart = m_position + 2;
    qsizetype at = readName(m_nameStart, m_localStart);
    m_nameEnd = at;
    while (at < m_size && scanIsBlank(m_data[at]))
        ++at;
    if (at >= m_size || m_data[at] != '>' || m_depth == 0)
        malformed();
    const QByteArrayView open = span(m_stackStart[m_depth - 1], m_stackEnd[m_depth - 1]);
    if (open != qualifiedName())
        malformed();
    m_position = at + 1;
    if (--m_depth == 0)
        m_rootClosed = true;
    return endTag;
}

std::pair<qsizetype, qsizetype> SheetXmlScanner::skipTo(int depth)
{
    if (depth < 1 || depth > m_depth)
        malformed();
    const QByteArrayView name = span(m_stackStart[depth - 1], m_stackEnd[depth - 1]);
    const qsizetype start = m_position;
    qsizetype at = m_position;
    for (;;) {
        const void *lt = std::memchr(m_data + at, '<', std::size_t(m_size - at));
        if (!lt)
            malformed();
        at = static_cast<const char *>(lt) - m_data;
        const qsizetype construct = skipConstruct(at);
        if (construct >= 0) {
            at = construct;
            continue;
        }
        if (at + 2 + name.size() <= m_size && m_data[at + 1] == '/' &&
            std::memcmp(m_data + at + 2, name.data(), std::size_t(name.size())) == 0) {
            qsizetype after = at + 2 + name.size();
            while (after < m_size && scanIsBlank(m_data[after]))
                ++after;
            if (after < m_size && m_data[after] == '>') {
                m_position = after + 1;
                m_depth = depth - 1;
                if (m_depth == 0)
                    m_rootClosed = true;
                return {start, at};
            }
        }
        ++at;
    }
}

int SheetXmlScanner::attributeIndex(QByteArrayView name) const
{
    for (int i = 0; i < m_retained; ++i)
        if (attributeLocalName(i) == name)
            return i;
    return -1;
}

bool SheetXmlScanner::attributeEquals(QByteArrayView name, QByteArrayView value) const
{
    const int index = attributeIndex(name);
    return index >= 0 && attributeRaw(index) == value;
}

QString SheetXmlScanner::decodeXmlText(qsizetype start, qsizetype end) const
{
    const QByteArrayView text = span(start, end);
    qsizetype amp = text.indexOf('&');
    if (amp < 0)
        return QString::fromUtf8(text);
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (amp >= 0) {
        const qsizetype limit = std::min(text.size(), amp + 33);
        const qsizetype semicolon = text.sliced(0, limit).indexOf(';', amp + 1);
        char32_t code = 0;
        if (semicolon > amp) {
            const QByteArrayView body = text.sliced(amp + 1, semicolon - amp - 1);
            if (body == "lt")
                code = '<';
            else if (body == "gt")
                code = '>';
            else if (body == "amp")
                code = '&';
            else if (body == "quot")
                code = '"';
            else if (body == "apos")
                code = '\'';
            else if (body.startsWith('#'))
                code = scanNumericReference(body);
        }
        if (code != 0) {
            out += QString::fromUtf8(text.sliced(copied, amp - copied));
            if (QChar::requiresSurrogates(code)) {
                out += QChar(QChar::highSurrogate(code));
                out += QChar(QChar::lowSurrogate(code));
            } else {
                out += QChar(char16_t(code));
            }
            copied = semicolon + 1;
            amp = text.indexOf('&', copied);
        } else {
            amp = text.indexOf('&', amp + 1);
        }
    }
    out += QString::fromUtf8(text.sliced(copied));
    return out;
}

} // namespace orvo
