/*
 * Shows a workbook as a screen of formula bar, grid and sheet tabs, and runs the selection,
 * search, zoom and copying behind it. Each sheet has its own state, with merges, layout and
 * selection made on first use. Selecting a cell or sheet, zooming and finishing a search emit
 * changed(), upon which the screen and the sidebar list read what they show back from the view.
 * Large sheets are searched on a worker thread, and a generation number discards results that come
 * too late. After dispose(), delayed work finds m_disposed set and stops.
 */
#include "ui/widgets/viewer/sheets/sheet_view.h"

#include "ui/home/home_tasks.h"
#include "ui/widgets/transient_notice.h"
#include "ui/widgets/viewer/sheets/sheet_grid.h"
#include "ui/widgets/viewer/sheets/sheet_tabs.h"
#include "ui/widgets/viewer/viewer_states.h"

#include <QCoro/QCoroFuture>

#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

constexpr int kSheetNoticeInset = 40;
constexpr std::int64_t kSheetNoticeMillis = 4000;

// The screen's notices, over the bottom of the sheet screen.
class SheetScreenMessages : public SheetMessageArea {
public:
    explicit SheetScreenMessages(QWidget *screen) : m_screen(screen) {}

    // A window shows one notice at a time, so the next one replaces what is shown.
    void hideCurrent() override {}
    void show(const QString &text, std::optional<std::int64_t> durationMillis) override
    {
        if (m_screen)
            showTransientNotice(m_screen, text, durationMillis.value_or(kSheetNoticeMillis),
                                kSheetNoticeInset);
    }

private:
    // Guarded, because a copy runs as a detached task and may report after the screen is gone.
    QPointer<QWidget> m_screen;
};

// Formula bar, divider, grid and tabs; follows the view's every change and builds a new grid
// when another sheet is shown.
class SheetScreen : public QWidget {
public:
    // The column starts without a grid: formula bar at index 0, divider at 1, tabs at 2. The
    // refresh() at the end puts the grid at index 2, which moves the tabs below it.
    explicit SheetScreen(SheetView &view, QWidget *parent) : QWidget(parent), m_view(view)
    {
        setObjectName(QStringLiteral("sheet-screen"));
        setAutoFillBackground(true);
        QPalette chrome = palette();
        chrome.setColor(QPalette::Window, QColor::fromRgba(sheet_chrome::kBackground));
        setPalette(chrome);
        m_column = new QVBoxLayout(this);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(0);
        m_formulaBar = new SheetFormulaBar(this);
        m_column->addWidget(m_formulaBar);
        auto *divider = new QWidget(this);
        divider->setObjectName(QStringLiteral("sheet-divider"));
        divider->setFixedHeight(1);
        divider->setAutoFillBackground(true);
        QPalette line = divider->palette();
        line.setColor(QPalette::Window, QColor::fromRgba(sheet_chrome::kDivider));
        divider->setPalette(line);
        m_column->addWidget(divider);
        m_tabs = new SheetTabsBar(this);
        m_column->addWidget(m_tabs);
        // The screen is the context object, so the connection ends with it and the lambda can't
        // run on a deleted screen.
        connect(&view, &ViewerView::changed, this, [this] { refresh(); });
        refresh();
    }

    SheetGrid *grid() const { return m_grid; }

private:
    // A grid is bound to one sheet for its whole life. The same sheet index only refreshes it;
    // another index replaces it, and the scroll offsets and selection carry over because they live
    // in the view's state for that sheet.
    void refresh()
    {
        if (!m_grid || m_grid->sheetIndex() != m_view.activeSheet()) {
            // Read before the old grid is deleted, since focus is lost with it; otherwise the
            // keyboard would stop working in the grid after a sheet change.
            const bool hadFocus = m_grid && m_grid->hasFocus();
            delete m_grid.data();
            m_grid = new SheetGrid(m_view, m_view.activeSheet(), this);
            // The grid is the only item with a stretch factor, so it takes the height the bars
            // leave over.
            m_column->insertWidget(2, m_grid, 1);
            if (hadFocus)
                m_grid->setFocus(Qt::OtherFocusReason);
        } else {
            m_grid->refresh();
        }
        const std::optional<Cell> cell = m_view.activeCellValue();
        std::optional<QString> note;
        if (cell && cell->formula && cell->sharedFormula)
            note = QStringLiteral("Shared formula");
        m_formulaBar->setInputs(m_view.address(), sheetFormulaBarText(cell), note);
        // The tabs keep the callback beyond this call, so it holds a guarded pointer instead of
        // the reference.
        const QPointer<SheetView> view(&m_view);
        m_tabs->setInputs({m_view.sheetNames(), m_view.activeSheet(),
                           [view](int index) {
                               if (view)
                                   view->selectSheet(index);
                           },
                           m_view.status()});
    }

