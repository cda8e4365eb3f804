// The floating chat box over a conversation of 20,000 messages, and a chat timeline that hosts
// 200 polling research cards and 200 owner alerts.
//   - BM_OpenBoxBesideTimeline: the box's open to first paint, beside the chat timeline's own
//     open of the same conversation in the same run (goal: box <= 1.2x timeline);
//   - BM_GrowBoxToAllAndScroll: "Load older messages" until all 20,000 are in the window, then
//     scrolling through them a page per frame; longest event-loop gap and p99 (goal: <= 16 ms and
//     <= 4 ms), beside the gaps of the same loop left idle for as many frames;
//   - BM_ScrollTimelineWithCards: scrolling a timeline whose every fifth row is a research card
//     (polled every 5 s of a manual clock that moves 1 s a frame) or an owner alert, beside the
//     same timeline with plain bubbles in their place (goal: <= 16 ms and p99 <= 4 ms).

#include "core/clock.h"
#include "qt_benchmark_main.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/chat/floating_chat_binding.h"
#include "ui/chat/research_card_actions.h"
#include "ui/chat/timeline/chat_timeline.h"
#include "ui/design/theme.h"
#include "ui/floating_chat/floating_chat_box.h"
#include "ui/floating_chat/floating_chat_list.h"

#include "large_account.h"
#include "ui_gap_meter.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace orvo;
using namespace orvo::bench;

constexpr int kBoxMessages = 20'000;
// In a run with cards, indexes ending in 4 become research cards and those ending in 9 alerts, so
// 2,000 messages give 200 of each; another count changes both.
constexpr int kCardMessages = 2'000;
constexpr int kScrollStep = 400;

// The static initialiser runs the lambda on the first call only. It dereferences qApp, so the
// first call has to come after the application object exists; Surface makes it from inside a
// running benchmark.
void themeOnce()
{
    static const bool themed = [] {
        design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
        return true;
    }();
    Q_UNUSED(themed);
}

// Each processEvents() call handles what is pending and returns without waiting, so work that one
// pass posts is picked up by a later one. Timers that are not yet due do not hold it up.
void settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

// Text depends on the index alone, so every run lays out the same rows, and the four lengths give
// short and wrapped bubbles. Index 60 takes case 0 and says week 8 (60 % 52). Even indexes are
// user messages in benchConversation, so cases 0 and 2 are the user's lines and 1 and 3 the
// assistant's.
QString floatingBenchText(int i)
{
    switch (i % 4) {
    case 0:
        return QStringLiteral("Could you look at the launch plan again and tighten week %1?")
            .arg(i % 52);
    case 1:
        return QStringLiteral("Done: the timeline fits on one page, the risks have owners and "
                              "the budget table adds up. I left two questions in the margin.");
    case 2:
        return QStringLiteral("Thanks!");
    default:
        return QStringLiteral("Step %1 is finished; the next one starts after the review.")
            .arg(i);
    }
}

// The id must stay equal to the botIds and botId values that benchConversation writes.
BotPtr benchBot()
{
    Bot bot;
    bot.id = QStringLiteral("nova");
    bot.name = QStringLiteral("Nova");
    return std::make_shared<const Bot>(bot);
}

// Every fifth message a research card or an owner alert when `cards`, a plain bubble otherwise.
ConversationPtr benchConversation(int count, bool cards)
{
    Conversation conversation;
    conversation.id = QStringLiteral("bench");
    conversation.botIds = {QStringLiteral("nova")};
    const Instant start = Instant::fromMillis(1'700'000'000'000LL, true);
    for (int i = 0; i < count; ++i) {
        ChatMessage message;
        message.id = QStringLiteral("m%1").arg(i);
        // Messages are ten minutes apart. The cast comes before the multiplication because 4 *
        // 600,000,000 already exceeds a 32-bit int.
        message.createdAt = start.addMicros(std::int64_t(i) * 600'000'000);
        message.botId = QStringLiteral("nova");
        message.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        message.content = floatingBenchText(i);
        message.receipt =
            message.role == MessageRole::user ? MessageReceipt::read : MessageReceipt::none;
        // The special rows replace the role and id set above but keep the position and time, so
        // both variants have the same number of rows in the same order.
        if (cards && i % 10 == 4) {
            message.role = MessageRole::system;
            // The row id and the job id in ResearchRef carry the same index: message 14 is
            // research:job-14 and refers to job-14.
            message.id = QStringLiteral("research:job-%1").arg(i);
            message.research = ResearchRef{QStringLiteral("job-%1").arg(i),
                                           QStringLiteral("Venues near Gothenburg, list %1").arg(i),
                                           QStringLiteral("standard"), 600, std::nullopt};
        } else if (cards && i % 10 == 9) {
            message.role = MessageRole::system;
            message.id = QStringLiteral("alert:a-%1").arg(i);
            OwnerAlert alert;
            alert.alertId = QStringLiteral("a-%1").arg(i);
            alert.kind = QStringLiteral("alert");
            alert.title = QStringLiteral("Sign-ups dropped");
            alert.message = QStringLiteral("Weekly sign-ups fell 31% against last week, mostly "
                                           "from the EU landing page.");
            alert.push = QStringLiteral("sent");
            alert.sms = QStringLiteral("sent");
            alert.phoneHint = QStringLiteral("•• 4821");
            message.alert = alert;
        }
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    }
    return std::make_shared<const Conversation>(conversation);
}

