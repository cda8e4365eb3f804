#pragma once

#include "services/viewer/word/word_body_reader.h"
#include "services/viewer/word/word_tables.h"

#include <QXmlStreamAttributes>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The inside of WordBodyReader, shared by its two source files: word_body_reader.cpp (routing,
// paragraphs, runs, text, emission) and word_body_structure.cpp (sections, sheets, footnotes,
// fields).
namespace orvo {

// The element names the reader acts on, so that its stack of open elements holds small values.
enum class WordTag : std::uint8_t {
    other,
    AlternateContent,
    Choice,
    Fallback,
    anchor,
    body,
    br,
    commentReference,
    cr,
    del,
    delText,
    drawing,
    fldChar,
    footerReference,
    footnote,
    footnoteRef,
    footnoteReference,
    footnotes,
    gridCol,
    headerReference,
    hyperlink,
    inlineDrawing, // "inline"
    instrText,
    moveFrom,
    noBreakHyphen,
    numPr,
    numberingChange,
    object,
    p,
    pPr,
    pPrChange,
    pgMar,
    pgSz,
    pict,
    r,
    rPr,
    rPrChange,
    sdtPr,
    sectPr,
    sectPrChange,
    softHyphen,
    sym,
    t,
    tab,
    tbl,
    tblBorders,
    tblCellMar,
    tblGrid,
    tblPr,
    tblPrChange,
    tc,
    tcBorders,
    tcPr,
    tcPrChange,
    tr,
    trPr,
    trPrChange,
    txbxContent,
    type,
};

WordTag wordTagOf(QStringView name);
QStringView wordTagName(WordTag tag);

// One section while it is read; lengths in points.
struct WordSection {
    WordPage written; // the geometry as the document gives it, not yet clamped
    bool continuous = false;
    std::optional<QString> headerId; // the default header's relationship
    std::optional<QString> footerId;

    // The geometry clamped to what a page can be.
    WordPage page() const;
};

// Where a section ended: just after its last block.
struct WordSectionMark {
    WordSection section;
    std::size_t part = 0;
    std::size_t count = 0;
};

struct WordHeadingEntry {
    int level = 0;
    std::size_t part = 0;
    std::size_t block = 0;
    QString text;
};

// The paragraph being read.
struct WordPara {
    WordParagraphProps direct;
    std::vector<WordInline> inlines;
    std::vector<WordBlockHandle> deferred;
    std::optional<WordListLabel> listLabel;
    QString pendingText;
    std::optional<WordRunStyle> pendingStyle;
    std::optional<QString> pendingLink;
    std::int64_t count = 0;
    std::optional<WordSection> section;
    bool split = false;
    bool pageBreakBefore = false;
    bool resolved = false;
    WordRunProps baseRun;
    WordParagraphStyle style;
    std::optional<int> headingLevel;

    // Text joins the pending run when its style and link are equal.
    void add(const QString &text, const WordRunStyle &style, const std::optional<QString> &link);
    void flush();
};

// A tracked field scope: what a table cell or footnote found open when it began.
struct WordFieldScope {
    std::size_t length = 0;
    int instructionDepth = 0;
    int overflowDepth = 0;
};

// One drawing or VML picture while it is read; sizes in points.
struct WordDrawing {
    enum class Kind { none, picture, chart, diagram };

    bool vml = false;
    double width = 0;
    double height = 0;
    QString description;
    Kind kind = Kind::none;
    std::optional<QString> embedId;
    std::optional<QString> linkId;
    std::optional<QString> chartId;
    bool sized = false; // the size is read and not read again
};

// Points of an extent in EMU: 0 when unusable.
double wordEmuPoints(std::optional<QStringView> text);
// A CSS length in pt, in or px as points, else none.
std::optional<double> wordCssPoints(QStringView text);
// Width and height of a VML style, each none when not given in a usable unit.
std::pair<std::optional<double>, std::optional<double>> wordVmlSize(QStringView style);

// One table element while it is read; the innermost table is the last frame.
struct WordOpenTable {
    struct Pending {
        QString name;
        QXmlStreamAttributes attributes;
        QString parent;
    };

    int depth = 1;
    bool skipped = false; // nested deeper than the reader shows tables
    bool topLevel = false;
    bool dropped = false; // the block budget refused it
    std::unique_ptr<WordTableBuilder> builder;
    std::vector<Pending> pending; // table properties met before the builder was made
    int gridBefore = 0;
    std::optional<double> rowHeight;
    bool rowExact = false;
    bool rowOpen = false;
    bool rowHeader = false;
    bool cellOpen = false;
    WordCellProps cellProps;
    std::vector<WordBlockHandle> cellBlocks;
};

struct WordBodyReader::State {
    State(WordParseContext &context, QString part);

