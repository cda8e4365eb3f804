#include "services/viewer/package/office_xml.h"

#include "services/viewer/package/parse_stop.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <algorithm>
#include <exception>
#include <string_view>

namespace orvo {

namespace {

const char16_t *const kMalformedXml = u"This Office package contains malformed XML.";
const char16_t *const kMalformedNesting = u"This Office package contains malformed XML nesting.";
const char16_t *const kOversizedMarkup = u"This Office package contains oversized XML markup.";
const char16_t *const kUnsafeDeclarations =
    u"This Office package contains unsafe XML declarations.";
const char16_t *const kInvalidXmlText = u"This Office package contains unsafe or invalid XML.";

[[noreturn]] void rejectXml(const char16_t *sentence)
{
    throw OfficePackageRejected(QString::fromUtf16(sentence));
}

// The end of `terminator` searched from `from`, or -1.
template <typename Ch>
qsizetype endOf(std::basic_string_view<Ch> text, std::basic_string_view<Ch> terminator,
                qsizetype from)
{
    const std::size_t at = text.find(terminator, std::size_t(from));
    return at == std::basic_string_view<Ch>::npos ? -1 : qsizetype(at + terminator.size());
}

// The position just after the ">" that closes the tag opened at `start`; quoted values may hold
// ">". The tag's characters before that ">", its "<" included, may number at most `maxMarkup`.
// Without its ">" the tag is malformed, or -1 when more text may follow (`final` false).
template <typename Ch>
qsizetype endOfTag(std::basic_string_view<Ch> text, qsizetype start, std::int64_t maxMarkup,
                   bool final)
{
    const Ch *const data = text.data();
    const qsizetype size = qsizetype(text.size());
    // Characters from "<" on may number at most `maxMarkup`, the ">" after them aside: a ">"
    // is sought no further, and a tag over the cap fails now, not at its distant ">".
    const qsizetype last = start + qsizetype(std::max<std::int64_t>(maxMarkup, 1));
    const bool capped = size > last;
    const Ch *at = data + start + 1;
    const Ch *const end = data + (capped ? last + 1 : size);
    while (at < end) {
        const Ch c = *at++;
        if (c == Ch('>'))
            return qsizetype(at - data);
        if (c == Ch('"') || c == Ch('\'')) {
            while (at < end && *at != c)
                ++at;
            if (at == end)
                break;
            ++at;
        }
    }
    if (capped)
        rejectXml(kOversizedMarkup);
    if (!final)
        return -1;
    rejectXml(kMalformedXml);
}

// Checks the constructs of `text` whose "<" lies at or after `from`; returns the position of
// the first one that is not complete yet, or the size of the text when all are. When `final`
// is false, a construct cut off by the end of the text waits for more (`resume` remembers how
// far its terminator was sought); when true, it is malformed. Lengths count code units.
template <typename Ch>
qsizetype checkMarkup(std::basic_string_view<Ch> text, qsizetype from, std::int64_t maxMarkup,
                      bool final, qsizetype &resume)
{
    using View = std::basic_string_view<Ch>;
    static constexpr Ch commentOpen[] = {'<', '!', '-', '-', 0};
    static constexpr Ch commentClose[] = {'-', '-', '>', 0};
    static constexpr Ch cdataOpen[] = {'<', '!', '[', 'C', 'D', 'A', 'T', 'A', '[', 0};
    static constexpr Ch cdataClose[] = {']', ']', '>', 0};
    static constexpr Ch piOpen[] = {'<', '?', 0};
    static constexpr Ch piClose[] = {'?', '>', 0};
    static constexpr Ch declarationOpen[] = {'<', '!', 0};
    // The end of a terminator sought from `at`, or from where an earlier call stopped.
    const auto terminated = [&](qsizetype at, View close) {
        const qsizetype searchFrom = std::max(at, resume);
        const qsizetype next = endOf(text, close, searchFrom);
        if (next < 0) {
            if (final)
                rejectXml(kMalformedXml);
            resume = std::max(at, qsizetype(text.size()) - qsizetype(close.size()) + 1);
        }
        return next;
    };
    std::size_t found = text.find(Ch('<'), std::size_t(from));
    for (std::uint32_t markup = 0; found != View::npos; ++markup) {
        if ((markup & 0xFFF) == 0)
            throwIfViewerParseStopped();
        const qsizetype at = qsizetype(found);
        const View rest = text.substr(found);
        // Most constructs are tags; only "<!" and "<?" open anything else.
        if (rest.size() >= 2 && rest[1] != Ch('!') && rest[1] != Ch('?')) {
            const qsizetype next = endOfTag(text, at, maxMarkup, final);
            if (next < 0)
                return at;
            resume = 0;
            found = text.find(Ch('<'), std::size_t(next));
            continue;
        }
        // Too short to tell a comment, a CDATA section or an instruction from a declaration.
        if (!final && (rest.size() < 2 || (rest[1] == Ch('!') && rest.size() < 9 &&
                                           (View(cdataOpen).starts_with(rest) ||
                                            View(commentOpen).starts_with(rest)))))
            return at;
        qsizetype next;
        if (rest.starts_with(commentOpen)) {
            next = terminated(at + 4, View(commentClose));
        } else if (rest.starts_with(cdataOpen)) {
            next = terminated(at + 9, View(cdataClose));
        } else if (rest.starts_with(piOpen)) {
            next = terminated(at + 2, View(piClose));
            if (next >= 0 && next - at > maxMarkup)
                rejectXml(kOversizedMarkup);
        } else if (rest.starts_with(declarationOpen)) {
            rejectXml(kUnsafeDeclarations);
        } else {
            next = endOfTag(text, at, maxMarkup, final);
        }
        if (next < 0)
            return at;
        resume = 0;
        found = text.find(Ch('<'), std::size_t(next));
    }
    return qsizetype(text.size());
}

// One pass over UTF-16 text or UTF-8 bytes.
template <typename Ch> void preflightMarkup(std::basic_string_view<Ch> text, std::int64_t maxMarkup)
{
    qsizetype resume = 0;
    checkMarkup(text, 0, maxMarkup, true, resume);
}

} // namespace

void preflightXmlMarkup(QStringView text, std::int64_t maxMarkup)
{
    preflightMarkup(std::u16string_view(reinterpret_cast<const char16_t *>(text.data()),
                                        std::size_t(text.size())),
                    maxMarkup);
}

void preflightXmlMarkup(QByteArrayView utf8, std::int64_t maxMarkup)
{
    preflightMarkup(std::string_view(utf8.data(), std::size_t(utf8.size())), maxMarkup);
}

qsizetype XmlMarkupPreflight::check(QByteArrayView utf8, qsizetype from, bool final)
{
    return checkMarkup(std::string_view(utf8.data(), std::size_t(utf8.size())), from, m_maxMarkup,
                       final, m_resume);
}

qsizetype XmlMarkupPreflight::check(QStringView text, qsizetype from, bool final)
{
    return checkMarkup(std::u16string_view(reinterpret_cast<const char16_t *>(text.data()),
                                           std::size_t(text.size())),
                       from, m_maxMarkup, final, m_resume);
}

qsizetype cutUtf8Tail(QByteArrayView bytes)
{
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype length = byte < 0x80             ? 1
                                 : (byte & 0xE0) == 0xC0 ? 2
                                 : (byte & 0xF0) == 0xE0 ? 3
                                 : (byte & 0xF8) == 0xF0 ? 4
                                                         : 0;
        return length > back ? back : 0;
    }
    return 0;
}

