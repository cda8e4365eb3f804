#pragma once

#include "services/viewer/package/office_xml.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

// A forward scanner over one worksheet part, for the cell data of large sheets. It produces
// start-tag, end-tag and text events over the inflated UTF-8 bytes without copying them: names
// and attribute values are spans compared in place, and only the values a caller uses are
// decoded (decodeXmlText). It checks the well-formedness of everything it passes over and its
// budgets, and refuses a part with OfficePackageRejected and a fixed sentence.
//
//   OfficePartStream stream = package.readStream(part);
//   SheetXmlScanner scanner([&stream] { return stream.next(); });
//   while (int event = scanner.next())
//       if (event == SheetXmlScanner::startTag && scanner.localName() == "c") ...
//
// The part may come whole or in blocks. In blocks only a window of it is held: a tag, a text or
// a reference cut by a block boundary is carried over to the next block, and bytes behind the
// current event are dropped unless held (holdFrom). The bytes are checked as they arrive (strict
// UTF-8, then the markup preflight); when a fault is found, the rest of the part is still read
// for the checks that come first on a whole part, so that a part is refused with the sentence
// it gets whole. Positions are byte offsets into the part; a leading byte-order mark is passed
// over.
namespace orvo {

// The bytes of a part a block at a time, each valid until the next call; empty at the end.
using SheetXmlBlocks = std::function<QByteArrayView()>;

class SheetXmlScanner {
public:
    enum Event { endOfDocument = 0, startTag = 1, endTag = 2, text = 3 };

    static constexpr std::int64_t kElementBudget = 80'000'000;
    static constexpr std::int64_t kAttributeBudget = 40'000'000;
    static constexpr int kDepthLimit = 128;
    static constexpr int kRetainedAttributes = 256;
    static constexpr std::int64_t kMaxMarkup = 16'384;

    // The whole part: checks strict UTF-8 and the markup before any event; throws
    // OfficePackageRejected.
    explicit SheetXmlScanner(QByteArray utf8);
    // The part in blocks; the checks run as the blocks arrive.
    explicit SheetXmlScanner(SheetXmlBlocks blocks);

    // The next event; throws OfficePackageRejected, and ViewerParseStopped when the parse running
    // on this thread was stopped.
    int next();

    // After a start tag: counts the new element unless it is self-closing; after an end tag:
    // already reduced.
    int depth() const { return m_depth; }
    bool selfClosing() const { return m_selfClosing; }
    QByteArrayView qualifiedName() const { return local(m_nameStart, m_nameEnd); }
    QByteArrayView localName() const { return local(m_localStart, m_nameEnd); }

    // The first retained attribute of the last start tag with this local name, or -1. Inline:
    // it runs several times for every cell, on names of one or two bytes.
    int attributeIndex(QByteArrayView name) const
    {
        for (int i = 0; i < m_retained; ++i) {
            const qsizetype start = m_attrLocal[i];
            if (m_attrNameEnd[i] - start == name.size() &&
                std::memcmp(m_data + start, name.data(), std::size_t(name.size())) == 0)
                return i;
        }
        return -1;
    }
    // True when that attribute's raw value (entities not decoded) equals `value`.
    bool attributeEquals(QByteArrayView name, QByteArrayView value) const;
    int attributeCount() const { return m_retained; }
    QByteArrayView attributeLocalName(int index) const
    {
        return local(m_attrLocal[index], m_attrNameEnd[index]);
    }
    QByteArrayView attributeRaw(int index) const
    {
        return local(m_attrValue[index], m_attrValueEnd[index]);
    }
    // The decoded value of the attribute at `index`.
    QString attributeValue(int index) const
    {
        return decodeLocal(m_attrValue[index], m_attrValueEnd[index]);
    }

    // Where the scan stands: the position after the last event.
    qsizetype position() const { return m_base + m_position; }

    // The last text event: its span and whether it came from a CDATA section.
    qsizetype textStart() const { return m_base + m_textStart; }
    qsizetype textEnd() const { return m_base + m_textEnd; }
    bool cdata() const { return m_cdata; }

    // Skips up to and including the end tag of the element open at `depth` (1 = the root);
    // gives where skipping started and where that end tag's "<" is. With `watch`, `*watchSeen`
    // tells whether the skipped bytes contain it (they are not held).
    std::pair<qsizetype, qsizetype> skipTo(int depth, QByteArrayView watch = {},
                                           bool *watchSeen = nullptr);

    // Keeps the bytes from `position` on readable (span, decodeXmlText) until releaseHold, while
    // later blocks arrive; a span of an event is otherwise readable only until the next event.
    void holdFrom(qsizetype position)
    {
        m_hold = m_hold < 0 ? position : std::min(m_hold, position);
    }
    void releaseHold() { m_hold = -1; }

    // The characters of a span of the part with entity and character references decoded; a
    // reference that does not decode stays as written.
    QString decodeXmlText(qsizetype start, qsizetype end) const
    {
        return decodeLocal(start - m_base, end - m_base);
    }
    QByteArrayView span(qsizetype start, qsizetype end) const
    {
        return local(start - m_base, end - m_base);
    }

private:
    // Which check found a fault; a fault of a check that comes first on a whole part wins.
    enum FaultLevel { scanFault = 0, markupFault = 1, textFault = 2, sourceFault = 3 };

    [[noreturn]] static void malformed();
    QByteArrayView local(qsizetype start, qsizetype end) const
    {
        return QByteArrayView(m_data + start, end - start);
    }
    QString decodeLocal(qsizetype start, qsizetype end) const;
    void countElement();
    int scanNext();
    std::pair<qsizetype, qsizetype> scanSkipTo(int depth, QByteArrayView watch, bool *watchSeen);
    qsizetype readName(qsizetype at, qsizetype &localStart);
    int readStartTag();
    int readEndTag();
    qsizetype skipConstruct(qsizetype at); // comments, CDATA and instructions; -1 when none
    QByteArrayView openName(int index) const;

    // Takes in the next block, dropping what lies before `keep` (and before any hold); returns by
    // how much the window's positions moved down.
    qsizetype pull(qsizetype keep);
    qsizetype compact(qsizetype keep);
    void checkArrived();
    void readWhileFaulty();

    QByteArray m_window; // the part, or the bytes of it from m_base on
    const char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_base = 0;
    SheetXmlBlocks m_blocks;
    bool m_exhausted = true;
    qsizetype m_ready = 0;    // constructs starting before it are whole in the window
    qsizetype m_utf8At = 0;   // checked as UTF-8 up to here
    qsizetype m_markupAt = 0; // preflighted up to the first construct not yet whole
    XmlMarkupPreflight m_preflight{kMaxMarkup};
    qsizetype m_hold = -1; // a position of the part, or -1
    FaultLevel m_faultLevel = scanFault;
    int m_checkingAbove = -1; // while reading on after a fault: only checks above this level

    qsizetype m_position = 0;
    std::int64_t m_elements = 0;
    std::int64_t m_attributes = 0;
    bool m_rootClosed = false;
    // The qualified names of the open elements, copied so that their tags need not be held.
    std::string m_openNames;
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