    WordParseContext &context;
    QString part;

    // The events of the story being read, and the current start element's attributes, fetched
    // when first asked for.
    BoundedXmlEvents *events = nullptr;
    mutable QXmlStreamAttributes currentAttributes;
    mutable bool attributesRead = false;

    std::vector<WordTag> stack;
    std::optional<std::size_t> skipDepth;
    std::vector<bool> alternates;
    std::vector<std::optional<QString>> links;
    std::vector<std::unique_ptr<WordOpenTable>> frames;
    // The block lists of the open cells; the top one receives finished blocks.
    std::vector<std::vector<WordBlockHandle> *> containers;

    std::unique_ptr<WordPara> para;
    bool inRun = false;
    bool runCounted = false;
    WordRunProps runProps;
    std::optional<WordRunStyle> runStyle;
    bool hidden = false;
    bool allCaps = false;
    std::optional<WordDrawing> drawing;
    std::size_t drawingDepth = 0; // the element stack's size at the drawing's start

    bool storyMode = false;
    std::vector<WordBlockHandle> storyBlocks;

    // The reader of the open text box, which takes every event inside its content.
    std::unique_ptr<State> box;
    int boxDepth = 0;
    std::size_t boxElementDepth = 0;

    std::optional<WordSection> currentSection;
    std::optional<WordSection> bodySection;
    std::vector<std::vector<WordBlockHandle>> sheetParts;
    std::vector<WordSectionMark> marks;
    std::vector<WordHeadingEntry> headings;
    int sectionsCounted = 0;
    std::optional<QString> firstHeaderId;
    std::optional<QString> lastFooterId;

    bool readingNotes = false;
    std::optional<QSet<QString>> wantedNotes;
    std::optional<QString> currentNote;
    QHash<QString, std::vector<WordBlockHandle>> noteBlocks;

    std::vector<bool> fieldStack; // false while in the instruction, true once in the result
    int instructionDepth = 0;
    int overflowDepth = 0;
    std::vector<WordFieldScope> fieldScopes;
    int fieldParagraphCount = 0;
    bool fieldsAbandoned = false;

    // Attributes of the current start element.
    const QXmlStreamAttributes &attributes() const;
    std::optional<QStringView> attr(QStringView name) const;
    // The first attribute of that local name outside the "w" prefix: a relationship id.
    std::optional<QString> relId(QStringView name = u"id") const;
    // Twentieths of a point as points.
    std::optional<double> pt(QStringView name) const;
    WordTag above(std::size_t n) const;

    void run(const QString &text, const XmlBudget &budget);
    void handle();
    void start(WordTag tag);
    void end();
    void finishStory();
    void runContent(WordTag tag);
    void addText(QString text);
    std::optional<QString> linkOf() const;
    void resolveParagraph(WordPara &paragraph);
    void resolveRun();
    std::vector<WordBlockHandle> &sink();
    void finishParagraph();
    void emitParagraph(WordPara &paragraph, bool final);
    void recordHeading(int level, const QString &text, std::size_t block);

    bool inTable() const { return !frames.empty(); }
    void startTable();
    void startRow();
    void startCell();
    void closeCell(WordOpenTable &frame, bool counting);
    void endCell();
    void endRow();
    void endTable(bool counting = true);
    void unwindTables();
    WordOpenTable *frame() const;
    WordTableBuilder *tableBuilder();
    WordTableBuilder *tableBuilderFor(std::unique_ptr<WordOpenTable> &popped);
    void tableProperty(WordTag parent, WordTag grandparent);
    void drawingElement(WordTag tag, WordTag parent);
    void finishDrawing();
    WordInline imageInline(const std::optional<QString> &target, const WordDrawing &drawing);
    QString chartLabel(const std::optional<QString> &chartId);
    void startBox();
    void endBox();
    // Passes an event inside the open text box to its reader; false for the box's own end.
    bool routeToBox();

    void readSection(WordTag tag, WordTag parent);
    void endSection();
    void countSection(const WordSection &section);
    void pageBreak();
    void newSheet();
    WordBodyResult build();

    void startNote();
    void endNote();

    WordFieldScope fieldBase() const;
    // Fields the scope finds open are out of its reach until it is left.
    void enterFieldScope();
    void fieldChar(QStringView type);
    void fieldsAtParagraphEnd();
    void abandonInstructionFields();
    void leaveFieldScope();
    void resetFields();
};

} // namespace orvo
