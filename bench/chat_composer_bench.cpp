// Typing into the chat composer while 8 files of 10 MiB are pending: the UI-thread CPU time of one
// keystroke, from the key press until its draft save is on disk, and the longest stall of the
// event loop meanwhile. Baseline of the same run: the recovery store's own write of the same
// draft record (ChatRecoveryStore::putDraft), the least a keystroke's save can cost. The goal is
// at most 2 ms per keystroke: no pending file is hashed or copied again.

#include "core/json.h"
#include "qt_benchmark_main.h"
#include "services/store/chat_recovery_store.h"
#include "ui/chat/chat_composer.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/chat_text_field.h"

#include "large_account.h"

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QKeyEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace orvo;
using namespace orvo::bench;

constexpr int kFiles = 8;
constexpr int kFileBytes = 10'485'760;
constexpr int kKeystrokes = 200;

std::shared_ptr<ChatRecoveryStore> openRecovery(const QTemporaryDir &dir)
{
    return QCoro::waitFor(
        ChatRecoveryStore::open(dir.filePath(QStringLiteral("account")), [] { return true; }));
}

ChatPanelInputs composerInputs(std::shared_ptr<ChatRecoveryStore> store)
{
    ChatPanelInputs inputs;
    inputs.recoveryStore = std::move(store);
    inputs.recipient =
        std::make_shared<const Bot>(Bot{QStringLiteral("ada"), QStringLiteral("Ada")});
    inputs.bots = {inputs.recipient};
    Conversation conversation;
    conversation.id = QStringLiteral("conversation-0");
    conversation.botIds = {QStringLiteral("ada")};
    inputs.conversation = std::make_shared<const Conversation>(conversation);
    inputs.agentRunsAvailable = true;
    inputs.chatVisible = true;
    inputs.sessionToken = std::make_shared<const int>(1);
    return inputs;
}

QList<ChatChosenFile> largeFiles()
{
    QList<ChatChosenFile> files;
    for (int i = 0; i < kFiles; ++i)
        files.append(
            {QStringLiteral("report-%1.pdf").arg(i), QByteArray(kFileBytes, char('a' + i))});
    return files;
}

void typeKey(QWidget *field, QChar key)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(key));
    QApplication::sendEvent(field, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QString(key));
    QApplication::sendEvent(field, &release);
}

void BM_KeystrokeWithEightLargeFiles(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::shared_ptr<ChatRecoveryStore> store = openRecovery(dir);
    {
        ChatPanel panel;
        panel.setInputs(composerInputs(store));
        panel.resize(900, 700);
        panel.show();
        panel.acceptFiles(largeFiles(), panel.generation());
        // The copies are hashed and stored once, before the typing measured.
        QCoro::waitFor(panel.draftsSettled());
        ChatTextField *field = panel.composer()->field();
        field->setFocus();

        double uiCpu = 0;
        double worstUiCpu = 0;
        double longestStall = 0;
        for (auto _ : state) {
            StallMeter stalls;
            const double cpuBefore = threadCpuMs();
            typeKey(field, QLatin1Char('a'));
            QCoro::waitFor(panel.draftsSettled());
            const double spent = threadCpuMs() - cpuBefore;
            uiCpu += spent;
            worstUiCpu = std::max(worstUiCpu, spent);
            longestStall = std::max(longestStall, stalls.longestMs());
        }
        state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
        state.counters["worst_ui_cpu_ms"] = worstUiCpu;
        state.counters["longest_stall_ms"] = longestStall;
        QCoro::waitFor(panel.draftsSettled());
    }
    // The closed panel's last save.
    QCoreApplication::processEvents();
}

// Baseline: the store writes a draft record of the same shape, with the copies already stored.
void BM_StorePutDraft(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::shared_ptr<ChatRecoveryStore> store = openRecovery(dir);
    Json attachments = Json::array();
    for (const ChatChosenFile &file : largeFiles()) {
        const QString blob = QCoro::waitFor(store->putBlob(file.bytes));
        attachments.push_back({{"filename", file.filename.toStdString()},
                               {"blob", blob.toStdString()},
                               {"attachment_id", nullptr}});
    }
    QString text;
    double uiCpu = 0;
    for (auto _ : state) {
        text += QLatin1Char('a');
        Json record = Json::object();
        record["text"] = text.toStdString();
        record["attachments"] = attachments;
        record["reply"] = nullptr;
        record["reply_author"] = "";
        const double cpuBefore = threadCpuMs();
        QCoro::waitFor(store->putDraft(QStringLiteral("conversation-0"), record));
        uiCpu += threadCpuMs() - cpuBefore;
    }
    state.counters["ui_cpu_ms"] = uiCpu / static_cast<double>(state.iterations());
}

BENCHMARK(BM_StorePutDraft)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kKeystrokes);
BENCHMARK(BM_KeystrokeWithEightLargeFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kKeystrokes);

} // namespace

int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
