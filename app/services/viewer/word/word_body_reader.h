#pragma once

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/partial_notes.h"
#include "services/viewer/word/word_document.h"
#include "services/viewer/word/word_numbering.h"
#include "services/viewer/word/word_styles.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Reads one story of a Word package (the body, a header or footer, the footnotes) from its XML
// events into model blocks, in one forward pass without a tree. Every reader of one document
// shares its WordParseContext, so that the caps hold for the whole document: once a cap is
// reached the context is stopped and every reader ends at its next event.
//
//   WordParseContext context(package, styles, numbering);
//   const WordBodyResult body = WordBodyReader(context, mainPart).readDocument(mainText);
namespace orvo {

class BoundedXmlEvents;

// The document-wide caps of the Word reader.
struct WordLimits {
    std::int64_t maxBlocks = 20'000;
    std::int64_t maxRuns = 400'000;
    std::int64_t maxTextUnits = 8'388'608;
    std::int64_t maxParagraphUnits = 10'000;
    std::int64_t tableRowsPerPiece = 50;
    std::int64_t maxGridColumns = 63;
    std::int64_t maxTableCells = 10'000;
    std::int64_t maxTableDepth = 3;
    std::int64_t maxStyles = 4'000;
    std::int64_t maxFieldParagraphs = 16;
    std::int64_t maxNumberingDefinitions = 4'000;
    std::int64_t maxFootnotes = 5'000;
    std::int64_t maxImages = 500;
    std::int64_t maxImageBytes = 20'971'520;
    std::int64_t maxTotalImageBytes = 134'217'728;
    std::int64_t maxImageSide = 16'384;
    std::int64_t maxImagePixels = 64'000'000;
    std::int64_t maxLinkLength = 2'048;
    std::int64_t maxFieldDepth = 32;
};

inline constexpr WordLimits wordLimits{};

// The state of one parse that every story reader of the document shares.
class WordParseContext {
public:
    WordParseContext(OfficePackage &package, WordStyleSheet &styles, WordNumbering &numbering);

    OfficePackage &package;
    WordStyleSheet &styles;
    const WordLimits &limits = wordLimits;
    WordNumbering &numbering;
    PartialNotes notes;
    std::int64_t blocksTaken = 0;
    std::int64_t runsTaken = 0;
    std::int64_t unitsTaken = 0;
    QSet<QString> footnoteIds; // the normal footnotes of the footnotes part
    bool stopped = false;

    // Counts one block; at the block cap records the note and stops the document instead.
    bool takeBlock();
    // The units of text granted out of `units`; a new run counts against the run cap first. What
    // is refused records "Some text is not shown" and stops the document.
    std::int64_t takeRun(std::int64_t units, bool newRun = true);
    // A part's relationships, read once; unreadable ones are empty maps and a note.
    const OfficeRelationshipMaps &relationshipsOf(const QString &part);
    void seedRelationships(const QString &part, OfficeRelationshipMaps maps);
    // The number of a footnote at a reference: the one given before, else the next one for a
    // known id, until the footnote cap.
    std::optional<int> footnoteNumber(const QString &id);
    std::optional<int> footnoteNumberOf(const QString &id) const;
    const std::vector<QString> &footnoteOrder() const { return m_footnoteOrder; }
    // A media part's bytes within the size caps, read once; none when the part is missing,
    // forbidden or over a cap (that records "Some images are not shown").
    std::optional<QByteArray> readMedia(const QString &part);
    // A picture part's bytes through the media cache; none for a part that is no picture.
    std::optional<QByteArray> imageBytes(const QString &part);
    // A chart part's own title, read once.
    std::optional<QString> chartTitle(const QString &part);

    std::int64_t imagesMet = 0;
    std::int64_t mediaBytes = 0;

private:
    std::int64_t refuse(std::int64_t units);

    QHash<QString, int> m_footnoteNumbers;
    std::vector<QString> m_footnoteOrder;
    QHash<QString, OfficeRelationshipMaps> m_relationships;
    QHash<QString, std::optional<QByteArray>> m_media;
    QHash<QString, std::optional<QString>> m_chartTitles;
};

struct WordBodyResult {
    std::vector<WordSheet> sheets;
    std::vector<WordHeading> headings;
    std::optional<QString> headerPart;
    std::optional<QString> footerPart;
};

// The ids of the normal footnotes (not separators or continuation notes) of a footnotes part.
// Throws OfficePackageRejected.
QSet<QString> wordFootnoteIds(const QString &text);

class WordBodyReader {
public:
    WordBodyReader(WordParseContext &context, QString part);
    ~WordBodyReader();
    WordBodyReader(const WordBodyReader &) = delete;
    WordBodyReader &operator=(const WordBodyReader &) = delete;

    // Each reader reads one story through one of these, once. They throw OfficePackageRejected
    // for XML that is malformed or over the story's budget.
    WordBodyResult readDocument(const QString &text);
    std::vector<WordBlockHandle> readStory(const QString &text);
    QHash<QString, std::vector<WordBlockHandle>> readFootnotes(const QString &text,
                                                               const QSet<QString> &wanted);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace orvo