    SheetView &m_view;
    QVBoxLayout *m_column = nullptr;
    SheetFormulaBar *m_formulaBar = nullptr;
    QPointer<SheetGrid> m_grid;
    SheetTabsBar *m_tabs = nullptr;
};

// Surrounding spaces stay part of the needle. Callers trim the query only to test whether it is
// blank, so " a" looks for a space followed by the letter.
QString sheetMatchNeedle(const QString &query)
{
    return query.toLower();
}

// Runs on a worker thread. The workbook handle and the needle come by value, so the search refers
// to nothing owned by the view.
SheetMatches sheetMatchesOffThread(WorkbookHandle workbook, int sheet, QString needle)
{
    return findSheetMatches(workbook->sheets[std::size_t(sheet)], needle);
}

// The size of the rectangle from the first cell to the last used row and column, blanks included:
// a last row of 999 and a last column of 25 give 1000 * 26 = 26000. Negative last indexes count as
// 0, so the result is at least 1.
std::int64_t sheetUsedCells(const Sheet &sheet)
{
    return (std::max<std::int64_t>(sheet.lastRow, 0) + 1) *
           (std::max<std::int64_t>(sheet.lastColumn, 0) + 1);
}

} // namespace

// While a scroll position is attached it is the source of the offset; the remembered value counts
// only without one.
double SheetScrollController::current() const
{
    return m_position ? m_position->pixels() : m_remembered;
}

void SheetScrollController::setCurrent(double value)
{
    // Without a position the scroll extent is unknown, so only the lower bound can be applied
    // here.
    if (!m_position) {
        m_remembered = std::max(value, 0.0);
        return;
    }
    // The inner max keeps the upper bound from falling below the lower one, for which std::clamp
    // is undefined. Before the content has dimensions, only negative values are cut off.
    const double target =
        m_position->hasContentDimensions()
            ? std::clamp(value, m_position->minScrollExtent(),
                         std::max(m_position->minScrollExtent(), m_position->maxScrollExtent()))
            : std::max(value, 0.0);
    if (target != m_position->pixels())
        m_position->setPixels(target);
}

// Only the attached position can detach itself, so a late call from a replaced one leaves its
// successor in place.
void SheetScrollController::detach(SheetScrollPosition *position)
{
    if (m_position == position)
        m_position.clear();
}

// Searches the displayed texts, not the raw values or formulas, and ignores case.
SheetMatches findSheetMatches(const Sheet &sheet, const QString &needle)
{
    SheetMatches result;
    const CellRange used{0, 0, std::max<std::int64_t>(sheet.lastRow, 0),
                         std::max<std::int64_t>(sheet.lastColumn, 0)};
    // The callback returns nothing and so can't end the sweep; once this is set, the remaining
    // cells are passed over at once.
    bool full = false;
    sheet.cells.sweep(
        used, [&](std::int64_t row, std::int64_t column, const QVariant &, const QString &display) {
            if (full || display.isEmpty() || !display.contains(needle, Qt::CaseInsensitive))
                return;
            // Matches in hidden rows or columns could not be shown when stepped to. They are
            // dropped before the limit is tested and so don't use it up.
            if (sheet.hiddenColumns.count(column) || sheet.isRowHidden(row))
                return;
            // Reached only by a visible match beyond the limit, so a sheet with exactly
            // kViewerFindMaxMatches matches is not reported as capped.
            if (result.matches.size() == std::size_t(kViewerFindMaxMatches)) {
                result.capped = true;
                full = true;
                return;
            }
            result.matches.push_back({row, column});
        });
    return result;
}