BoundedXmlEvents::BoundedXmlEvents(QString text, XmlBudget budget)
    : m_text(std::move(text)), m_budget(budget)
{}

BoundedXmlEvents::BoundedXmlEvents(std::function<QByteArrayView()> blocks, XmlBudget budget)
    : m_budget(budget), m_blocks(std::move(blocks)), m_preflight(std::in_place, budget.maxMarkup),
      m_exhausted(false)
{}

BoundedXmlEvents::~BoundedXmlEvents() = default;

void BoundedXmlEvents::restart()
{
    m_reader.reset();
    m_finished = false;
    m_skipEnd = false;
    m_selfClosing = false;
    m_events = 0;
    m_attributes = 0;
    m_depth = 0;
}

bool BoundedXmlEvents::next()
{
    if (m_finished)
        return false;
    if (m_blocks)
        return streamedNext();
    if (!m_reader) {
        preflightXmlMarkup(m_text, m_budget.maxMarkup);
        // An empty part has no events; the reader would call it a premature end.
        if (m_text.isEmpty()) {
            m_finished = true;
            return false;
        }
        m_reader = std::make_unique<QXmlStreamReader>(m_text);
        m_reader->setNamespaceProcessing(true);
    }
    return checkedNext();
}

bool BoundedXmlEvents::checkedNext()
{
    for (;;) {
        throwIfViewerParseStopped();
        // Once the root has closed, the reader of a part in pieces would end the document at
        // the end of the piece; what follows the root is handed over whole, as in a whole part.
        if (m_blocks && m_rootSeen && m_depth == 0)
            while (feedReader()) {
            }
        const QXmlStreamReader::TokenType token = m_reader->readNext();
        m_selfClosing = false;
        switch (token) {
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::EndDocument:
            if (m_depth != 0)
                rejectXml(kMalformedNesting);
            m_finished = true;
            return false;
        case QXmlStreamReader::Invalid:
            if (m_blocks && m_reader->error() == QXmlStreamReader::PrematureEndOfDocumentError &&
                feedReader())
                continue;
            if (m_blocks && m_depth == 0 && !m_rootSeen)
                readWholeBeforeFailing();
            failParse();
        case QXmlStreamReader::StartDocument:
            // Only a written declaration is an event.
            if (m_reader->documentVersion().isEmpty())
                continue;
            m_kind = XmlEventKind::declaration;
            break;
        case QXmlStreamReader::DTD:
            rejectXml(kUnsafeDeclarations);
        case QXmlStreamReader::StartElement: {
            m_kind = XmlEventKind::startElement;
            // The reader tells a self-closing tag only by the "/" before the ">" it stopped at.
            const qint64 end = m_reader->characterOffset() - m_textBase;
            m_selfClosing = end >= 2 && end <= m_text.size() && m_text.at(end - 2) == u'/';
            break;
        }
        case QXmlStreamReader::EndElement:
            if (m_skipEnd) {
                // The reader's own end of a self-closing element is not an event of the text.
                m_skipEnd = false;
                continue;
            }
            m_kind = XmlEventKind::endElement;
            break;
        case QXmlStreamReader::Characters:
            m_kind = m_reader->isCDATA() ? XmlEventKind::cdata : XmlEventKind::text;
            break;
        case QXmlStreamReader::Comment:
            m_kind = XmlEventKind::comment;
            break;
        case QXmlStreamReader::ProcessingInstruction:
            m_kind = XmlEventKind::processingInstruction;
            break;
        case QXmlStreamReader::EntityReference:
            rejectXml(kMalformedXml);
        }

        if (++m_events > m_budget.maxEvents)
            rejectXml(u"This Office package contains too many XML elements.");
        if (m_kind == XmlEventKind::startElement) {
            m_rootSeen = true;
            m_attributes +=
                m_reader->attributes().size() + m_reader->namespaceDeclarations().size();
            if (m_attributes > m_budget.maxAttributes)
                rejectXml(u"This Office package contains too many XML attributes.");
            if (m_selfClosing) {
                m_skipEnd = true;
            } else if (++m_depth > m_budget.maxDepth) {
                rejectXml(u"This Office package contains deeply nested XML.");
            }
        } else if (m_kind == XmlEventKind::endElement && --m_depth < 0) {
            rejectXml(kMalformedNesting);
        }
        return true;
    }
}