// An empty research pointer is enough for conversations without research cards. Each call makes a
// new session token, so two sets of inputs never share one.
ChatPanelInputs timelineInputs(const ConversationPtr &conversation,
                               std::shared_ptr<ResearchCardActions> research = {})
{
    ChatPanelInputs inputs;
    inputs.conversation = conversation;
    inputs.bots = {benchBot()};
    inputs.recipient = inputs.bots.first();
    inputs.sessionToken = std::make_shared<const int>(1);
    inputs.agentRunsAvailable = true;
    inputs.researchActions = std::move(research);
    inputs.onAlertSettings = [] {};
    return inputs;
}

std::shared_ptr<FloatingChatBinding> benchBinding(const ConversationPtr &conversation)
{
    auto binding = std::make_shared<FloatingChatBinding>();
    binding->bot = benchBot();
    binding->working = std::make_shared<bool>(false);
    // The captured pointer keeps the conversation alive as long as the binding, and each read
    // returns the same object without rebuilding it.
    binding->conversationReader = [conversation] { return conversation; };
    binding->chatActionsAvailable = [] { return true; };
    binding->hasOlderHistory = [] { return false; };
    return binding;
}

// A top-level window that is shown and settled before anything is put in it, so its own first show
// stays out of the timings. Widgets created with the window as parent are deleted with it, which
// is why the benchmarks never delete theirs.
struct Surface {
    QWidget window;
    Surface()
    {
        themeOnce();
        window.resize(1000, 760);
        window.show();
        settle();
    }
};

void BM_OpenBoxBesideTimeline(benchmark::State &state)
{
    const ConversationPtr conversation = benchConversation(kBoxMessages, false);
    double box = 0;
    double timeline = 0;
    double longest = 0;
    for (auto _ : state) {
        {
            // The scope destroys the timeline's window before the box's window is made, so only
            // one of them exists at a time.
            Surface surface;
            auto *column = new QVBoxLayout(&surface.window);
            column->setContentsMargins(0, 0, 0, 0);
            auto *view = new ChatTimeline(&surface.window);
            column->addWidget(view);
            // The empty timeline is laid out here, so the timed part holds only setInputs and the
            // first paint.
            settle();
            const double before = threadCpuMs();
            view->setInputs(timelineInputs(conversation));
            // repaint() paints before it returns; update() would leave the painting until after
            // the second clock reading.
            view->viewport()->repaint();
            timeline += threadCpuMs() - before;
        }
        {
            Surface surface;
            StallMeter stalls;
            // The box's construction is inside its timed part, while the timeline above was
            // constructed before its own began.
            const double before = threadCpuMs();
            auto *shown = new FloatingChatBox({benchBinding(conversation),
                                               FloatingChatSurface::file,
                                               ChatContextRef::file(QStringLiteral("plan.md")),
                                               {}},
                                              &surface.window);
            shown->show();
            surface.window.repaint();
            box += threadCpuMs() - before;
            // Work the box has deferred runs here: it is left out of box_open_ms but still counts
            // towards the longest stall.
            settle();
            longest = std::max(longest, stalls.longestMs());
        }
    }
    const double n = double(state.iterations());
    state.counters["box_open_ms"] = box / n;
    state.counters["timeline_open_ms"] = timeline / n;
    // Both totals cover the same iterations, so their ratio equals that of the averages: 30 ms
    // over 25 ms gives 1.2.
    state.counters["box_over_timeline"] = box / timeline;
    state.counters["box_longest_stall_ms"] = longest;
}