SheetView::SheetView(WorkbookHandle workbook, QObject *parent)
    : m_workbook(std::move(workbook)), m_clipboard(std::make_shared<SystemSheetClipboard>())
{
    setParent(parent);
    m_states.resize(m_workbook->sheets.size());
    for (std::size_t index = 0; index < m_states.size(); ++index) {
        SheetState &state = m_states[index];
        // Points into the workbook's own list of sheets, which therefore must not be resized while
        // the view exists.
        state.sheet = &m_workbook->sheets[index];
        state.vertical = std::make_unique<SheetScrollController>();
        state.horizontal = std::make_unique<SheetScrollController>();
        state.status = std::make_unique<SheetStatusText>(m_workbook, int(index));
        // Passed on for every sheet, shown or not; the receivers then read the status of the
        // active one.
        connect(state.status.get(), &SheetStatusText::changed, this, [this] {
            if (!m_disposed)
                emit changed();
        });
    }
}

SheetView::~SheetView()
{
    // The screen refers to this view; it goes first.
    delete m_screen.data();
}

QWidget *SheetView::buildBody(QWidget *parent, ViewerHost &host)
{
    // A workbook without sheets gets a message with an action to open it elsewhere, and no screen.
    // The action keeps a plain pointer to the host, so the host must outlive the message.
    if (m_states.empty()) {
        ViewerHost *shell = &host;
        return new ViewerMessage(
            kSheetViewNoSheets, std::nullopt, [shell] { shell->openInDefaultApp(); }, parent);
    }
    auto *screen = new SheetScreen(*this, parent);
    // Remembered so that the destructor can delete the screen and copy() can show its notices over
    // it.
    m_screen = screen;
    return screen;
}

QList<ViewerSidebarTab> SheetView::sidebarTabs() const
{
    if (m_states.size() < 2)
        return {};
    // The method is const, but choosing an entry changes the active sheet, so the callbacks need a
    // non-const view.
    const QPointer<SheetView> view(const_cast<SheetView *>(this));
    return {ViewerSidebarTab{QStringLiteral("Sheets"), [view](QWidget *parent) -> QWidget * {
                                 auto *list = new SheetList(parent);
                                 const auto refresh = [view, list] {
                                     if (!view)
                                         return;
                                     list->setInputs(view->sheetNames(), view->activeSheet(),
                                                     [view](int index) {
                                                         if (view)
                                                             view->selectSheet(index);
                                                     });
                                 };
                                 // The list is the context object: the connection ends with it,
                                 // which keeps the plain list pointer in the lambda valid.
                                 if (view)
                                     connect(view, &ViewerView::changed, list, refresh);
                                 // The signal reports later changes only, so the first fill is
                                 // done by hand.
                                 refresh();
                                 return list;
                             }}};
}

// Joins the workbook's own note with one about merges dropped from the active sheet, so the result
// can differ from sheet to sheet.
std::optional<QString> SheetView::partialNote() const
{
    QStringList notes;
    if (m_workbook->partialNote)
        notes << *m_workbook->partialNote;
    if (!m_states.empty()) {
        const SheetState &state = m_states[std::size_t(m_active)];
        // A const method can't store the index in the state, so it is built for this call if
        // merges() has not made it yet.
        const SheetMergesHandle merges =
            state.merges ? state.merges : std::make_shared<const SheetMerges>(state.sheet->merges);
        if (merges->dropped() > 0)
            notes << kSheetViewMergesDropped;
    }
    if (notes.isEmpty())
        return std::nullopt;
    return notes.join(QStringLiteral("; "));
}

// Merges don't depend on the zoom, so one index per sheet serves every layout made for it.
SheetMergesHandle SheetView::merges(SheetState &state)
{
    if (!state.merges)
        state.merges = std::make_shared<const SheetMerges>(state.sheet->merges);
    return state.merges;
}

// A zoom change replaces no layout at once; each sheet gets its new one when it is next asked for.
// Callers hold a shared pointer, so a layout they already use survives the replacement.
std::shared_ptr<const SheetLayout> SheetView::layout()
{
    SheetState &state = activeState();
    if (!state.layout || state.layout->zoom() != m_zoom)
        state.layout = std::make_shared<const SheetLayout>(*state.sheet, merges(state), m_zoom);
    return state.layout;
}

// A sheet without a selection starts at its first cell. The workbook must have a sheet here, which
// is why the methods that may run without one test m_states first.
SheetSelection SheetView::selection()
{
    SheetState &state = activeState();
    if (!state.selection)
        state.selection = SheetSelection::cell(0, 0, *merges(state));
    return *state.selection;
}

