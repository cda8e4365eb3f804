#pragma once

#include "services/viewer/word/word_document.h"
#include "services/viewer/word/word_styles.h"

#include <QHash>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Collects the rows, cells and properties of one Word table while the body reader streams past
// it, and turns them into model tables when the table ends. A long top-level table becomes
// pieces of 50 to 100 rows, cut where no vertical merge crosses.
//
//   WordTableBuilder builder(styles.tableStyle(styleId), true);
//   builder.addGridColumn(72);
//   builder.startRow(0);
//   builder.addCell(props, blocks);
//   builder.endRow();
//   const std::vector<std::shared_ptr<const WordTable>> pieces = builder.build(notes);
namespace orvo {

class PartialNotes;
struct WordLimits;

// The properties of the open cell, changed in place while its tcPr is read.
struct WordCellProps {
    int gridSpan = 1;
    WordVMerge vMerge = WordVMerge::none;
    WordTableBorders borders;
    std::optional<std::uint32_t> shading;
    WordCellAlign verticalAlign = WordCellAlign::top;
    std::optional<double> width; // the preferred width from tcW, in points
};

// One property element of a cell: a child of tcPr, or a side of tcBorders.
void readWordCellProperty(WordCellProps &props, const WordXmlElement &element,
                          QStringView parentName);

class WordTableBuilder {
public:
    WordTableBuilder(const WordTableStyle &style, bool topLevel, const WordLimits &limits);

    // A child of tblPr, tblBorders or tblCellMar.
    void readTableProperty(const WordXmlElement &element, QStringView parentName);
    void addGridColumn(double width);
    void startRow(int gridBefore);
    void setRowHeight(double height, bool exact);
    void setRowHeader(bool header);
    void endRow();
    void addCell(const WordCellProps &props, std::vector<WordBlockHandle> blocks);
    void noteDropped() { m_cellsDropped = true; }
    std::int64_t cellCount() const { return m_cellCount; }

    // The table's pieces, possibly none; records the column and cell notes.
    std::vector<std::shared_ptr<const WordTable>> build(PartialNotes &notes) const;

private:
    struct Cell {
        int row = 0;
        int column = 0;
        int columnSpan = 1;
        int rowSpan = 1;
        WordCellProps props;
        std::vector<WordBlockHandle> blocks;
    };
    struct Row {
        std::optional<double> height;
        bool exactHeight = false;
        bool repeatHeader = false;
        bool hasCells = false;
        std::vector<Cell> cells;
    };

    std::vector<double> widths(int columns) const;
    WordBorders bordersOf(const Cell &cell, int columns) const;
    std::vector<std::size_t> pieceEnds() const;

    const WordLimits &m_limits;
    bool m_topLevel = false;
    WordTableBorders m_borders;
    double m_cellMarginLeft = 5.4;
    double m_cellMarginRight = 5.4;
    WordAlignment m_alignment = WordAlignment::start;
    double m_indent = 0;
    std::vector<double> m_grid;
    std::vector<Row> m_rows;
    QHash<int, std::pair<std::size_t, std::size_t>> m_restarts; // column → (row, cell index)
    int m_cursor = 0;
    int m_columnCount = 0;
    std::int64_t m_cellCount = 0;
    bool m_columnsCut = false;
    bool m_cellsDropped = false;
};

} // namespace orvo
