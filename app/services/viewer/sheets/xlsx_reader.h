#pragma once

// The state of one spreadsheet-package read, shared by the package reader, the styles reader and
// the worksheet reader. Private to the sheets readers.

#include "services/viewer/package/office_package.h"
#include "services/viewer/package/partial_notes.h"
#include "services/viewer/sheets/number_format_codes.h"
#include "services/viewer/sheets/workbook.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamAttributes>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

class SheetXmlScanner;

inline constexpr std::int64_t kXlsxMaxRows = 50'000;
inline constexpr std::int64_t kXlsxMaxColumns = 200;
inline constexpr std::int64_t kXlsxMaxValueCells = 1'000'000;
inline constexpr std::int64_t kXlsxMaxBlankCells = 1'000'000;

class XlsxReader {
public:
    explicit XlsxReader(OfficePackage &package) : m_package(package) {}

    Workbook read();

    // Exposed for the styles and worksheet readers (and their tests through parseXlsx).
    void readStyles(const QString &partName);
    Sheet readSheet(const QString &name, const QString &partName);
    // `partBytes`, when known, helps size the sheet's rows ahead.
    Sheet scanSheet(const QString &name, SheetXmlScanner &scanner, std::int64_t partBytes = -1);

    PartialNotes notes;
    CellStyleTable styleTable;
    NumberFormatCache formatCache;
    bool date1904 = false;
    std::vector<std::uint32_t> themeColors;
    std::vector<QString> sharedStrings;
    std::vector<std::uint16_t> xfStyleIds;
    std::vector<QString> xfFormatCodes;
    std::int64_t valueCells = 0;
    std::int64_t blankCells = 0;
    // The size of the blocks a worksheet part is inflated and scanned in.
    qsizetype sheetBlockBytes = 128 * 1024;

private:
    QString xml(const QString &partName);
    QByteArray partBytes(const QString &partName);
    // The part's name when a reader may read it; refuses forbidden parts.
    const QString &readablePart(const QString &partName) const;
    std::optional<QString> findPart(const OfficeRelationshipMaps &relationships,
                                    bool (*test)(const QString &lower), const QString &fallback);
    void readTheme(const QString &partName);
    void readSharedStrings(const QString &partName);

    OfficePackage &m_package;
};

// Macro projects, embedded binaries, external links, data connections, pivot caches and query
// tables are never read.
bool isForbiddenXlsxPart(const QString &name);
// previewDisplayText followed by capCellText.
QString cleanXlsxText(const QString &text);
// True for "1" and "true"; `absent` when there is no attribute.
bool xlsxTruthy(const std::optional<QString> &value, bool absent = false);
// One to nine ASCII digits, else none.
std::optional<std::int64_t> xlsxIndex(QStringView text);
std::optional<std::int64_t> xlsxIndex(QByteArrayView text);
// "_xHHHH_" escapes replaced by their characters.
QString unescapeOoxml(const QString &text);
// The first attribute with this local name.
std::optional<QString> xlsxAttribute(const QXmlStreamAttributes &attributes, QStringView name);

} // namespace orvo

namespace orvo {

// The colour with its lightness moved by `tint` (-1..1) in HSL, channels rounded down; the alpha
// byte stays.
std::uint32_t applyTint(std::uint32_t argb, double tint);

} // namespace orvo

namespace orvo {

// Zero-based (row, column) of an A1 reference without "$", blanks or sheet name; none when
// invalid or beyond XFD1048576.
std::optional<std::pair<std::int64_t, std::int64_t>> parseXlsxRef(QByteArrayView text);
// A two-cell range clipped to the preview's 50,000 rows and 200 columns; none for a single cell
// or one that starts beyond them.
std::optional<CellRange> parseXlsxRange(const std::optional<QString> &text);
// An ISO 8601 date or date-time as a serial day number of the workbook's date system.
std::optional<QVariant> isoToSerial(const QString &text, bool date1904);
// Whole numbers of magnitude below 2^30 (not -0) as integers, else the double.
QVariant compactNumber(double x);

} // namespace orvo