SheetPaintSelection SheetView::paintSelection()
{
    const SheetSelection current = selection();
    const SheetMerges &index = *merges(activeState());
    // If the anchor lies in a merge, the whole merged range is painted as the active cell;
    // otherwise the range is the anchor alone.
    const CellRange active = index.at(current.anchorRow, current.anchorColumn)
                                 .value_or(CellRange{current.anchorRow, current.anchorColumn,
                                                     current.anchorRow, current.anchorColumn});
    return {current.range, active};
}

std::optional<Cell> SheetView::activeCellValue()
{
    if (m_states.empty())
        return std::nullopt;
    // The anchor decides, not the focus, so the formula bar keeps its address and text while a
    // selection is being extended.
    const SheetSelection current = selection();
    return activeState().sheet->cells.cell(current.anchorRow, current.anchorColumn);
}

QString SheetView::address()
{
    if (m_states.empty())
        return {};
    const SheetSelection current = selection();
    return sheetCellAddress(current.anchorRow, current.anchorColumn);
}

QString SheetView::status()
{
    if (m_states.empty())
        return {};
    SheetState &state = activeState();
    return state.status->text(selection(), *merges(state));
}

// One cell reads as its address and, if it shows anything, a comma and the displayed text. A
// larger selection reads as its two corner addresses followed by "selected" and the status text,
// if there is any.
QString SheetView::semanticsLabel()
{
    if (m_states.empty())
        return {};
    const SheetSelection current = selection();
    if (current.isSingleCell(*merges(activeState()))) {
        const std::optional<Cell> cell = activeCellValue();
        QString label = address();
        if (cell && !cell->display.isEmpty())
            label += QStringLiteral(", ") + cell->display;
        return label;
    }
    QString label = sheetCellAddress(current.range.firstRow, current.range.firstColumn) +
                    QStringLiteral(" to ") +
                    sheetCellAddress(current.range.lastRow, current.range.lastColumn) +
                    QStringLiteral(" selected");
    const QString text = status();
    if (!text.isEmpty())
        label += QStringLiteral(", ") + text;
    return label;
}

QStringList SheetView::sheetNames() const
{
    QStringList names;
    for (const Sheet &sheet : m_workbook->sheets)
        names << sheet.name;
    return names;
}

void SheetView::selectSheet(int index)
{
    if (index == m_active || index < 0 || index >= sheetCount())
        return;
    m_active = index;
    // Makes a search still running for the previous sheet drop its result.
    ++m_searchGeneration;
    if (!m_query.trimmed().isEmpty()) {
        // The old matches are positions on the previous sheet. They are cleared before the search,
        // so that stepping through matches while a worker runs can't jump to them here.
        m_matches.clear();
        m_capped = false;
        const Sheet &sheet = *activeState().sheet;
        if (sheetUsedCells(sheet) > kSheetFindWorkerCells) {
            home_tasks::detach(searchOffThread(this, m_workbook, m_active,
                                               sheetMatchNeedle(m_query), m_searchGeneration,
                                               false),
                               "searching a sheet");
        } else {
            SheetMatches found = findSheetMatches(sheet, sheetMatchNeedle(m_query));
            m_matches = std::move(found.matches);
            m_capped = found.capped;
        }
        // No match is current yet, so the new sheet keeps its own selection and scroll offset.
        // nextMatch() then starts at the first match and previousMatch() at the last.
        m_currentMatch = -1;
    }
    emit changed();
}

void SheetView::find(const QString &query)
{
    // Stored at once although the search waits for the debouncer, so a sheet change in between
    // already searches for the new query.
    m_query = query;
    m_debouncer.schedule(query, [this] { runSearch(); });
}

void SheetView::runSearch()
{
    if (m_disposed)
        return;
    // Raised for a blank query too; otherwise a search still running could bring back matches
    // after the field was cleared.
    const std::uint64_t generation = ++m_searchGeneration;
    if (m_query.trimmed().isEmpty() || m_states.empty()) {
        applyMatches({});
        return;
    }
    const Sheet &sheet = *activeState().sheet;
    // Large sheets go to a worker to keep the interface responsive. Until it reports, the matches
    // of the previous query stay in place.
    if (sheetUsedCells(sheet) > kSheetFindWorkerCells) {
        home_tasks::detach(searchOffThread(this, m_workbook, m_active, sheetMatchNeedle(m_query),
                                           generation, true),
                           "searching a sheet");
        return;
    }
    applyMatches(findSheetMatches(sheet, sheetMatchNeedle(m_query)));
}

