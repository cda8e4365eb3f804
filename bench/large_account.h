#pragma once

// An account of 100,000 messages written straight to disk in a temporary root, and the UI-thread
// meters the store and home benchmarks report with.

#include "models/chat_records.h"
#include "models/orvo_data.h"
#include "models/server_identity.h"
#include "platform/directories.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace orvo::bench {

inline constexpr int kMessages = 100'000;
inline const ControlPlaneSettings kSettings{QStringLiteral("https://orvo.example.com"), QString()};
inline const QString kUser = QStringLiteral("5f0c1d2e-3a4b-4c5d-8e6f-7a8b9c0d1e2f");

inline QString runId(int n)
{
    return QStringLiteral("0b5e7a3c-1d2f-4a6b-8c9d-%1").arg(n, 12, 10, QLatin1Char('0'));
}

inline ChatMessage sampleMessage(int n, const QString &content)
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

// CPU time of the calling thread (the UI thread here), in milliseconds.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest gap between ticks of a 1 ms timer on the UI thread: the longest stall of the event
// loop while it runs.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_last = Clock::now();
        m_timer.start();
    }
    double longestMs()
    {
        tick();
        return m_longest;
    }

private:
    using Clock = std::chrono::steady_clock;
    void tick()
    {
        const auto now = Clock::now();
        m_longest =
            std::max(m_longest, std::chrono::duration<double, std::milli>(now - m_last).count());
        m_last = now;
    }
    QTimer m_timer;
    Clock::time_point m_last;
    double m_longest = 0;
};

// Writes an account of kMessages messages directly as "orvo.json", so that setting up does not
// itself take 100,000 saves.
inline void writeLargeAccount(int conversations)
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

inline QString accountFileName()
{
    return Directories::orvoData() + QStringLiteral("/accounts/") +
           accountStorageNamespace(kSettings, kUser) + QStringLiteral("/orvo.json");
}

// A temporary data root for the length of one benchmark, so that a run neither reads nor leaves
// an account in the user's own folders.
struct TemporaryDataRoot {
    TemporaryDataRoot() { Directories::setRootForTesting(dir.path()); }
    ~TemporaryDataRoot() { Directories::setRootForTesting(QString()); }
    TemporaryDataRoot(const TemporaryDataRoot &) = delete;
    TemporaryDataRoot &operator=(const TemporaryDataRoot &) = delete;
    QString path() const { return dir.path(); }
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/app-store-bench-XXXXXX")};
};

// One account of 100,000 messages in a temporary root for the length of one benchmark.
struct LargeAccount {
    explicit LargeAccount(int conversations) { writeLargeAccount(conversations); }
    TemporaryDataRoot root;
};

} // namespace orvo::bench
