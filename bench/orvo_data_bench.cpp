// Decoding and encoding a large account file beside a plain JSON parse and dump of the same text,
// so the cost of the records' validation and conversion shows.
#include "core/clock.h"
#include "core/json.h"
#include "models/account_file_reader.h"
#include "models/orvo_data.h"
#include "qt_benchmark_main.h"

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using namespace orvo;

constexpr int kConversations = 50;
constexpr int kMessagesPerConversation = 2000;

ChatMessagePtr makeMessage(int conversation, int index, std::int64_t startMicros)
{
    auto message = std::make_shared<ChatMessage>();
    const bool fromUser = index % 2 == 0;
    const QString run = QStringLiteral("%1-0000-4000-8000-%2")
                            .arg(conversation, 8, 16, QLatin1Char('0'))
                            .arg(index / 2, 12, 16, QLatin1Char('0'));
    message->id = QStringLiteral("run:%1:%2")
                      .arg(run, fromUser ? QStringLiteral("user") : QStringLiteral("assistant"));
    message->role = fromUser ? MessageRole::user : MessageRole::assistant;
    message->content =
        fromUser
            ? QStringLiteral("Could you summarise the quarterly numbers for team %1 and flag "
                             "anything unusual? Thanks 🙏")
                  .arg(index)
            : QStringLiteral("Here is the summary you asked for.\n\n- Revenue rose 4.2%\n- Costs "
                             "were flat\n- One invoice (#%1) is overdue by 12 days.\n\nLet me "
                             "know if you want the full breakdown.")
                  .arg(index * 7);
    // The client writes its own times in local time, the server's arrive in UTC.
    message->createdAt = Instant::fromMicros(startMicros + index * 61'000'123LL, !fromUser);
    message->botId = QStringLiteral("bot-%1").arg(conversation);
    message->runId = run;
    message->receipt = fromUser ? MessageReceipt::read : MessageReceipt::none;
    if (fromUser)
        message->readAt = Instant::fromMillis(startMicros / 1000 + index * 61'000LL + 900, true);
    if (index % 10 == 1)
        message->attachments = {ChatAttachmentRef{
            QStringLiteral("1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b"),
            QStringLiteral("report-%1.pdf").arg(index), 183'211,
            QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
            message->botId}};
    if (index % 7 == 0)
        message->reactions = {
            ChatReaction{ChatReaction::Reactor::owner, std::nullopt, QStringLiteral("👍")}};
    message->addressable = true;
    return message;
}

OrvoData makeData()
{
    OrvoData data;
    const std::int64_t start = 1'700'000'000'000'000LL;
    for (int c = 0; c < kConversations; ++c) {
        auto bot = std::make_shared<Bot>();
        bot->id = QStringLiteral("bot-%1").arg(c);
        bot->name = QStringLiteral("Bot %1").arg(c);
        data.bots.append(bot);

        Conversation conversation;
        conversation.id = QStringLiteral("chat-%1").arg(c);
        conversation.title = QStringLiteral("Quarterly numbers %1").arg(c);
        conversation.botIds = {bot->id};
        conversation.createdAt = Instant::fromMicros(start, false);
        conversation.updatedAt =
            Instant::fromMicros(start + kMessagesPerConversation * 61'000'123LL, false);
        conversation.messages.reserve(kMessagesPerConversation);
        for (int m = 0; m < kMessagesPerConversation; ++m)
            conversation.messages.append(makeMessage(c, m, start));
        data.conversations.append(std::make_shared<const Conversation>(std::move(conversation)));
    }
    return data;
}

const QByteArray &encodedData()
{
    static const QByteArray text = makeData().encode();
    return text;
}

// One read before the timed loop: the loops measure reading into memory that earlier reads have
// faulted in, as every read after the first does; otherwise a first pass that runs past the
// minimum time on its own (slow page faults) would be the only one measured.
template <class Read> void warmUp(Read &&read)
{
    auto value = read();
    benchmark::DoNotOptimize(value);
}

void BM_OrvoDataDecode(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    warmUp([&] { return OrvoData::decode(text); });
    for (auto _ : state) {
        OrvoData data = OrvoData::decode(text);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
    state.counters["messages"] = kConversations * kMessagesPerConversation;
}

// The decode alone: freeing the decoded records happens whenever the store lets go of an older
// state, not as part of reading.
void BM_OrvoDataDecodeWithoutFreeing(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    warmUp([&] { return OrvoData::decode(text); });
    for (auto _ : state) {
        std::optional<OrvoData> data = OrvoData::decode(text);
        benchmark::DoNotOptimize(data);
        state.PauseTiming();
        data.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

std::int64_t minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The memory that the process has resident, in bytes.
std::int64_t residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<std::int64_t>(resident) * sysconf(_SC_PAGESIZE);
}

// The first read of the process, on a thread of its own as the store's pool reads it: the records
// and the parser's buffers go into memory newly taken from the system, which the loops above pay
// for only in their first pass. Where the first touch of a page is slow (virtual machines) this,
// not the reading, sets the time of opening a large account. One iteration per run of the
// program: take the median of several runs. "faults" counts the pages touched for the first
// time, "resident_MB" how much more memory the process then holds.
void BM_OrvoDataDecodeFirstRead(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    // What building the text freed goes back to the system, as in a process that has just started.
    malloc_trim(0);
    std::int64_t faults = 0;
    std::int64_t resident = 0;
    for (auto _ : state) {
        const std::int64_t residentBefore = residentBytes();
        const std::int64_t faultsBefore = minorFaults();
        std::optional<OrvoData> data;
        std::thread reader([&] { data = OrvoData::decode(text); });
        reader.join();
        state.PauseTiming();
        faults += minorFaults() - faultsBefore;
        resident += residentBytes() - residentBefore;
        data.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
    state.counters["faults"] = static_cast<double>(faults);
    state.counters["resident_MB"] = static_cast<double>(resident) / (1 << 20);
}

// The reader with each of its kernels; the processor must run it.
void BM_OrvoDataDecodeKernel(benchmark::State &state)
{
    const auto kernel = static_cast<account_file::Kernel>(state.range(0));
    if (!account_file::kernelRuns(kernel)) {
        state.SkipWithError("this processor does not run the kernel");
        return;
    }
    const QByteArray &text = encodedData();
    warmUp([&] { return account_file::read(text, Clock::system(), kernel); });
    for (auto _ : state) {
        OrvoData data = account_file::read(text, Clock::system(), kernel);
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
    state.SetLabel(kernel == account_file::Kernel::haswell    ? "haswell"
                   : kernel == account_file::Kernel::westmere ? "westmere"
                                                              : "generic");
}

// The reader the On-Demand one replaced: the whole nlohmann document, then the records.
void BM_OrvoDataDecodeThroughDocument(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    for (auto _ : state) {
        OrvoData data = account_file::readThroughDocument(text, Clock::system());
        benchmark::DoNotOptimize(data);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

void BM_OrvoDataEncode(benchmark::State &state)
{
    const OrvoData data = OrvoData::decode(encodedData());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        QByteArray text = data.encode();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(bytes);
}

void BM_PlainJsonParse(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    warmUp([&] { return Json::parse(text.constBegin(), text.constEnd()); });
    for (auto _ : state) {
        Json value = Json::parse(text.constBegin(), text.constEnd());
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

// simdjson's own document, with the fastest kernel it finds: how fast the text can be parsed at
// all, without building any record.
void BM_PlainSimdjsonDomParse(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    const simdjson::padded_string padded(text.constData(), static_cast<std::size_t>(text.size()));
    simdjson::dom::parser parser;
    // The parser's buffers taken and faulted in before the loop, as for the readers.
    if (parser.parse(padded).error() != simdjson::SUCCESS) {
        state.SkipWithError("simdjson refused the text");
        return;
    }
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
            state.SkipWithError("simdjson refused the text");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
    state.SetLabel(simdjson::get_active_implementation()->name());
}

void BM_PlainJsonParseWithoutFreeing(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    warmUp([&] { return Json::parse(text.constBegin(), text.constEnd()); });
    for (auto _ : state) {
        std::optional<Json> value = Json::parse(text.constBegin(), text.constEnd());
        benchmark::DoNotOptimize(value);
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

void BM_PlainJsonDump(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    const Json value = Json::parse(text.constBegin(), text.constEnd());
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::string out = value.dump(2);
        bytes += static_cast<std::int64_t>(out.size());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(bytes);
}

// The floor of any writer of a new buffer: the text copied into memory taken fresh from the
// system (above glibc's mmap threshold), as the encoder's output is; where faulting pages in is
// slow (virtual machines), this and not the writing sets the encoder's time.
void BM_PlainCopyIntoFreshMemory(benchmark::State &state)
{
    const QByteArray &text = encodedData();
    for (auto _ : state) {
        QByteArray copy(text.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), text.constData(), static_cast<std::size_t>(text.size()));
        benchmark::DoNotOptimize(copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * text.size());
}

} // namespace

// First, before any other read has taken memory from the system.
BENCHMARK(BM_OrvoDataDecodeFirstRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OrvoDataDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvoDataDecodeWithoutFreeing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvoDataDecodeKernel)
    ->Arg(static_cast<int>(account_file::Kernel::generic))
    ->Arg(static_cast<int>(account_file::Kernel::westmere))
    ->Arg(static_cast<int>(account_file::Kernel::haswell))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvoDataDecodeThroughDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrvoDataEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJsonParseWithoutFreeing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSimdjsonDomParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainJsonDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopyIntoFreshMemory)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    return orvo::bench::runPlainBenchmarks(argc, argv);
}