// Everything is passed by value because the coroutine outlives the call that starts it. The view
// comes as a guarded pointer, since it may be destroyed during the wait.
QCoro::Task<> SheetView::searchOffThread(QPointer<SheetView> self, WorkbookHandle workbook,
                                         int sheet, QString needle, std::uint64_t generation,
                                         bool goToFirst)
{
    SheetMatches found = co_await QtConcurrent::run(sheetMatchesOffThread, workbook, sheet, needle);
    // Applied only while the query and the sheet are still the ones searched.
    if (!self || self->m_disposed || self->m_searchGeneration != generation ||
        self->m_active != sheet)
        co_return;
    // True for a new query, which jumps to its first match; false after a sheet change, which
    // leaves the selection alone.
    if (goToFirst) {
        self->applyMatches(std::move(found));
        co_return;
    }
    self->m_matches = std::move(found.matches);
    self->m_capped = found.capped;
    self->m_currentMatch = -1;
    emit self->changed();
}

void SheetView::applyMatches(SheetMatches found)
{
    m_matches = std::move(found.matches);
    m_capped = found.capped;
    m_currentMatch = m_matches.empty() ? -1 : 0;
    // Without matches this is the only signal. With matches, goToMatch() selects the first one and
    // signals again.
    emit changed();
    if (!m_matches.empty())
        goToMatch();
}

void SheetView::nextMatch()
{
    if (m_matches.empty())
        return;
    // With three matches, -1 goes to 0 and 2 wraps around to 0.
    m_currentMatch = int((m_currentMatch + 1) % std::int64_t(m_matches.size()));
    goToMatch();
}

void SheetView::previousMatch()
{
    if (m_matches.empty())
        return;
    // Both 0 and -1 go to the last match.
    m_currentMatch = m_currentMatch > 0 ? m_currentMatch - 1 : int(m_matches.size()) - 1;
    goToMatch();
}

void SheetView::goToMatch()
{
    if (m_currentMatch < 0 || std::size_t(m_currentMatch) >= m_matches.size())
        return;
    const SheetMatch match = m_matches[std::size_t(m_currentMatch)];
    select(SheetSelection::cell(match.row, match.column, *merges(activeState())), true);
}

void SheetView::setZoom(double zoom)
{
    const double clamped = std::clamp(zoom, kMinZoom, kMaxZoom);
    // Differences below 0.001 are ignored, which saves new layouts for a change nobody would see.
    // It also means a zoom can't be set without a sheet.
    if (std::abs(clamped - m_zoom) < 0.001 || m_states.empty())
        return;
    // Going from 1.0 to 1.25 turns a scroll offset of 200 into 250, so the same cells stay at the
    // top left.
    const double ratio = clamped / m_zoom;
    m_zoom = clamped;
    for (int index = 0; index < sheetCount(); ++index) {
        if (index == m_active)
            continue;
        state(index).vertical->scaleRemembered(ratio);
        state(index).horizontal->scaleRemembered(ratio);
    }
    SheetState &shown = activeState();
    const QPointF target(shown.horizontal->current() * ratio, shown.vertical->current() * ratio);
    const int zoomed = m_active;
    // Runs once control is back in the event loop, after the grid has been told of the new zoom by
    // changed() below. Set right away, the offset would be clamped to the extents of the old zoom.
    // The index is kept because another sheet may be active by then.
    QTimer::singleShot(0, this, [this, target, zoomed] {
        if (m_disposed)
            return;
        state(zoomed).horizontal->setCurrent(target.x());
        state(zoomed).vertical->setCurrent(target.y());
    });
    emit changed();
}

void SheetView::fitWidth()
{
    if (!m_viewportSize || m_states.empty())
        return;
    const std::shared_ptr<const SheetLayout> active = layout();
    const Sheet &sheet = *activeState().sheet;
    // A merge can reach beyond the last used column, so the wider of the two counts.
    const std::int64_t used = std::max(sheet.lastColumn, active->merges().greatestLastColumn()) + 1;
    const std::int64_t n = std::max<std::int64_t>(std::min(active->columnCount(), used), 1);
    // Dividing by the current zoom gives the width at zoom 1. At zoom 2, a header of 80 and
    // columns of 1520 make 1600 / 2 = 800, so a viewport 1000 wide asks for 1.25, which setZoom()
    // still clamps.
    const double width = (active->rowHeaderWidth() + active->columns().offset(n)) / active->zoom();
    if (width > 0)
        setZoom(m_viewportSize->width() / width);
}