void BM_GrowBoxToAllAndScroll(benchmark::State &state)
{
    const ConversationPtr conversation = benchConversation(kBoxMessages, false);
    for (auto _ : state) {
        Surface surface;
        auto *shown = new FloatingChatBox({benchBinding(conversation), FloatingChatSurface::file,
                                           ChatContextRef::file(QStringLiteral("plan.md")), {}},
                                          &surface.window);
        shown->show();
        settle();
        UiGapMeter gaps;
        gaps.start();
        int frames = 0;
        const double before = threadCpuMs();
        gaps.enter("growing the window");
        // The loop ends only through loadOlder() widening the window, so each call has to add
        // messages until the full count is reached.
        while (shown->shownWindow() < kBoxMessages) {
            // waitFor runs an event loop until the task finishes, so events are also handled
            // during the load.
            QCoro::waitFor(shown->loadOlder());
            surface.window.repaint();
            QCoreApplication::processEvents();
            ++frames;
        }
        const double growCpu = threadCpuMs() - before;
        gaps.enter("scrolling");
        QScrollBar *bar = shown->list()->verticalScrollBar();
        // The jump to the end comes before scrollBefore is read, so it is not in the scroll CPU
        // time, but the gap meter is already running and sees it.
        bar->setValue(bar->maximum());
        const double scrollBefore = threadCpuMs();
        int scrollFrames = 0;
        while (bar->value() > 0) {
            // Clamping at 0 makes the last step land exactly on the end condition: from 1,000 the
            // bar goes to 600, 200 and 0, three frames.
            bar->setValue(std::max(0, bar->value() - kScrollStep));
            shown->list()->viewport()->repaint();
            QCoreApplication::processEvents();
            ++scrollFrames;
        }
        const double scrollCpu = threadCpuMs() - scrollBefore;
        gaps.stop();

        // Baseline: the same loop turning as many times with nothing to do.
        UiGapMeter idle;
        idle.start();
        for (int i = 0; i < frames + scrollFrames; ++i)
            QCoreApplication::processEvents();
        idle.stop();

        state.counters["grow_steps"] = frames;
        state.counters["grow_ui_cpu_ms_per_step"] = growCpu / frames;
        state.counters["scroll_frames"] = scrollFrames;
        state.counters["scroll_ui_cpu_ms_per_frame"] = scrollCpu / scrollFrames;
        state.counters["longest_gap_ms"] = gaps.longestMs();
        state.counters["p99_gap_ms"] = gaps.percentileMs(0.99);
        state.counters["idle_longest_gap_ms"] = idle.longestMs();
        state.counters["idle_p99_gap_ms"] = idle.percentileMs(0.99);
    }
}

// Finishes without suspending and gives every card the same job, whatever the id. The state stays
// running, so no reply reports a finished job.
QCoro::Task<std::optional<ResearchJob>> benchJob(QString)
{
    ResearchJob job;
    job.botId = QStringLiteral("nova");
    job.state = QStringLiteral("running");
    job.step = QStringLiteral("Reading and comparing sources");
    job.elapsedSeconds = 130;
    job.timeLimitSeconds = 600;
    job.mdState = QStringLiteral("pending");
    job.docxState = QStringLiteral("pending");
    co_return job;
}

// Argument 1: research cards and alerts; 0: the same rows as plain bubbles.
void BM_ScrollTimelineWithCards(benchmark::State &state)
{
    const bool cards = state.range(0) == 1;
    const ConversationPtr conversation = benchConversation(kCardMessages, cards);
    auto research = std::make_shared<ResearchCardActions>();
    int loads = 0;
    // Calls are counted through a reference, so loads has to outlive every card that can still
    // ask; it is declared outside the iteration loop for that.
    research->load = [&loads](QString id) {
        ++loads;
        return benchJob(std::move(id));
    };
    for (auto _ : state) {
        // Declared before the surface, so it is destroyed after the timeline that holds its
        // address.
        ManualClock clock;
        Surface surface;
        auto *column = new QVBoxLayout(&surface.window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *view = new ChatTimeline(&surface.window, &clock);
        column->addWidget(view);
        view->setInputs(timelineInputs(conversation, research));
        settle();
        while (view->visibleCount() < kCardMessages) {
            view->scrollBar()->setValue(0);
            QCoro::waitFor(view->loadOlder());
        }
        QScrollBar *bar = view->scrollBar();
        bar->setValue(bar->maximum());
        view->viewport()->repaint();
        settle();
        // Loads made while the timeline was filled and settled are dropped, so research_loads
        // covers the scrolling alone.
        loads = 0;
        UiGapMeter gaps;
        gaps.start();
        int frames = 0;
        const double before = threadCpuMs();
        while (bar->value() > 0) {
            bar->setValue(std::max(0, bar->value() - 40));
            // At one second and 40 scroll units a frame, a five-second poll interval passes every
            // five frames, or 200 units.
            clock.advance(1000);
            // Sending the update request directly makes the window paint its dirty areas within
            // this frame instead of when the platform next asks. sendEvent is synchronous, so the
            // event can live on the stack.
            QEvent request(QEvent::UpdateRequest);
            QCoreApplication::sendEvent(&surface.window, &request);
            QCoreApplication::processEvents();
            ++frames;
        }
        const double cpu = threadCpuMs() - before;
        gaps.stop();
        state.counters["frames"] = frames;
        state.counters["ui_cpu_ms_per_frame"] = cpu / frames;
        state.counters["longest_gap_ms"] = gaps.longestMs();
        state.counters["p99_gap_ms"] = gaps.percentileMs(0.99);
        state.counters["research_loads"] = loads;
    }
}

BENCHMARK(BM_OpenBoxBesideTimeline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// The body assigns its counters in each iteration instead of adding them up, so a single iteration
// reports exactly what it measured.
BENCHMARK(BM_GrowBoxToAllAndScroll)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ScrollTimelineWithCards)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

} // namespace

// The BENCHMARK statics are registered before main starts. Widgets need a full QApplication, hence
// the template argument.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
