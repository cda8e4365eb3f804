#pragma once

#include "services/viewer/package/office_package_rejected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QXmlStreamAttributes>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QXmlStreamReader;

// Every XML part of an Office package is untrusted text. These helpers hold it to an XmlBudget
// while it is read (no declarations or document types, bounded tags, events, attributes and
// nesting), decode part bytes into text, parse Office's six-digit colours and freeze the lists of
// the immutable document models. Refusals are OfficePackageRejected with a sentence for the user.
//
//   BoundedXmlEvents events(decodeOfficeXmlPart(package.read(name)), limits.xml);
//   while (events.next())
//       if (events.kind() == XmlEventKind::startElement && events.localName() == u"p") ...
namespace orvo {

struct XmlBudget {
    std::int64_t maxEvents = 0;
    std::int64_t maxDepth = 128;
    std::int64_t maxAttributes = 0; // total over all start tags of one part
    std::int64_t maxMarkup = 0;     // longest tag or processing instruction, in characters
};

// Scans raw XML text for declarations and runaway tags before any parser sees it; throws
// OfficePackageRejected.
void preflightXmlMarkup(QStringView text, std::int64_t maxMarkup);
// The same over UTF-8 bytes, for readers that scan a part without decoding it.
void preflightXmlMarkup(QByteArrayView utf8, std::int64_t maxMarkup);

// The same checks over UTF-8 bytes that arrive in pieces: each call checks the constructs that
// begin at or after `from` and returns where the first one not yet complete begins (the size of
// `utf8` when there is none); that is where the next call starts, over the same bytes with more
// appended (`shift` when bytes before it were dropped). With `final` a cut-off construct fails
// as it does in preflightXmlMarkup, with the same sentences in the same order.
class XmlMarkupPreflight {
public:
    explicit XmlMarkupPreflight(std::int64_t maxMarkup) : m_maxMarkup(maxMarkup) {}
    qsizetype check(QByteArrayView utf8, qsizetype from, bool final);
    // The same over decoded text, lengths in UTF-16 code units as preflightXmlMarkup(QStringView).
    qsizetype check(QStringView text, qsizetype from, bool final);
    void shift(qsizetype by) { m_resume = std::max<qsizetype>(0, m_resume - by); }

private:
    std::int64_t m_maxMarkup;
    qsizetype m_resume = 0; // where the terminator of a cut-off construct is sought again
};

// The length of a UTF-8 sequence cut off at the end of `bytes`, 0 when the last one is whole.
qsizetype cutUtf8Tail(QByteArrayView bytes);

enum class XmlEventKind {
    declaration, // the XML declaration
    startElement,
    endElement,
    text,
    cdata,
    comment,
    processingInstruction,
};

// The events of one XML text under a budget, pulled one at a time; nothing is read before the
// first next(). The preflight runs at the first next(); the budget is enforced as events are
// read, and each event is handed out only after its checks. Events handed out before a refusal
// stay valid for the caller; the refusal is the failure of the whole part. A self-closing
// element is one start event with isSelfClosing() and no end event.
class BoundedXmlEvents {
public:
    BoundedXmlEvents(QString text, XmlBudget budget);
    // The same over a part's bytes as they arrive in blocks (empty at the end), decoded as
    // decodeOfficeXmlPart does, so that the part is never held whole. A part with faults is
    // refused with the sentence it gets whole (its bytes, then its text, then the preflight, then
    // the events, wherever each fault lies), so the rest is still read after a fault. Cannot
    // restart.
    BoundedXmlEvents(std::function<QByteArrayView()> blocks, XmlBudget budget);
    ~BoundedXmlEvents();
    BoundedXmlEvents(const BoundedXmlEvents &) = delete;
    BoundedXmlEvents &operator=(const BoundedXmlEvents &) = delete;

    // Moves to the next event; false at the end of the text. Throws OfficePackageRejected, and
    // ViewerParseStopped when the parse running on this thread was stopped.
    bool next();
    // Starts over from the beginning of the text.
    void restart();

    XmlEventKind kind() const { return m_kind; }
    // Elements: the name with its prefix; instructions: the target.
    QStringView qualifiedName() const;
    // Elements: the name without its prefix.
    QStringView localName() const;
    // Start elements: the attributes (namespace declarations are not among them). A shared
    // copy: drop it before the next event, or the reader has to copy its list when it reuses it.
    QXmlStreamAttributes attributes() const;
    bool isSelfClosing() const { return m_selfClosing; }
    // Text, CDATA, comments and instruction data.
    QStringView text() const;

private:
    [[noreturn]] void failParse();
    bool checkedNext();
    // Blocks: the next one decoded and preflighted; hands the preflighted text to the reader.
    enum FaultLevel { eventFault, markupFault, textFault, sourceFault };
    bool streamedNext();
    void pull();
    bool feedReader();
    void readAfterFault();
    void readWholeBeforeFailing();

    QString m_text;
    XmlBudget m_budget;
    std::unique_ptr<QXmlStreamReader> m_reader;
    XmlEventKind m_kind = XmlEventKind::text;
    bool m_selfClosing = false;
    bool m_skipEnd = false;
    bool m_finished = false;
    std::int64_t m_events = 0;
    std::int64_t m_attributes = 0;
    std::int64_t m_depth = 0;
    // Blocks: m_text is the part's text from m_textBase on; what lies before it is done with.
    std::function<QByteArrayView()> m_blocks;
    std::optional<XmlMarkupPreflight> m_preflight;
    QByteArray m_cut; // the first bytes of a character the last block cut
    qsizetype m_textBase = 0;
    qsizetype m_preflightAt = 0; // in m_text: where the first construct not yet whole begins
    qsizetype m_fed = 0;         // in m_text: how far the reader has it
    bool m_exhausted = true;
    bool m_textBegun = false;
    bool m_rootSeen = false;
    FaultLevel m_faultLevel = eventFault;
    FaultLevel m_checkingAbove = eventFault;
};

// The text of a part: strict UTF-8 (malformed sequences are refused, never replaced), with one
// leading U+FEFF dropped.
QString decodeOfficeXmlPart(const QByteArray &bytes);

// Strict UTF-8 that keeps a leading U+FEFF; throws the same refusal as decodeOfficeXmlPart.
QString decodeStrictUtf8(const QByteArray &bytes);

// Exactly six hexadecimal digits of either case give an opaque ARGB colour; anything else none.
std::optional<std::uint32_t> parseOfficeHexColor(QStringView text);

// The immutable lists of the document models.
template <typename T> using FrozenOfficeList = std::shared_ptr<const std::vector<T>>;

// A copy of `list` that later changes to the source do not reach.
template <typename T> FrozenOfficeList<T> freezeOfficeList(std::vector<T> list)
{
    return std::make_shared<const std::vector<T>>(std::move(list));
}

// A list that is already frozen stays as it is; none becomes a new empty list.
template <typename T> FrozenOfficeList<T> freezeOfficeList(FrozenOfficeList<T> list)
{
    return list ? list : std::make_shared<const std::vector<T>>();
}

} // namespace orvo