// The mode is not stored but read from the palette's address, so m_palette must point at one of
// the shared palettes and not at a copy.
PaperMode SheetView::paperMode() const
{
    return m_palette == &PaperPalette::dark() ? PaperMode::dark : PaperMode::paper;
}

void SheetView::setPaperMode(PaperMode mode)
{
    const PaperPalette *palette =
        mode == PaperMode::dark ? &PaperPalette::dark() : &PaperPalette::paper();
    if (palette == m_palette || m_disposed)
        return;
    m_palette = palette;
    emit changed();
}

// Ends delayed work while the object itself lives on: the pending search is cancelled, and the
// raised generation together with the flag makes a running one drop its result.
void SheetView::dispose()
{
    m_disposed = true;
    m_debouncer.cancel();
    m_painter.dispose();
    ++m_searchGeneration;
}

// The cell, row, column, match and move methods all end here. The selection and the scroll offset
// are both set before changed() goes out, so listeners see them together. Only goToMatch() and
// move() ask to reveal the focus.
void SheetView::select(const SheetSelection &selection, bool revealFocus)
{
    activeState().selection = selection;
    if (revealFocus)
        reveal(selection.focusRow, selection.focusColumn);
    emit changed();
}

void SheetView::reveal(std::int64_t row, std::int64_t column)
{
    // The target depends on the size of the viewport, so nothing is scrolled until that is known.
    if (!m_viewportSize)
        return;
    SheetState &state = activeState();
    const QPointF scroll(state.horizontal->current(), state.vertical->current());
    const QPointF target = layout()->reveal(row, column, scroll, *m_viewportSize);
    state.horizontal->setCurrent(target.x());
    state.vertical->setCurrent(target.y());
}

void SheetView::selectCell(std::int64_t row, std::int64_t column)
{
    select(SheetSelection::cell(row, column, *merges(activeState())), false);
}

void SheetView::extendTo(std::int64_t row, std::int64_t column)
{
    select(selection().extendTo(row, column, *merges(activeState())), false);
}

// Spans every column of the layout, including those beyond the used cells; selectUsedRange() stops
// at the last used ones.
void SheetView::selectRows(std::int64_t fromRow, std::int64_t toRow)
{
    select(SheetSelection::span(fromRow, 0, toRow, layout()->columnCount() - 1,
                                *merges(activeState())),
           false);
}

void SheetView::selectColumns(std::int64_t fromColumn, std::int64_t toColumn)
{
    select(SheetSelection::span(0, fromColumn, layout()->rowCount() - 1, toColumn,
                                *merges(activeState())),
           false);
}

void SheetView::selectAllCells()
{
    const std::shared_ptr<const SheetLayout> active = layout();
    select(SheetSelection::span(0, 0, active->rowCount() - 1, active->columnCount() - 1,
                                *merges(activeState())),
           false);
}

// On a sheet with negative last indexes this selects from the first cell to the first cell.
void SheetView::selectUsedRange()
{
    const Sheet &sheet = *activeState().sheet;
    select(SheetSelection::span(0, 0, std::max<std::int64_t>(sheet.lastRow, 0),
                                std::max<std::int64_t>(sheet.lastColumn, 0),
                                *merges(activeState())),
           false);
}

void SheetView::move(int rowStep, int columnStep, bool extend)
{
    const std::shared_ptr<const SheetLayout> active = layout();
    const SheetSelection current = selection();
    select(extend ? current.extended(rowStep, columnStep, *active)
                  : current.moved(rowStep, columnStep, *active),
           true);
}

void SheetView::copy(bool formulas)
{
    if (m_states.empty())
        return;
    // The range is taken now, so selecting something else while the copy runs doesn't change what
    // is copied.
    SheetCopyRequest request;
    request.workbook = m_workbook;
    request.sheetIndex = m_active;
    request.selection = selection().range;
    request.formulas = formulas;
    request.clipboard = m_clipboard;
    request.messages = m_messages;
    // A message area set on the view takes precedence; the notices over the screen are the
    // fallback, and without a screen the request carries none.
    if (!request.messages && m_screen)
        request.messages = std::make_shared<SheetScreenMessages>(m_screen);
    request.owner = this;
    home_tasks::detach(copySheetSelection(std::move(request)), "copying sheet cells");
}

} // namespace orvo