void BoundedXmlEvents::failParse()
{
    // The reader refuses an end tag that closes nothing before handing it out; when every
    // element is closed and the refused markup is an end tag, that is a nesting fault.
    if (m_depth == 0) {
        const qsizetype offset = qBound<qsizetype>(
            0, qsizetype(m_reader->characterOffset() - m_textBase), m_text.size() - 1);
        const qsizetype open = m_text.lastIndexOf(u'<', offset);
        if (open >= 0 && open + 1 < m_text.size() && m_text.at(open + 1) == u'/')
            rejectXml(kMalformedNesting);
    }
    rejectXml(kMalformedXml);
}

bool BoundedXmlEvents::streamedNext()
{
    try {
        if (!m_reader) {
            while (!m_exhausted && m_preflightAt == 0)
                pull();
            // An empty part has no events; the reader would call it a premature end.
            if (m_exhausted && m_text.isEmpty()) {
                m_finished = true;
                return false;
            }
            m_reader = std::make_unique<QXmlStreamReader>();
            m_reader->setNamespaceProcessing(true);
            feedReader();
        }
        return checkedNext();
    } catch (const OfficePackageRejected &) {
        readAfterFault();
        throw;
    }
}

void BoundedXmlEvents::pull()
{
    throwIfViewerParseStopped();
    m_faultLevel = sourceFault;
    const QByteArrayView block = m_blocks();
    m_faultLevel = eventFault;
    m_exhausted = block.isEmpty();
    QByteArray bytes = m_cut;
    bytes.append(block.data(), block.size());
    const qsizetype whole = m_exhausted ? bytes.size() : bytes.size() - cutUtf8Tail(bytes);
    m_cut = bytes.sliced(whole);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes).first(whole));
    if (decoder.hasError() && m_checkingAbove < textFault) {
        m_faultLevel = textFault;
        rejectXml(kInvalidXmlText);
    }
    if (!m_textBegun && !text.isEmpty()) {
        m_textBegun = true;
        if (text.startsWith(QChar(0xFEFF)))
            text.remove(0, 1);
    }
    m_text += text;
    if (m_checkingAbove < markupFault) {
        m_faultLevel = markupFault;
        m_preflightAt = m_preflight->check(m_text, m_preflightAt, m_exhausted);
        m_faultLevel = eventFault;
    } else {
        m_preflightAt = m_text.size();
    }
}

