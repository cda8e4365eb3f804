// The chat timeline over a conversation of 10,000 messages of mixed kinds (Markdown text, links,
// bullets, attachments, system lines, group copies and replies):
//   - opening it: the first paint of the last 50 messages;
//   - growing the window to 2,000 rows by 39 older loads, each with its top row kept in place;
//   - scrolling through those 2,000 rows frame by frame, each frame laid out and painted;
//   - changing one message: how many rows are measured again.
// Each reports the UI-thread CPU time and the longest stall of the event loop, and the rows that
// exist as widgets and as kept layouts (memory follows the rows in view, not the window). Rows
// around the view are measured between frames in slices; a frame's figure counts that work too.
// Baseline of the same run: laying out the same 50 texts with a plain QTextDocument at the same
// width, the least a first paint of them costs. Goals: open <= 30 ms; a scroll frame <= 8 ms.

#include "core/clock.h"
#include "qt_benchmark_main.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/chat/timeline/timeline_row_widget.h"
#include "ui/design/theme.h"

#include "large_account.h"

#include <QCoro/QCoroTask>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace {

using namespace orvo;
using namespace orvo::bench;

constexpr int kMessages = 10'000;
constexpr int kGrownRows = 2'000;
constexpr int kFramePixels = 40;

QString timelineBenchText(int i)
{
    switch (i % 6) {
    case 0:
        return QStringLiteral("Here is the **plan** for step %1:\n- book the venue\n- send the "
                              "invitations by Friday\n- confirm the catering with "
                              "[the caterer](https://example.com/catering/%1)")
            .arg(i);
    case 1:
        return QStringLiteral("Thanks, that works for me.");
    case 2:
        return QStringLiteral("# Summary\nThe report at https://example.com/r/%1 covers the "
                              "quarter: revenue grew by 12 percent, costs stayed flat and the "
                              "team shipped three releases. The **next review** is on Monday.")
            .arg(i);
    case 3:
        return QStringLiteral("Could you check the numbers in the attached sheet?");
    case 4:
        return QStringLiteral("Done. I also fixed two typos and updated the totals.");
    default:
        return QStringLiteral("Short note %1").arg(i);
    }
}

