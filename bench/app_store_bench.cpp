// How long one message change of a large account takes to reach the disk: AppStore::upsertMessage
// with its atomic replacement of "orvo.json" (encode, write, fsync, rename), for an account of
// 100,000 messages spread over a given number of conversations.

#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "models/server_identity.h"
#include "platform/directories.h"
#include "services/store/app_store.h"

#include <QCoro/QCoroTask>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;

constexpr int kMessages = 100'000;
const ControlPlaneSettings kSettings{QStringLiteral("https://orvo.example.com"), QString()};
const QString kUser = QStringLiteral("5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f");

QString runId(int n)
{
    return QStringLiteral("0b5e7a3c-1d2f-4a6b-8c9d-%1").arg(n, 12, 10, QLatin1Char('0'));
}

ChatMessage sampleMessage(int n, const QString &content)
{
    ChatMessage message;
    const bool user = n % 2 == 0;
    message.id = QStringLiteral("run:") + runId(n / 2) +
                 (user ? QStringLiteral(":user") : QStringLiteral(":assistant"));
    message.role = user ? MessageRole::user : MessageRole::assistant;
    message.content = content;
    message.createdAt = Instant::fromMillis(1'700'000'000'000LL + n * 1000LL, true);
    message.botId = QStringLiteral("bot-%1").arg(n % 7);
    message.runId = runId(n / 2);
    message.receipt = user ? MessageReceipt::read : MessageReceipt::none;
    return message;
}

// Writes an account of kMessages messages directly as "orvo.json", so that setting up does not
// itself take 100,000 saves.
void writeLargeAccount(int conversations)
{
    OrvoData data;
    for (int b = 0; b < 7; ++b) {
        Bot bot;
        bot.id = QStringLiteral("bot-%1").arg(b);
        bot.name = QStringLiteral("Bot %1").arg(b);
        data.bots.append(std::make_shared<const Bot>(bot));
    }
    const QString text =
        QStringLiteral("A message of ordinary length that asks for something and gets an answer "
                       "with a few sentences of detail, as chats with assistants usually go.");
    const int perConversation = kMessages / conversations;
    for (int c = 0; c < conversations; ++c) {
        Conversation conversation;
        conversation.id = QStringLiteral("conversation-%1").arg(c);
        conversation.title = QStringLiteral("Conversation %1").arg(c);
        conversation.botIds = {QStringLiteral("bot-%1").arg(c % 7)};
        conversation.createdAt = Instant::fromMillis(1'700'000'000'000LL, false);
        conversation.updatedAt = conversation.createdAt;
        for (int m = 0; m < perConversation; ++m)
            conversation.messages.append(
                std::make_shared<const ChatMessage>(sampleMessage(c * perConversation + m, text)));
        data.conversations.append(std::make_shared<const Conversation>(std::move(conversation)));
    }
    const QString directory = Directories::orvoData() + QStringLiteral("/accounts/") +
                              accountStorageNamespace(kSettings, kUser);
    QDir().mkpath(directory);
    QFile file(directory + QStringLiteral("/orvo.json"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data.encode()) < 0)
        throw std::runtime_error("cannot write the account file");
}

void BM_UpsertMessageAndSave(benchmark::State &state)
{
    const int conversations = static_cast<int>(state.range(0));
    QTemporaryDir root(QDir::currentPath() + QStringLiteral("/app-store-bench-XXXXXX"));
    Directories::setRootForTesting(root.path());
    writeLargeAccount(conversations);
    auto store = QCoro::waitFor(AppStore::openForAccount(kSettings, kUser));
    const QString fileName = store->directory() + QStringLiteral("/orvo.json");

    int n = 0;
    // The first save after opening encodes every message; later ones reuse the text of the
    // unchanged ones, which is the steady state measured here.
    const int last = kMessages / conversations - 1;
    QCoro::waitFor(
        store->upsertMessage(QStringLiteral("conversation-0"),
                             sampleMessage(last, QStringLiteral("Streaming reply, part 0")), {}));
    for (auto _ : state) {
        // A run event rewriting the newest assistant message of the first conversation.
        QCoro::waitFor(store->upsertMessage(
            QStringLiteral("conversation-0"),
            sampleMessage(last, QStringLiteral("Streaming reply, part %1").arg(++n)), {}));
    }
    state.counters["file_MB"] = static_cast<double>(QFileInfo(fileName).size()) / (1024.0 * 1024.0);
    state.counters["messages"] = kMessages;
    store->dispose();
    Directories::setRootForTesting(QString());
}

BENCHMARK(BM_UpsertMessageAndSave)
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