bool BoundedXmlEvents::feedReader()
{
    // What the reader has already read is dropped, but for the last construct's length: a
    // self-closing tag and a refused end tag are told by looking back from where it stopped.
    const qsizetype keep = m_budget.maxMarkup + 2;
    if (m_rootSeen && m_fed > keep && m_fed - keep >= m_text.size() / 2) {
        const qsizetype dropped = m_fed - keep;
        m_text.remove(0, dropped);
        m_textBase += dropped;
        m_fed -= dropped;
        m_preflightAt -= dropped;
        m_preflight->shift(dropped);
    }
    while (m_fed == m_preflightAt && !m_exhausted)
        pull();
    if (m_fed == m_preflightAt)
        return false;
    m_reader->addData(QStringView(m_text).sliced(m_fed, m_preflightAt - m_fed).toString());
    m_fed = m_preflightAt;
    return true;
}

void BoundedXmlEvents::readWholeBeforeFailing()
{
    // Before the root, a refused construct is told by looking back from where a reader of the
    // whole part stops, which may lie beyond what this reader had; nothing has been dropped yet.
    while (!m_exhausted)
        pull();
    m_reader = std::make_unique<QXmlStreamReader>(m_text);
    m_reader->setNamespaceProcessing(true);
    while (!m_reader->atEnd() && m_reader->readNext() != QXmlStreamReader::Invalid) {
    }
}

void BoundedXmlEvents::readAfterFault()
{
    // Faults of a higher rank than the one found may still lie in the rest of the part; the
    // highest found is told.
    std::exception_ptr higher;
    while (m_faultLevel != sourceFault && !m_exhausted) {
        m_checkingAbove = m_faultLevel;
        try {
            while (!m_exhausted) {
                // Only the construct that the preflight has not passed yet is kept.
                m_text.remove(0, m_preflightAt);
                m_preflight->shift(m_preflightAt);
                m_preflightAt = 0;
                pull();
            }
        } catch (const OfficePackageRejected &) {
            higher = std::current_exception();
        }
    }
    if (higher)
        std::rethrow_exception(higher);
}

QStringView BoundedXmlEvents::qualifiedName() const
{
    if (m_kind == XmlEventKind::processingInstruction)
        return m_reader->processingInstructionTarget();
    return m_reader->qualifiedName();
}

QStringView BoundedXmlEvents::localName() const
{
    return m_reader->name();
}

QXmlStreamAttributes BoundedXmlEvents::attributes() const
{
    return m_kind == XmlEventKind::startElement ? m_reader->attributes() : QXmlStreamAttributes();
}

QStringView BoundedXmlEvents::text() const
{
    if (m_kind == XmlEventKind::processingInstruction)
        return m_reader->processingInstructionData();
    return m_reader->text();
}

QString decodeStrictUtf8(const QByteArray &bytes)
{
    // Decoded in slices that end before a lead byte, so no sequence is split and a stopped parse
    // stops between slices; each slice keeps a U+FEFF that starts it.
    constexpr qsizetype kSliceBytes = 1 << 20;
    QString text;
    text.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        throwIfViewerParseStopped();
        qsizetype end = std::min(bytes.size(), at + kSliceBytes);
        for (int back = 0; back < 3 && end < bytes.size() && (uchar(bytes[end]) & 0xC0) == 0x80;
             ++back)
            --end;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                         QStringDecoder::Flag::ConvertInitialBom);
        text += decoder.decode(QByteArrayView(bytes).sliced(at, end - at));
        if (decoder.hasError())
            rejectXml(kInvalidXmlText);
        at = end;
    }
    return text;
}

QString decodeOfficeXmlPart(const QByteArray &bytes)
{
    QString text = decodeStrictUtf8(bytes);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

std::optional<std::uint32_t> parseOfficeHexColor(QStringView text)
{
    if (text.size() != 6)
        return std::nullopt;
    std::uint32_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        std::uint32_t digit;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        else
            return std::nullopt;
        value = value << 4 | digit;
    }
    return 0xFF000000u | value;
}

} // namespace orvo
