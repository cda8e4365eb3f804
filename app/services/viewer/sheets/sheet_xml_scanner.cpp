/*
 * Splits XML into start tags, end tags and texts, from one byte array or from blocks pulled in as
 * needed, and throws OfficePackageRejected for input it refuses. Bytes wait in m_window;
 * checkArrived tests what each pull appends, and m_ready marks how far the scanner may start on a
 * construct. Positions are offsets into that window and shift when compact drops its front; m_base
 * turns them into whole-document offsets. next hands out one token at a time and keeps a stack of
 * open names, while skipTo jumps past the end tag of an open element. After a refusal,
 * readWhileFaulty reads the remaining blocks to settle which fault is reported.
 */
#include "services/viewer/sheets/sheet_xml_scanner.h"

#include "services/viewer/package/office_package_rejected.h"
#include "services/viewer/package/office_xml.h"
#include "services/viewer/package/parse_stop.h"

#include <array>
#include <cstring>
#include <exception>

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

// The length test comes before memcmp, so a prefix longer than what is left gives false instead of
// reading past end. at must not lie beyond end.
bool scanStartsWith(const char *at, const char *end, const char *prefix)
{
    const std::size_t length = std::strlen(prefix);
    return std::size_t(end - at) >= length && std::memcmp(at, prefix, length) == 0;
}

// What a byte is to a tag or attribute name: part of it, its end (a blank, "/", "=" or ">"), a
// fault (a quote or "<"), or the colon after a prefix.
enum NameByte : unsigned char { nameByte, nameEnd, nameFault, nameColon };
constexpr std::array<unsigned char, 256> kNameBytes = [] {
    // Zero is nameByte, so whatever is not listed below belongs to a name, bytes of 0x80 and above
    // included. The table is indexed through unsigned char because a plain char may be negative.
    std::array<unsigned char, 256> kinds{};
    for (const char c : {' ', '\t', '\n', '\r', '/', '=', '>'})
        kinds[static_cast<unsigned char>(c)] = nameEnd;
    for (const char c : {'"', '\'', '<'})
        kinds[static_cast<unsigned char>(c)] = nameFault;
    kinds[static_cast<unsigned char>(':')] = nameColon;
    return kinds;
}();

// Equal bytes, compared inline: the names compared per cell are one or two bytes long, too short
// to pay for a call.
bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), std::size_t(a.size())) == 0;
}

// The end of `terminator` searched from `at`, or -1.
qsizetype scanEndOf(QByteArrayView text, qsizetype at, QByteArrayView terminator)
{
    const qsizetype found = text.indexOf(terminator, at);
    return found < 0 ? -1 : found + terminator.size();
}

// Gives -1 for anything but a hex digit, since 0 is itself a digit.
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
    // body[0] is the "#", so the digits start at index 1, or at 2 after an "x". A bare "#" or "#x"
    // has no digits and gives 0.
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
        // "#x41" runs 4, then 4 * 16 + 1 = 65, which is "A". Testing the limit after each digit
        // keeps value small enough that the next multiplication cannot overflow 32 bits, however
        // many digits follow.
        value = value * (hex ? 16 : 10) + std::uint32_t(digit);
        if (value > 0x10FFFF)
            return 0;
    }
    // Zero doubles as the failure result, so a reference to U+0000 counts as giving nothing, as do
    // surrogates, which are not characters on their own.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return value;
}

} // namespace

