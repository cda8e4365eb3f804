// The heaviest moments of a tour through the whole client, signed in to the demo account as it
// ships through the window: the largest document the demo lets the viewer open (Nova's 10 MiB
// "Media/Scans at the limit.pdf"; the 12 MiB "Full scans.pdf" beside it is refused by its size),
// the calendar section's week with the demo's calendar, and Nova's live desktop up to its first
// frame. Each moment is measured from the click that starts it until what it shows is there
// (plus a quarter second for the paints that follow), and reported with the UI thread's longest
// event-loop stall and p99 gap beside the same home left idle for as long, right after it.
// Goals: longest stall <= 16 ms, p99 <= 4 ms.
//
// The demo control plane (with Nova's computer) runs as its own process on the bench's cores, as
// scripts/run starts it beside the client: what it does to answer is not the client's UI-thread
// work. It runs below the client's priority, as the server and the computer that it stands for
// (whose encoder alone took over half a core for the stream) would not take the client's CPU.
// ORVO_UI_STALLS_LIST_MS prints each longer gap with its step.

#include "ui/desktop/desktop_viewer_dialog.h"
#include "ui/files/file_browser.h"
#include "ui/home/home_state.h"
#include "ui/widgets/account_calendar_page.h"
#include "ui/widgets/calendar/calendar_pager.h"
#include "ui/widgets/calendar/calendar_time_grid.h"
#include "ui/widgets/viewer/document_viewer_dialog.h"
#include "ui/widgets/viewer/pdf/pdf_view.h"
#include "ui/widgets/viewer/viewer_shell.h"

#include "webrtc_screen.h"

#include "app/demo_service_process.h"

#include "demo_app_bench.h"
#include "event_loop.h"
#include "qt_benchmark_main.h"
#include "ui_gap_meter.h"
#include "ui_stalls_report.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QString>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace orvo::bench {
namespace {

constexpr int kTourTimeoutMs = 60'000;
// The paints and late answers after what a moment waits for.
constexpr int kTourTailMs = 250;
const QString kTourPassword = QStringLiteral("tour-stalls-bench");
const QString kTourBot = QStringLiteral("nova");
const QString kLargestFolder = QStringLiteral("Media");
const QString kLargestDocument = QStringLiteral("Media/Scans at the limit.pdf");

// The shown window of its own keyed `key`, as the moments wait for it on every tick of the loop:
// the modal one at hand first, and only every few ticks a walk over every widget of the home,
// which at each tick cost the UI thread more than the moment's own small turns.
class ShownWindow {
public:
    explicit ShownWindow(QString key) : m_key(std::move(key)) {}
    QWidget *get()
    {
        if (m_found && m_found->isVisible())
            return m_found;
        m_found = nullptr;
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->objectName() == m_key && modal->isVisible())
            return m_found = modal;
        if (m_sinceWalk.isValid() && m_sinceWalk.elapsed() < kWalkEveryMs)
            return nullptr;
        m_sinceWalk.start();
        return m_found = test::shownTopLevel(m_key);
    }

private:
    static constexpr int kWalkEveryMs = 16;
    QString m_key;
    QPointer<QWidget> m_found;
    QElapsedTimer m_sinceWalk;
};

// The demo scaffolding reports through GoogleTest's assertions; here a failed one ends the run.
void clickShown(test::DemoAppHost &host, const QString &key)
{
    host.click(key, kTourTimeoutMs);
    throwOnTestFailure(qPrintable(key + QStringLiteral(" is not shown")));
}

FileBrowser *novasFiles(test::DemoAppHost &host)
{
    return qobject_cast<FileBrowser *>(host.visible(QStringLiteral("bot-files-nova")));
}

// Runs `start`, then the event loop until `shown` holds, and reports the stretch as `moment`.
void measureMoment(benchmark::State &state, const std::string &moment, const char *step,
                   const std::function<void()> &start, const std::function<bool()> &shown)
{
    QElapsedTimer elapsed;
    elapsed.start();
    UiGapMeter busy;
    busy.start();
    busy.enter(step);
    start();
    if (!pumpUntil(shown, kTourTimeoutMs))
        throw std::runtime_error(moment + ": not shown in time");
    busy.enter("the paints after it");
    pumpFor(kTourTailMs);
    reportBesideIdle(state, busy, elapsed.elapsed(), moment);
}

PdfView *shownPdf(ShownWindow &viewer, DocumentViewerDialog **dialog)
{
    *dialog = qobject_cast<DocumentViewerDialog *>(viewer.get());
    ViewerShell *shell = *dialog ? (*dialog)->shell() : nullptr;
    if (!shell || shell->filename() != kLargestDocument.section(QLatin1Char('/'), -1))
        return nullptr;
    return qobject_cast<PdfView *>(shell->view());
}