ConversationPtr timelineBenchConversation()
{
    Conversation conversation;
    conversation.id = QStringLiteral("bench");
    conversation.botIds = {QStringLiteral("ada"), QStringLiteral("bo")};
    const Instant start = Instant::fromMillis(1'700'000'000'000LL, true);
    for (int i = 0; i < kMessages; ++i) {
        ChatMessage message;
        message.id = QStringLiteral("m%1").arg(i);
        message.createdAt = start.addMicros(std::int64_t(i) * 90'000'000);
        message.content = timelineBenchText(i);
        message.botId = i % 4 == 1 ? QStringLiteral("bo") : QStringLiteral("ada");
        message.role = i % 2 ? MessageRole::user : MessageRole::assistant;
        message.receipt =
            message.role == MessageRole::user ? MessageReceipt::read : MessageReceipt::none;
        if (i % 50 == 7) {
            message.systemLine = true;
            message.role = MessageRole::system;
            message.content = QStringLiteral("Ada joined the chat");
        }
        if (i % 9 == 3)
            message.attachments = {ChatAttachmentRef{QStringLiteral("a%1").arg(i),
                                                     QStringLiteral("numbers-%1.xlsx").arg(i),
                                                     48'213, QString(), std::nullopt}};
        if (i % 13 == 5 && i > 0)
            message.replyTo = ChatReplyRef{QStringLiteral("m%1").arg(i - 1), QStringLiteral("Ada"),
                                           timelineBenchText(i - 1).left(120)};
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
        // Every 25th user message went to both bots: a second copy 2 s later.
        if (message.role == MessageRole::user && i % 25 == 3) {
            ChatMessage copy = message;
            copy.id += QStringLiteral("-copy");
            copy.botId = QStringLiteral("bo");
            copy.createdAt = copy.createdAt.addMicros(2'000'000);
            conversation.messages.append(std::make_shared<const ChatMessage>(copy));
        }
    }
    return std::make_shared<const Conversation>(conversation);
}

BotPtr timelineNamedBot(const QString &id, const QString &name)
{
    Bot bot;
    bot.id = id;
    bot.name = name;
    return std::make_shared<const Bot>(bot);
}

ChatPanelInputs timelineBenchInputs(const ConversationPtr &conversation)
{
    ChatPanelInputs inputs;
    inputs.conversation = conversation;
    inputs.bots = {timelineNamedBot(QStringLiteral("ada"), QStringLiteral("Ada")),
                   timelineNamedBot(QStringLiteral("bo"), QStringLiteral("Bo"))};
    inputs.recipient = inputs.bots.first();
    inputs.sessionToken = std::make_shared<const int>(1);
    inputs.agentRunsAvailable = true;
    return inputs;
}

struct TimelineBenchWindow {
    QWidget window;
    ChatTimeline *timeline = nullptr;

    TimelineBenchWindow()
    {
        // The app's theme: its fonts, palette and the thin scroll bar users see.
        static const bool themed = [] {
            design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
            return true;
        }();
        Q_UNUSED(themed);
        window.resize(1000, 760);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        timeline = new ChatTimeline(&window);
        column->addWidget(timeline);
        window.show();
        QCoreApplication::processEvents();
    }

    // The idle time an app has between showing its chat panel and the user opening a
    // conversation, in which the rows' fonts and icons are readied.
    void idle()
    {
        for (int i = 0; i < 40; ++i)
            QCoreApplication::processEvents();
    }

    // The whole list painted again, as when nothing on screen can be moved (the find bar over it).
    void paintNow() { timeline->viewport()->repaint(); }
    // What the event loop paints for a frame: the regions marked dirty since the last one.
    void paintFrame()
    {
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(&window, &request);
    }
};

// The first timeline of the process, opened at once: nothing readied before.
void BM_OpenFirstConversationOfTheProcess(benchmark::State &state)
{
    const ConversationPtr conversation = timelineBenchConversation();
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<TimelineBenchWindow>();
        state.ResumeTiming();
        StallMeter stalls;
        const double before = threadCpuMs();
        view->timeline->setInputs(timelineBenchInputs(conversation));
        view->paintNow();
        state.counters["ui_cpu_ms"] = threadCpuMs() - before;
        state.counters["longest_stall_ms"] = stalls.longestMs();
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}

void BM_OpenConversation(benchmark::State &state)
{
    const ConversationPtr conversation = timelineBenchConversation();
    double uiCpu = 0;
    double worst = 0;
    double first = -1;
    double longestStall = 0;
    double settling = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<TimelineBenchWindow>();
        view->idle();
        state.ResumeTiming();
        StallMeter stalls;
        const double before = threadCpuMs();
        view->timeline->setInputs(timelineBenchInputs(conversation));
        view->paintNow();
        const double spent = threadCpuMs() - before;
        // After the first paint the rows around the view are measured and built in slices.
        const double settleBefore = threadCpuMs();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        settling += threadCpuMs() - settleBefore;
        longestStall = std::max(longestStall, stalls.longestMs());
        uiCpu += spent;
        worst = std::max(worst, spent);
        if (first < 0)
            first = spent;
        state.counters["built_rows"] = double(view->timeline->builtRows().size());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
    state.counters["ui_cpu_ms"] = uiCpu / double(state.iterations());
    state.counters["first_open_ms"] = first;
    state.counters["worst_ui_cpu_ms"] = worst;
    state.counters["settle_ui_cpu_ms"] = settling / double(state.iterations());
    state.counters["longest_stall_ms"] = longestStall;
}

// Baseline: the same 50 texts laid out by plain QTextDocuments at the bubble's text width.
void BM_PlainDocumentLayoutOf50(benchmark::State &state)
{
    const ConversationPtr conversation = timelineBenchConversation();
    const QList<ChatMessagePtr> last =
        conversation->messages.toList().mid(conversation->messages.size() - 50);
    double uiCpu = 0;
    for (auto _ : state) {
        const double before = threadCpuMs();
        double height = 0;
        for (const ChatMessagePtr &message : last) {
            QTextDocument document;
            document.setMarkdown(message->content);
            document.setTextWidth(586);
            height += document.size().height();
        }
        benchmark::DoNotOptimize(height);
        uiCpu += threadCpuMs() - before;
    }
    state.counters["ui_cpu_ms"] = uiCpu / double(state.iterations());
}

void BM_GrowWindowTo2000Rows(benchmark::State &state)
{
    const ConversationPtr conversation = timelineBenchConversation();
    for (auto _ : state) {
        TimelineBenchWindow view;
        view.timeline->setInputs(timelineBenchInputs(conversation));
        double uiCpu = 0;
        double worstLoad = 0;
        double longestStall = 0;
        int loads = 0;
        while (view.timeline->visibleCount() < kGrownRows) {
            view.timeline->scrollBar()->setValue(0);
            StallMeter stalls;
            const double before = threadCpuMs();
            QCoro::waitFor(view.timeline->loadOlder());
            view.paintNow();
            const double spent = threadCpuMs() - before;
            uiCpu += spent;
            worstLoad = std::max(worstLoad, spent);
            longestStall = std::max(longestStall, stalls.longestMs());
            ++loads;
        }
        state.counters["loads"] = loads;
        state.counters["ui_cpu_ms_per_load"] = uiCpu / loads;
        state.counters["worst_load_ms"] = worstLoad;
        state.counters["longest_stall_ms"] = longestStall;
        state.counters["entries"] = double(view.timeline->entries().size());
        state.counters["built_rows"] = double(view.timeline->builtRows().size());
        state.counters["kept_layouts"] = double(view.timeline->cachedLayoutCount());
    }
}

// Argument 0: each frame paints what the event loop would (the strip scrolled in); 1: each frame
// paints the whole list.
void BM_ScrollThrough2000Rows(benchmark::State &state)
{
    const bool wholeList = state.range(0) == 1;
    const ConversationPtr conversation = timelineBenchConversation();
    TimelineBenchWindow view;
    view.timeline->setInputs(timelineBenchInputs(conversation));
    while (view.timeline->visibleCount() < kGrownRows) {
        view.timeline->scrollBar()->setValue(0);
        QCoro::waitFor(view.timeline->loadOlder());
    }
    for (auto _ : state) {
        QScrollBar *bar = view.timeline->scrollBar();
        // The jump to the end is no scroll frame: it is painted and settled first.
        bar->setValue(bar->maximum());
        view.paintNow();
        view.idle();
        double uiCpu = 0;
        double worstFrame = 0;
        double worstPaint = 0;
        double longestStall = 0;
        int frames = 0;
        int mostBuilt = 0;
        std::vector<double> frameTimes;
        StallMeter stalls;
        while (bar->value() > 0) {
            const double before = threadCpuMs();
            bar->setValue(std::max(0, bar->value() - kFramePixels));
            if (wholeList)
                view.paintNow();
            else
                view.paintFrame();
            const double painted = threadCpuMs() - before;
            // What runs between two frames (the measuring slices) belongs to the frame as well.
            QCoreApplication::processEvents();
            const double spent = threadCpuMs() - before;
            uiCpu += spent;
            worstFrame = std::max(worstFrame, spent);
            frameTimes.push_back(spent);
            worstPaint = std::max(worstPaint, painted);
            mostBuilt = std::max(mostBuilt, int(view.timeline->builtRows().size()));
            ++frames;
        }
        longestStall = stalls.longestMs();
        state.counters["frames"] = frames;
        state.counters["ui_cpu_ms_per_frame"] = uiCpu / frames;
        state.counters["worst_frame_ms"] = worstFrame;
        state.counters["worst_scroll_and_paint_ms"] = worstPaint;
        // A loaded machine takes the CPU away now and then; the percentiles show the frames as
        // they usually are.
        std::sort(frameTimes.begin(), frameTimes.end());
        const auto percentile = [&frameTimes](double p) {
            return frameTimes[std::min(frameTimes.size() - 1,
                                       std::size_t(p * double(frameTimes.size())))];
        };
        state.counters["p99_frame_ms"] = percentile(0.99);
        state.counters["p999_frame_ms"] = percentile(0.999);
        state.counters["frames_over_8ms"] = double(
            std::count_if(frameTimes.begin(), frameTimes.end(), [](double t) { return t > 8; }));
        state.counters["longest_stall_ms"] = longestStall;
        state.counters["most_built_rows"] = mostBuilt;
        state.counters["kept_layouts"] = double(view.timeline->cachedLayoutCount());
    }
}

void BM_OneChangedMessage(benchmark::State &state)
{
    const ConversationPtr conversation = timelineBenchConversation();
    TimelineBenchWindow view;
    ChatPanelInputs inputs = timelineBenchInputs(conversation);
    view.timeline->setInputs(inputs);
    int changes = 0;
    int measured = 0;
    double uiCpu = 0;
    for (auto _ : state) {
        Conversation next = *inputs.conversation;
        ChatMessage last = *next.messages.last();
        last.receipt = changes % 2 ? MessageReceipt::read : MessageReceipt::queued;
        next.messages.replace(next.messages.size() - 1, std::make_shared<const ChatMessage>(last));
        inputs.conversation = std::make_shared<const Conversation>(next);
        const int before = view.timeline->measureCount();
        const double cpu = threadCpuMs();
        view.timeline->setInputs(inputs);
        view.paintNow();
        uiCpu += threadCpuMs() - cpu;
        measured += view.timeline->measureCount() - before;
        ++changes;
    }
    state.counters["rows_measured_per_change"] = double(measured) / changes;
    state.counters["ui_cpu_ms"] = uiCpu / changes;
}

BENCHMARK(BM_OpenFirstConversationOfTheProcess)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_PlainDocumentLayoutOf50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_OpenConversation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_GrowWindowTo2000Rows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScrollThrough2000Rows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK(BM_OneChangedMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
