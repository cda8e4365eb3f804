#pragma once

#include "services/viewer/sheets/workbook.h"
#include "ui/widgets/viewer/paper_palette.h"
#include "ui/widgets/viewer/sheets/sheet_layout.h"
#include "ui/widgets/viewer/sheets/sheet_painter.h"
#include "ui/widgets/viewer/sheets/sheet_selection.h"
#include "ui/widgets/viewer/sheets/sheet_viewport.h"
#include "ui/widgets/viewer/viewer_find.h"
#include "ui/widgets/viewer/viewer_view.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The view of one loaded workbook: per-sheet selection, scroll offsets and cached geometry, the
// screen of formula bar, grid and sheet tabs, the "Sheets" sidebar tab, find over the active
// sheet's shown texts, zoom from 0.5 to 2 and fit width, and the paper or dark grid.
//
//   auto view = std::make_unique<SheetView>(workbook);
//   QWidget *body = view->buildBody(parent, host);
//   view->find(QStringLiteral("total"));   // runs 120 ms later, selects the first match
namespace orvo {

// One axis of one sheet. While a grid shows the sheet, `current` is its scroll position's offset;
// otherwise it is the remembered offset the next grid of the sheet starts from. Scrolling never
// changes the remembered offset.
class SheetScrollController : public QObject {
    Q_OBJECT
public:
    explicit SheetScrollController(QObject *parent = nullptr) : QObject(parent) {}

    double current() const;
    void setCurrent(double value);
    double remembered() const { return m_remembered; }
    // Zoom scales what a hidden sheet will start from.
    void scaleRemembered(double ratio) { m_remembered *= ratio; }

    void attach(SheetScrollPosition *position) { m_position = position; }
    void detach(SheetScrollPosition *position);
    SheetScrollPosition *position() const { return m_position; }

private:
    double m_remembered = 0;
    QPointer<SheetScrollPosition> m_position;
};

struct SheetState {
    const Sheet *sheet = nullptr;
    std::unique_ptr<SheetScrollController> vertical;
    std::unique_ptr<SheetScrollController> horizontal;
    std::optional<SheetSelection> selection;
    std::shared_ptr<const SheetLayout> layout;
    SheetMergesHandle merges;
    std::unique_ptr<SheetStatusText> status;
};

struct SheetMatch {
    std::int64_t row = 0;
    std::int64_t column = 0;
    bool operator==(const SheetMatch &) const = default;
};

struct SheetMatches {
    std::vector<SheetMatch> matches;
    bool capped = false;
};

// The cells of `sheet` whose shown text contains the lower-cased `needle`, in row order, at most
// 10,000; hidden rows and columns left out.
SheetMatches findSheetMatches(const Sheet &sheet, const QString &needle);

inline const QString kSheetViewNoSheets = QStringLiteral("This workbook has no sheets to show.");
inline const QString kSheetViewMergesDropped =
    QStringLiteral("Some merged cells are shown unmerged");
// Sheets of more used cells than this are searched on a worker.
inline constexpr std::int64_t kSheetFindWorkerCells = 100'000;

class SheetView : public ViewerView {
    Q_OBJECT
public:
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 2.0;

    explicit SheetView(WorkbookHandle workbook, QObject *parent = nullptr);
    ~SheetView() override;

    QWidget *buildBody(QWidget *parent, ViewerHost &host) override;
    QList<ViewerSidebarTab> sidebarTabs() const override;
    std::optional<QString> partialNote() const override;
    std::optional<QString> infoNote() const override { return m_workbook->infoNote; }

    bool supportsFind() const override { return !m_states.empty(); }
    int matchCount() const override { return int(m_matches.size()); }
    int currentMatch() const override { return m_currentMatch; }
    bool matchCountCapped() const override { return m_capped; }
    void find(const QString &query) override;
    void nextMatch() override;
    void previousMatch() override;

    bool supportsZoom() const override { return true; }
    double zoom() const override { return m_zoom; }
    double minZoom() const override { return kMinZoom; }
    double maxZoom() const override { return kMaxZoom; }
    void setZoom(double zoom) override;
    bool supportsFitWidth() const override { return true; }
    void fitWidth() override;

    std::optional<PaperFormat> paperFormat() const override { return PaperFormat::sheet; }
    PaperMode paperMode() const override;
    void setPaperMode(PaperMode mode) override;
    void dispose() override;

    const Workbook &workbook() const { return *m_workbook; }
    int sheetCount() const { return int(m_states.size()); }
    int activeSheet() const { return m_active; }
    void selectSheet(int index);
    SheetState &state(int index) { return m_states[std::size_t(index)]; }
    SheetState &activeState() { return state(m_active); }
    const std::vector<SheetMatch> &matches() const { return m_matches; }

    // The active sheet's derived values.
    std::shared_ptr<const SheetLayout> layout();
    SheetSelection selection();
    SheetPaintSelection paintSelection();
    std::optional<Cell> activeCellValue();
    QString address();
    QString status();
    QString semanticsLabel();
    QStringList sheetNames() const;

    // The selection commands of the grid and of find.
    void selectCell(std::int64_t row, std::int64_t column);
    void extendTo(std::int64_t row, std::int64_t column);
    void selectRows(std::int64_t fromRow, std::int64_t toRow);
    void selectColumns(std::int64_t fromColumn, std::int64_t toColumn);
    void selectAllCells();
    void selectUsedRange();
    void move(int rowStep, int columnStep, bool extend);
    void copy(bool formulas);

    SheetPainter &painter() { return m_painter; }
    const PaperPalette *palette() const { return m_palette; }
    std::optional<QSizeF> viewportSize() const { return m_viewportSize; }
    void setViewportSize(QSizeF size) { m_viewportSize = size; }

    // Seams for tests; the system clipboard and the screen's notices otherwise.
    void setClipboard(std::shared_ptr<SheetClipboard> clipboard) { m_clipboard = clipboard; }
    void setMessageArea(std::shared_ptr<SheetMessageArea> area) { m_messages = area; }
    // Where notices go when no message area was given: the shown screen.
    void setScreen(QWidget *screen) { m_screen = screen; }

private:
    void select(const SheetSelection &selection, bool reveal);
    void reveal(std::int64_t row, std::int64_t column);
    void goToMatch();
    void runSearch();
    void applyMatches(SheetMatches matches);
    SheetMergesHandle merges(SheetState &state);
    static QCoro::Task<> searchOffThread(QPointer<SheetView> self, WorkbookHandle workbook,
                                         int sheet, QString needle, std::uint64_t generation,
                                         bool goToFirst);

    WorkbookHandle m_workbook;
    std::vector<SheetState> m_states;
    SheetPainter m_painter;
    int m_active = 0;
    double m_zoom = 1.0;
    std::optional<QSizeF> m_viewportSize;
    bool m_disposed = false;
    const PaperPalette *m_palette = &PaperPalette::paper();
    QString m_query;
    std::vector<SheetMatch> m_matches;
    bool m_capped = false;
    int m_currentMatch = -1;
    // Bumped by each search and sheet switch, so a late worker result is dropped.
    std::uint64_t m_searchGeneration = 0;
    ViewerFindDebouncer m_debouncer;
    std::shared_ptr<SheetClipboard> m_clipboard;
    std::shared_ptr<SheetMessageArea> m_messages;
    QPointer<QWidget> m_screen;
};

} // namespace orvo