void largestDocument(benchmark::State &state, test::DemoAppHost &host)
{
    clickShown(host, QStringLiteral("workspace-tab-files"));
    FileBrowser *browser = nullptr;
    pumpUntilOrThrow(
        [&] {
            browser = novasFiles(host);
            return browser && browser->state().listing() && !browser->state().isLoading();
        },
        "Nova's files did not list", kTourTimeoutMs);
    clickShown(host, QStringLiteral("file-row-workspace-") + kLargestFolder);
    pumpUntilOrThrow(
        [&] { return browser->state().path() == kLargestFolder && !browser->state().isLoading(); },
        "the folder of the largest document did not open", kTourTimeoutMs);
    test::demoAppSettle(300, 5000);
    DocumentViewerDialog *dialog = nullptr;
    ShownWindow viewer(QStringLiteral("document-viewer"));
    measureMoment(
        state, "document_", "opening the largest document",
        [&] { clickShown(host, QStringLiteral("file-row-workspace-") + kLargestDocument); },
        [&] {
            const PdfView *pdf = shownPdf(viewer, &dialog);
            return pdf && pdf->ready();
        });
    state.counters["document_pages"] = shownPdf(viewer, &dialog)->pageCount().value_or(0);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog->shell(), &escape);
    pumpUntilOrThrow([] { return !test::shownTopLevel(QStringLiteral("document-viewer")); },
                     "the viewer did not close", kTourTimeoutMs);
}

CalendarTimeGrid *shownWeek(test::DemoAppHost &host)
{
    auto *page = host.window.findChild<AccountCalendarPage *>();
    if (!page || !page->isVisible() || page->displayed().isEmpty())
        return nullptr;
    auto *pager = qobject_cast<CalendarPager *>(page->body());
    auto *grid =
        pager ? qobject_cast<CalendarTimeGrid *>(pager->pageWidget(pager->currentPage())) : nullptr;
    return grid && grid->isVisible() ? grid : nullptr;
}

void weekView(benchmark::State &state, test::DemoAppHost &host)
{
    // As before the other moments: the viewer closed just before has gone (its teardown waits for
    // the PDF engine's thread), not in the click's turn.
    test::demoAppSettle(300, 5000);
    measureMoment(
        state, "week_", "showing the week",
        [&] { clickShown(host, QStringLiteral("rail-section-calendar")); },
        [&] { return shownWeek(host) != nullptr; });
    state.counters["week_events"] =
        host.window.findChild<AccountCalendarPage *>()->displayed().size();
}

void desktopFirstFrame(benchmark::State &state, test::DemoAppHost &host)
{
    OrvoHomeState &home = *host.home()->state();
    clickShown(host, QStringLiteral("rail-section-bots"));
    host.clickBotRow(kTourBot, kTourTimeoutMs);
    throwOnTestFailure("Nova has no row");
    pumpUntilOrThrow(
        [&] {
            return home.selection.selectedBotId == kTourBot &&
                   home.computers.computers.value(kTourBot).desktopAvailable();
        },
        "Nova's desktop is not available", kTourTimeoutMs);
    test::demoAppSettle(300, 5000);
    DesktopViewerDialog *dialog = nullptr;
    ShownWindow viewer(QStringLiteral("desktop-viewer"));
    measureMoment(
        state, "desktop_", "opening the desktop",
        [&] { clickShown(host, QStringLiteral("workspace-action-computer")); },
        [&] {
            dialog = qobject_cast<DesktopViewerDialog *>(viewer.get());
            return dialog && dialog->state().frameReady();
        });
    auto *done = dialog->findChild<QAbstractButton *>(QStringLiteral("desktop-viewer-done"));
    if (!done)
        throw std::runtime_error("the desktop dialog has no Done button");
    QTest::mouseClick(done, Qt::LeftButton);
    pumpUntilOrThrow([&] { return !home.computers.computerActions.contains(kTourBot); },
                     "the desktop's mark was not released", kTourTimeoutMs);
}

void BM_UiStallsTourMoments(benchmark::State &state)
{
    ensureWebRtcScreenStack();
    test::DemoServiceProcess service(kTourPassword, test::DemoServicePriority::belowClient);
    std::unique_ptr<test::DemoAppHost> host =
        signedInDemoHost(service.credentials, kTourBot, kTourTimeoutMs);
    OrvoHomeState &home = *host->home()->state();
    pumpUntilOrThrow(
        [&] {
            return home.selection.selectedBotId == kTourBot &&
                   home.runs.chatStateLoadedBots.contains(kTourBot) &&
                   home.session.agentRunsAvailable;
        },
        "Nova's chat did not load", kTourTimeoutMs);
    test::demoAppSettle(500, 20000);
    for (auto _ : state) {
        largestDocument(state, *host);
        weekView(state, *host);
        desktopFirstFrame(state, *host);
    }
    host.reset();
    test::demoAppSettle();
}
BENCHMARK(BM_UiStallsTourMoments)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace orvo::bench

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
