// The context sidebar of a large account (50 bots, each with a direct chat of 20 messages, and 450
// group chats): the UI-thread time of one keystroke in the bots search, beside the baseline of the
// same run, building the whole sidebar afresh for the same query (what a list rebuilt on every
// keystroke would cost). The goal is a keystroke within a few milliseconds, far below the rebuild.
//   BM_SidebarRebuiltForAQuery  the baseline: a new sidebar with its inputs and the query
//   BM_SidebarKeystroke         one keystroke on a kept sidebar: filters and reorders kept rows
//   BM_SidebarNewStoreData      one rebuild of the home with a changed conversation list
//   BM_SidebarUnchangedInputs   one rebuild of the home that changes nothing the sidebar shows:
//                               the same records, new callbacks (what most home changes hand it)

#include "qt_benchmark_main.h"
#include "ui/home/sidebar/orvo_sidebar.h"

#include <QApplication>
#include <QLineEdit>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;

constexpr int kBots = 50;
constexpr int kGroups = 450;
constexpr int kMessages = 20;

ConversationPtr benchConversation(const QString &id, QStringList botIds, int messages,
                                  std::int64_t updatedMs)
{
    Conversation conversation;
    conversation.id = id;
    conversation.title = QStringLiteral("New conversation");
    conversation.botIds = std::move(botIds);
    conversation.updatedAt = Instant::fromMillis(updatedMs, true);
    for (int i = 0; i < messages; ++i) {
        ChatMessage message;
        message.id = id + QStringLiteral("-") + QString::number(i);
        message.role = i % 2 ? MessageRole::assistant : MessageRole::user;
        message.content = QStringLiteral("Message %1 about the quarterly plan and travel").arg(i);
        message.createdAt = conversation.updatedAt;
        conversation.messages.append(std::make_shared<const ChatMessage>(message));
    }
    return std::make_shared<const Conversation>(conversation);
}

OrvoSidebarInputs benchInputs()
{
    OrvoSidebarInputs inputs;
    for (int i = 0; i < kBots; ++i) {
        Bot bot;
        bot.id = QStringLiteral("bot-%1").arg(i);
        bot.name = QStringLiteral("Teammate %1").arg(i);
        bot.description = QStringLiteral("Helps with area %1").arg(i);
        inputs.bots.append(std::make_shared<const Bot>(bot));
        inputs.conversations.append(
            benchConversation(bot.id + QStringLiteral("-chat"), {bot.id}, kMessages, i));
    }
    for (int i = 0; i < kGroups; ++i)
        inputs.conversations.append(
            benchConversation(QStringLiteral("group-%1").arg(i),
                              {QStringLiteral("bot-%1").arg(i % kBots),
                               QStringLiteral("bot-%1").arg((i + 1) % kBots)},
                              2, 1000 + i));
    inputs.onSelectConversation = [](ConversationPtr) {};
    inputs.onSelectBot = [](BotPtr) {};
    inputs.now = Instant::fromMillis(0, true);
    return inputs;
}

void BM_SidebarRebuiltForAQuery(benchmark::State &state)
{
    const OrvoSidebarInputs inputs = benchInputs();
    for (auto _ : state) {
        OrvoSidebar sidebar;
        sidebar.resize(288, 800);
        sidebar.setInputs(inputs);
        sidebar.searchField()->insert(QStringLiteral("1"));
        benchmark::DoNotOptimize(sidebar.shownKeys().size());
    }
}

void BM_SidebarKeystroke(benchmark::State &state)
{
    OrvoSidebar sidebar;
    sidebar.resize(288, 800);
    sidebar.setInputs(benchInputs());
    QLineEdit *field = sidebar.searchField();
    bool typed = false;
    for (auto _ : state) {
        // Alternates between a query and the empty one, so every keystroke changes the list.
        // Typed edits, as a key press makes them.
        if (typed)
            field->backspace();
        else
            field->insert(QStringLiteral("1"));
        typed = !typed;
        benchmark::DoNotOptimize(sidebar.shownKeys().size());
    }
}

void BM_SidebarNewStoreData(benchmark::State &state)
{
    OrvoSidebar sidebar;
    sidebar.resize(288, 800);
    OrvoSidebarInputs inputs = benchInputs();
    sidebar.setInputs(inputs);
    int round = 0;
    for (auto _ : state) {
        // One conversation got a new message, as after a reply.
        inputs.conversations[0] = benchConversation(QStringLiteral("bot-0-chat"),
                                                    {QStringLiteral("bot-0")}, kMessages, ++round);
        sidebar.setInputs(inputs);
        benchmark::DoNotOptimize(sidebar.shownKeys().size());
    }
}

void BM_SidebarUnchangedInputs(benchmark::State &state)
{
    OrvoSidebar sidebar;
    sidebar.resize(288, 800);
    OrvoSidebarInputs inputs = benchInputs();
    sidebar.setInputs(inputs);
    for (auto _ : state) {
        inputs.onSelectConversation = [](ConversationPtr) {};
        inputs.onSelectBot = [](BotPtr) {};
        sidebar.setInputs(inputs);
        benchmark::DoNotOptimize(sidebar.shownKeys().size());
    }
}

} // namespace

BENCHMARK(BM_SidebarRebuiltForAQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarNewStoreData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidebarUnchangedInputs)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