// Accepts a byte sequence if each character is complete, in its shortest form, no surrogate and at
// most U+10FFFF. Empty input passes.
bool isStrictUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *const end = p + bytes.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        if (end - p >= 8) {
            std::uint64_t word;
            // Copied rather than read through a cast pointer, as p need not be aligned for a
            // 64-bit load. One set top bit among the eight bytes sends the loop to the byte-wise
            // path.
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
        // The lead byte gives the length, its payload bits and the smallest code that needs that
        // length. E2 82 AC starts with code 2, becomes 2 * 64 + 2 = 130, then 130 * 64 + 44 =
        // 8364, which is U+20AC. A continuation byte in lead position matches no case and fails.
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
        // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. The upper bound is
        // needed because leads F5 to F7 pass the mask above.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}

SheetXmlScanner::SheetXmlScanner(QByteArray utf8) : m_window(std::move(utf8))
{
    // m_data and m_size mirror m_window and must be set again after each change to it, since the
    // array may move its bytes.
    m_data = m_window.constData();
    m_size = m_window.size();
    throwIfViewerParseStopped();
    checkArrived();
    if (QByteArrayView(m_window).startsWith("\xEF\xBB\xBF"))
        m_position = 3;
}

SheetXmlScanner::SheetXmlScanner(SheetXmlBlocks blocks)
    : m_blocks(std::move(blocks)), m_exhausted(false)
{
    throwIfViewerParseStopped();
    try {
        // The byte order mark takes three bytes and blocks may be shorter, so blocks are pulled
        // until three bytes are there or the source ends. pull(0) keeps the front of the window,
        // where the mark would be.
        while (!m_exhausted && m_size < 3)
            pull(0);
    } catch (const OfficePackageRejected &) {
        readWhileFaulty();
        throw;
    }
    if (QByteArrayView(m_data, m_size).startsWith("\xEF\xBB\xBF"))
        m_position = 3;
}

void SheetXmlScanner::malformed()
{
    rejectScan(u"This Office package contains malformed XML.");
}

// Drops window bytes before keep and returns how many went, so that callers can shift their own
// offsets. Bytes still to be checked, and those from m_hold on, stay whatever keep says.
qsizetype SheetXmlScanner::compact(qsizetype keep)
{
    keep = std::min({keep, m_utf8At, m_markupAt});
    if (m_hold >= 0)
        keep = std::min(keep, m_hold - m_base);
    // Only once the dropped part outweighs what stays, so that a long held text is not moved
    // again with every block.
    if (keep <= 0 || keep < m_size - keep)
        return 0;
    m_window.remove(0, keep);
    m_data = m_window.constData();
    m_size = m_window.size();
    m_base += keep;
    // Every stored window offset has to shift with the bytes, so a new offset field must be added
    // here too. Offsets of tokens already dropped may turn negative and must not be read.
    for (qsizetype *position : {&m_ready, &m_utf8At, &m_markupAt, &m_position, &m_nameStart,
                                &m_nameEnd, &m_localStart, &m_textStart, &m_textEnd})
        *position -= keep;
    for (int i = 0; i < m_retained; ++i) {
        m_attrLocal[i] -= std::int32_t(keep);
        m_attrNameEnd[i] -= std::int32_t(keep);
        m_attrValue[i] -= std::int32_t(keep);
        m_attrValueEnd[i] -= std::int32_t(keep);
    }
    m_preflight.shift(keep);
    return keep;
}

// Adds one block to the window and checks it. Returns the number of bytes dropped from the front,
// which callers must subtract from offsets held in local variables. An empty block means the
// source has ended. Pointers and views into the window taken earlier are no longer valid.
qsizetype SheetXmlScanner::pull(qsizetype keep)
{
    const qsizetype moved = compact(keep);
    QByteArrayView block;
    try {
        block = m_blocks();
    } catch (const OfficePackageRejected &) {
        // The source's own refusal comes first on a whole part too; it is not asked again.
        m_faultLevel = sourceFault;
        m_exhausted = true;
        throw;
    }
    if (block.isEmpty()) {
        m_exhausted = true;
    } else {
        m_window.append(block.data(), block.size());
        m_data = m_window.constData();
        m_size = m_window.size();
    }
    // Also runs when the source has just ended, because a character cut off at the end can no
    // longer be completed and must now be tested as it stands.
    checkArrived();
    return moved;
}

// Runs the text check, then the markup check, over the bytes not yet covered, and moves m_ready
// on. m_faultLevel is set ahead of a throw so that readWhileFaulty knows which check refused;
// m_checkingAbove turns off the checks that come too late to matter.
void SheetXmlScanner::checkArrived()
{
    const qsizetype utf8End =
        m_exhausted ? m_size : m_size - cutUtf8Tail(QByteArrayView(m_data, m_size));
    if (m_checkingAbove < textFault && utf8End > m_utf8At &&
        !isStrictUtf8(local(m_utf8At, utf8End))) {
        m_faultLevel = textFault;
        rejectScan(u"This Office package contains unsafe or invalid XML.");
    }
    m_utf8At = std::max(m_utf8At, utf8End);
    if (m_checkingAbove < markupFault) {
        // Set before the call because check may throw; once it returns, a later refusal comes from
        // the scanner itself, hence scanFault.
        m_faultLevel = markupFault;
        m_markupAt = m_preflight.check(QByteArrayView(m_data, m_size), m_markupAt, m_exhausted);
        m_faultLevel = scanFault;
    } else {
        m_markupAt = m_size;
    }
    // Before the source ends, the scanner may start on a construct only ahead of what the markup
    // check has covered; afterwards the rest of the window is open to it.
    m_ready = m_exhausted ? m_size : m_markupAt;
}

// Called while a refusal is being handled. If it returns, the caller rethrows its own fault; if an
// earlier-ranking check fails in the remaining blocks, that fault is thrown from here instead.
// With the source ended or itself at fault there is nothing more to read.
void SheetXmlScanner::readWhileFaulty()
{
    if (m_exhausted || m_faultLevel >= sourceFault)
        return;
    // The held text will not be used any more, so releasing it lets pull drop the bytes as they
    // pass.
    m_hold = -1;
    // A fault found meanwhile by a check that comes earlier on a whole part takes the place of
    // the one in hand, and the checks after it stop.
    std::exception_ptr earlier;
    for (;;) {
        // Raised with each fault found, so a markup fault in hand still lets the text check run,
        // and after a text fault only the source can refuse.
        m_checkingAbove = m_faultLevel;
        try {
            while (!m_exhausted)
                pull(m_size);
            break;
        } catch (const OfficePackageRejected &) {
            if (m_faultLevel >= sourceFault)
                throw;
            earlier = std::current_exception();
        }
    }
    if (earlier)
        std::rethrow_exception(earlier);
}

// Counts start tags, end tags, comments, CDATA sections and processing instructions met by
// scanNext, so "<a></a>" counts as two. Every 4096th one also asks whether parsing was stopped.
void SheetXmlScanner::countElement()
{
    if (++m_elements > kElementBudget)
        rejectScan(u"This Office package contains too many XML elements.");
    if ((m_elements & 0xFFF) == 0)
        throwIfViewerParseStopped();
}

// Returns the offset just after the comment, CDATA section or processing instruction at the given
// "<", or -1 if something else starts there. An unterminated one is malformed.
qsizetype SheetXmlScanner::skipConstruct(qsizetype at)
{
    const char *const p = m_data + at;
    const char *const end = m_data + m_size;
    const QByteArrayView all(m_data, m_size);
    if (scanStartsWith(p, end, "<!--")) {
        // The search starts behind the four opening bytes, so the dashes of "<!-->" do not serve
        // as its end as well.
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
    try {
        return scanNext();
    } catch (const OfficePackageRejected &) {
        readWhileFaulty();
        throw;
    }
}

// Advances to the next token and leaves its offsets in the fields. Comments and processing
// instructions are passed over, yet they split the text around them: "a<!-- -->b" inside an
// element arrives as two text tokens, which a caller has to join.
int SheetXmlScanner::scanNext()
{
    // Text from m_position up to here holds no "<" (a long text arriving in many blocks).
    qsizetype searchedTo = m_position;
    for (;;) {
        // A construct cut off by the end of the window, or a text that may go on: more bytes.
        if (!m_exhausted && m_position >= m_ready) {
            searchedTo -= pull(m_position);
            continue;
        }
        // The source has ended here; the document is complete only if a root element was opened
        // and closed.
        if (m_position >= m_size) {
            if (m_depth == 0 && m_rootClosed)
                return endOfDocument;
            malformed();
        }
        const char *const at = m_data + m_position;
        if (*at != '<') {
            searchedTo = std::max(searchedTo, m_position);
            const void *lt =
                std::memchr(m_data + searchedTo, '<', std::size_t(m_size - searchedTo));
            if (!lt && !m_exhausted) {
                // Remembers that these bytes hold no "<", so that the next round searches the new
                // block alone. The pull keeps everything from m_position on, so the text stays in
                // one piece.
                searchedTo = m_size;
                searchedTo -= pull(m_position);
                continue;
            }
            const qsizetype end = lt ? static_cast<const char *>(lt) - m_data : m_size;
            if (m_depth > 0) {
                m_textStart = m_position;
                m_textEnd = end;
                m_cdata = false;
                m_position = end;
                return text;
            }
            // Outside the root element only blanks may stand between the constructs.
            for (qsizetype i = m_position; i < end; ++i)
                if (!scanIsBlank(m_data[i]))
                    malformed();
            m_position = end;
            continue;
        }
        const char *const end = m_data + m_size;
        if (at + 1 < end && (at[1] == '!' || at[1] == '?')) {
            countElement();
            // Handled before skipConstruct, which would pass over the section and lose its text.
            // The offsets leave out the nine opening and three closing bytes, and m_cdata marks
            // the content as literal.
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
            // What remains after "<!" is a declaration such as DOCTYPE, which is refused outright.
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

// Returns the end of the name starting at `at` and sets localStart behind its last colon: for
// "x:row" that is start + 2, for "row" start itself. An empty name, or one ending in a colon, is
// malformed, as is one that runs to the end of the window.
qsizetype SheetXmlScanner::readName(qsizetype at, qsizetype &localStart)
{
    const qsizetype start = at;
    localStart = at;
    for (;;) {
        while (at < m_size && kNameBytes[static_cast<unsigned char>(m_data[at])] == nameByte)
            ++at;
        if (at >= m_size)
            break;
        const unsigned char kind = kNameBytes[static_cast<unsigned char>(m_data[at])];
        if (kind == nameEnd)
            break;
        if (kind == nameFault)
            malformed();
        localStart = at + 1;
        ++at;
    }
    if (at >= m_size || at == start || localStart == at)
        malformed();
    return at;
}

// Reads a tag from "<" to ">" and records the name and attribute offsets. A self-closing tag also
// returns startTag, but leaves the stack alone and gets no endTag token, so callers must look at
// m_selfClosing.
int SheetXmlScanner::readStartTag()
{
    // A second root element is refused.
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
        // No blank was passed since the name or the last value, so <a b="1"c="2"> is malformed.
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
        // Values are short: one walk finds the closing quote and refuses a "<" before it.
        const char *close = m_data + valueStart;
        const char *const limit = m_data + m_size;
        while (close < limit && *close != quote) {
            if (*close == '<')
                malformed();
            ++close;
        }
        if (close == limit)
            malformed();
        const qsizetype valueEnd = close - m_data;
        if (++m_attributes > kAttributeBudget)
            rejectScan(u"This Office package contains too many XML attributes.");
        // Attributes beyond the retained number are still checked and counted, but cannot be
        // looked up afterwards.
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
    // Tested before the arrays are written at index m_depth.
    if (m_depth >= kDepthLimit)
        rejectScan(u"This Office package contains deeply nested XML.");
    // The name is copied because its bytes may leave the window before the end tag arrives. Open
    // names lie end to end in one buffer: "worksheet" then "sheetData" take 0 to 9 and 9 to 18,
    // and closing the inner one cuts the buffer back to 9.
    m_stackStart[m_depth] = std::int32_t(m_openNames.size());
    m_openNames.append(m_data + m_nameStart, std::size_t(m_nameEnd - m_nameStart));
    m_stackEnd[m_depth] = std::int32_t(m_openNames.size());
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
    // m_depth must be above 0 before openName is asked for the innermost element.
    if (at >= m_size || m_data[at] != '>' || m_depth == 0)
        malformed();
    if (!sameBytes(openName(m_depth - 1), qualifiedName()))
        malformed();
    m_position = at + 1;
    m_openNames.resize(std::size_t(m_stackStart[--m_depth]));
    if (m_depth == 0)
        m_rootClosed = true;
    return endTag;
}

// The view points into m_openNames and holds until that buffer next changes. The outermost element
// has index 0.
QByteArrayView SheetXmlScanner::openName(int index) const
{
    return QByteArrayView(m_openNames.data() + m_stackStart[index],
                          m_stackEnd[index] - m_stackStart[index]);
}

std::pair<qsizetype, qsizetype> SheetXmlScanner::skipTo(int depth, QByteArrayView watch,
                                                        bool *watchSeen)
{
    try {
        return scanSkipTo(depth, watch, watchSeen);
    } catch (const OfficePackageRejected &) {
        readWhileFaulty();
        throw;
    }
}

// Closes the open element at the given depth, counting the root as 1, without reporting tokens
// between. It stops at the first end tag of that name, so the element must not contain another of
// the same name. Returns the whole-document offsets of the skipped content, end tag excluded, and
// tells through watchSeen whether watch occurs in it.
std::pair<qsizetype, qsizetype> SheetXmlScanner::scanSkipTo(int depth, QByteArrayView watch,
                                                            bool *watchSeen)
{
    if (depth < 1 || depth > m_depth)
        malformed();
    const QByteArray name = openName(depth - 1).toByteArray();
    const qsizetype start = m_base + m_position;
    bool seen = false;
    qsizetype watchFrom = m_position; // the skipped bytes from here on are not yet searched
    const auto searchWatch = [&](qsizetype upTo) {
        if (watch.isEmpty() || seen || upTo <= watchFrom)
            return;
        seen = local(watchFrom, upTo).contains(watch);
        // Leaves the last watch.size() - 1 bytes to be searched again, as a match may straddle two
        // blocks. With a 4-byte watch and upTo 100, the next search starts at 97.
        watchFrom = std::max(watchFrom, upTo - watch.size() + 1);
    };
    qsizetype at = m_position;
    for (;;) {
        if (!m_exhausted && at >= m_ready) {
            searchWatch(std::min(at, m_ready));
            // Bytes still to be searched for watch must survive the pull, even if the tag search
            // is already past them.
            const qsizetype moved = pull(std::min(at, watchFrom));
            at -= moved;
            watchFrom -= moved;
            continue;
        }
        const void *lt = std::memchr(m_data + at, '<', std::size_t(m_size - at));
        if (!lt) {
            if (m_exhausted)
                malformed();
            at = m_size;
            continue;
        }
        at = static_cast<const char *>(lt) - m_data;
        if (!m_exhausted && at >= m_ready)
            continue;
        // Passing these whole keeps an end tag quoted in a comment or CDATA section from ending
        // the skip.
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
            // Requiring ">" after the name and blanks tells "</row>" from "</rows>" when looking
            // for "row".
            if (after < m_size && m_data[after] == '>') {
                searchWatch(at);
                if (watchSeen)
                    *watchSeen = seen;
                m_position = after + 1;
                // Elements opened inside the skipped one go off the stack with it, as their end
                // tags will not be reported.
                m_depth = depth - 1;
                m_openNames.resize(std::size_t(m_stackStart[m_depth]));
                if (m_depth == 0)
                    m_rootClosed = true;
                return {start, m_base + at};
            }
        }
        ++at;
    }
}

// A missing attribute gives false, even when compared with an empty value.
bool SheetXmlScanner::attributeEquals(QByteArrayView name, QByteArrayView value) const
{
    const int index = attributeIndex(name);
    return index >= 0 && sameBytes(attributeRaw(index), value);
}

// Turns window bytes into text, replacing the five predefined entities and numeric references.
// Anything else after "&" stays as written. Splitting at "&" and ";" cannot cut a UTF-8 character,
// as both are ASCII.
QString SheetXmlScanner::decodeLocal(qsizetype start, qsizetype end) const
{
    const QByteArrayView text = local(start, end);
    qsizetype amp = text.indexOf('&');
    if (amp < 0)
        return QString::fromUtf8(text);
    QString out;
    out.reserve(text.size());
    qsizetype copied = 0;
    while (amp >= 0) {
        // The ";" must come within 32 bytes of the "&", so a text full of stray ampersands is not
        // searched to its end for each one.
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
            // In "a&amp;b" the "&" is at 1 and the ";" at 5, so copying resumes at 6 and gives
            // "a&b". Going on behind the ";" means a replacement is not decoded again: "&amp;lt;"
            // becomes "&lt;".
            copied = semicolon + 1;
            amp = text.indexOf('&', copied);
        } else {
            // copied stays put, so the unrecognised reference goes out with the next piece of
            // plain text.
            amp = text.indexOf('&', amp + 1);
        }
    }
    out += QString::fromUtf8(text.sliced(copied));
    return out;
}

} // namespace orvo
