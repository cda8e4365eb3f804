#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <utility>

// A forward scanner over one worksheet part, for the cell data of large sheets. It produces
// start-tag, end-tag and text events over the inflated UTF-8 bytes without copying them: names
// and attribute values are spans compared in place, and only the values a caller uses are
// decoded (decodeXmlText). It checks the well-formedness of everything it passes over and its
// budgets, and refuses a part with OfficePackageRejected and a fixed sentence.
//
//   SheetXmlScanner scanner(package.read(part));
//   while (int event = scanner.next())
//       if (event == SheetXmlScanner::startTag && scanner.localName() == "c") ...
//
// Positions are byte offsets into the part; a leading byte-order mark is passed over.
namespace orvo {

class SheetXmlScanner {
public:
    enum Event { endOfDocument = 0, startTag = 1, endTag = 2, text = 3 };

    static constexpr std::int64_t kElementBudget = 80'000'000;
    static constexpr std::int64_t kAttributeBudget = 40'000'000;
    static constexpr int kDepthLimit = 128;
    static constexpr int kRetainedAttributes = 256;
    static constexpr std::int64_t kMaxMarkup = 16'384;

    // Checks strict UTF-8 and the markup before any event; throws OfficePackageRejected.
    explicit SheetXmlScanner(QByteArray utf8);

    // The next event; throws OfficePackageRejected, and ViewerParseStopped when the parse running
    // on this thread was stopped.
    int next();

    // After a start tag: counts the new element unless it is self-closing; after an end tag:
    // already reduced.
    int depth() const { return m_depth; }
    bool selfClosing() const { return m_selfClosing; }
    QByteArrayView qualifiedName() const { return span(m_nameStart, m_nameEnd); }
    QByteArrayView localName() const { return span(m_localStart, m_nameEnd); }

    // The first retained attribute of the last start tag with this local name, or -1.
    int attributeIndex(QByteArrayView name) const;
    // True when that attribute's raw value (entities not decoded) equals `value`.
    bool attributeEquals(QByteArrayView name, QByteArrayView value) const;
    int attributeCount() const { return m_retained; }
    QByteArrayView attributeLocalName(int index) const
    {
        return span(m_attrLocal[index], m_attrNameEnd[index]);
    }
    QByteArrayView attributeRaw(int index) const
    {
        return span(m_attrValue[index], m_attrValueEnd[index]);
    }
    // The decoded value of the attribute at `index`.
    QString attributeValue(int index) const
    {
        return decodeXmlText(m_attrValue[index], m_attrValueEnd[index]);
    }

    // The last text event: its span and whether it came from a CDATA section.
    qsizetype textStart() const { return m_textStart; }
    qsizetype textEnd() const { return m_textEnd; }
    bool cdata() const { return m_cdata; }

    // Skips up to and including the end tag of the element open at `depth` (1 = the root);
    // gives where skipping started and where that end tag's "<" is.
    std::pair<qsizetype, qsizetype> skipTo(int depth);

    // The characters of a span of the part with entity and character references decoded; a
    // reference that does not decode stays as written.
    QString decodeXmlText(qsizetype start, qsizetype end) const;
    QByteArrayView span(qsizetype start, qsizetype end) const
    {
        return QByteArrayView(m_data + start, end - start);
    }
    const QByteArray &bytes() const { return m_bytes; }

private:
    [[noreturn]] static void malformed();
    void countElement();
    qsizetype readName(qsizetype at, qsizetype &localStart);
    int readStartTag();
    int readEndTag();
    qsizetype skipConstruct(qsizetype at); // comments, CDATA and instructions; -1 when none

    QByteArray m_bytes;
    const char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_position = 0;
    std::int64_t m_elements = 0;
    std::int64_t m_attributes = 0;
    bool m_rootClosed = false;
    std::array<std::int32_t, kDepthLimit> m_stackStart{};
    std::array<std::int32_t, kDepthLimit> m_stackEnd{};
    int m_depth = 0;
    bool m_selfClosing = false;
    qsizetype m_nameStart = 0;
    qsizetype m_nameEnd = 0;
    qsizetype m_localStart = 0;
    qsizetype m_textStart = 0;
    qsizetype m_textEnd = 0;
    bool m_cdata = false;
    int m_retained = 0;
    std::array<std::int32_t, kRetainedAttributes> m_attrLocal{};
    std::array<std::int32_t, kRetainedAttributes> m_attrNameEnd{};
    std::array<std::int32_t, kRetainedAttributes> m_attrValue{};
    std::array<std::int32_t, kRetainedAttributes> m_attrValueEnd{};
};

// True when `bytes` is strict UTF-8: no overlong forms, surrogates or code points past U+10FFFF.
bool isStrictUtf8(QByteArrayView bytes);

} // namespace orvo
