// Reading a full chat-feed page (200 items) and a full run-event page (500 events) beside a plain
// JSON parse of the same bytes, so the cost of the strict readers shows: the document readers as
// the JSON call runs them (strict UTF-8, the document, the records) and the On-Demand page
// readers that the feed and the run-event calls use.
#include "core/json.h"
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/gateway/reply_readers.h"
#include "services/control_plane/runs/agent_runs.h"

#include <benchmark/benchmark.h>

#include <QString>

namespace {

using namespace orvo;

// These set the size of the generated pages, the count each reader must return and the items
// reported as processed, so the three stay in step.
constexpr int kFeedItems = 200;
constexpr int kRunEvents = 500;

// Pads the index to 12 digits, so runId(7) ends in 000000000007 and ids have the same length
// throughout the page.
QString runId(int index)
{
    return QStringLiteral("0f8fad5b-d9cb-469f-a165-%1").arg(index, 12, 10, QLatin1Char('0'));
}

// Builds the feed page once per benchmark, outside the timed loop. The contents depend on the
// index alone, so the feed benchmarks all read identical bytes and their times can be compared
// directly.
QByteArray feedPageBytes()
{
    Json items = Json::array();
    for (int i = 0; i < kFeedItems; ++i) {
        Json item = Json::object();
        item["seq"] = 10'000 + i;
        // Two neighbouring items share a run, the user's message first: items 6 and 7 become the
        // :user and :assistant messages of run 3.
        item["message_id"] = (QStringLiteral("run:") + runId(i / 2) +
                              (i % 2 ? QStringLiteral(":assistant") : QStringLiteral(":user")))
                                 .toStdString();
        // Only the user messages carry a receipt, alternating between read (0, 4, 8) and queued
        // (2, 6, 10), so a reader meets items both with and without these fields.
        if (i % 2 == 0) {
            item["receipt"] = i % 4 ? "queued" : "read";
            item["read_at"] = 1'700'000'000.125 + i;
        }
        // The array is written even when empty. Item 3 gets the owner's reaction, item 5 the
        // bot's, items 0 and 15 both, and 107 of the 200 get none. The emoji are multi-byte UTF-8,
        // so decoding is not pure ASCII work.
        Json reactions = Json::array();
        if (i % 3 == 0)
            reactions.push_back(Json{{"reactor", "owner"}, {"emoji", "👍"}});
        if (i % 5 == 0)
            reactions.push_back(Json{{"reactor", "bot"}, {"bot_id", "helper-bot"}, {"emoji", "🎉"}});
        item["reactions"] = std::move(reactions);
        item["addressable"] = true;
        items.push_back(std::move(item));
    }
    Json page = Json::object();
    page["items"] = std::move(items);
    // Equals the seq of the last item: 10,000 + 200 - 1 = 10,199.
    page["next_after_seq"] = 10'000 + kFeedItems - 1;
    page["has_more"] = true;
    return json::dumpCompact(page);
}

// Builds the run-event page, with seq from 1 to 500 and the four event types in turn, 125 of each.
// The data object has the same fields whatever the type, so event sizes hardly vary.
QByteArray eventPageBytes()
{
    static const char *types[] = {"assistant_message", "tool_call", "tool_result", "progress"};
    Json events = Json::array();
    for (int i = 0; i < kRunEvents; ++i) {
        Json data = Json::object();
        data["content"] =
            QStringLiteral("Step %1: read the quarterly report, compared the totals with last "
                           "year's and wrote a short summary with three findings.")
                .arg(i)
                .toStdString();
        data["tool"] = "files.read";
        data["arguments"] = Json{{"path", "reports/q3.xlsx"}, {"sheet", i % 4}};
        data["progress_message"] = "Reading the files";
        Json event = Json::object();
        event["seq"] = i + 1;
        event["event_type"] = types[i % 4];
        // Nested as an object, not as a string of JSON, so the plain parse already covers its
        // contents.
        event["data_json"] = std::move(data);
        event["created_at"] = 1'700'000'000.5 + i;
        event["addressable"] = i % 2 == 0;
        events.push_back(std::move(event));
    }
    return json::dumpCompact(Json{{"events", std::move(events)}});
}

// The baseline for the feed readers: the document is built and destroyed, but no records are made
// from it. DoNotOptimize keeps the compiler from dropping the unused result.
void BM_PlainParseFeedPage(benchmark::State &state)
{
    const QByteArray bytes = feedPageBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(bytes.constBegin(), bytes.constEnd()));
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kFeedItems);
}
BENCHMARK(BM_PlainParseFeedPage);

// Runs the same parse as the baseline and then builds the records, so the difference between the
// two is the cost of fromJson.
void BM_ReadFeedPage(benchmark::State &state)
{
    const QByteArray bytes = feedPageBytes();
    for (auto _ : state) {
        const ChatFeedPage page =
            ChatFeedPage::fromJson(Json::parse(bytes.constBegin(), bytes.constEnd()));
        // A reader that left items out would do less work and look faster than it is, so a short
        // page marks the run as failed.
        if (page.items.size() != kFeedItems)
            state.SkipWithError("items were skipped");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kFeedItems);
}
BENCHMARK(BM_ReadFeedPage);

// Differs from BM_ReadFeedPage only in the decoder, so the gap between them is what strict
// decoding adds. The decoded result is dereferenced unchecked, which relies on the generated page
// being valid.
void BM_ReadFeedPageAsTheJsonCall(benchmark::State &state)
{
    const QByteArray bytes = feedPageBytes();
    for (auto _ : state) {
        const ChatFeedPage page = ChatFeedPage::fromJson(*reply::decodeStrictJson(bytes));
        if (page.items.size() != kFeedItems)
            state.SkipWithError("items were skipped");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kFeedItems);
}
BENCHMARK(BM_ReadFeedPageAsTheJsonCall);

// Hands the raw bytes straight to the page reader, with no Json document built here, and must
// still arrive at the same 200 items.
void BM_ReadFeedPageOnDemand(benchmark::State &state)
{
    const QByteArray bytes = feedPageBytes();
    for (auto _ : state) {
        const ChatFeedPage page = ChatFeedPage::fromReply(bytes);
        if (page.items.size() != kFeedItems)
            state.SkipWithError("items were skipped");
        benchmark::DoNotOptimize(page);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kFeedItems);
}
BENCHMARK(BM_ReadFeedPageOnDemand);

// The baseline for the event readers, over the larger page with a nested object in each event.
void BM_PlainParseEventPage(benchmark::State &state)
{
    const QByteArray bytes = eventPageBytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(bytes.constBegin(), bytes.constEnd()));
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kRunEvents);
}
BENCHMARK(BM_PlainParseEventPage);

// Adds the building of the AgentRunEvent list to the plain parse. All three event readers are held
// to the full 500 events, so none can gain time by dropping some.
void BM_ReadEventPage(benchmark::State &state)
{
    const QByteArray bytes = eventPageBytes();
    for (auto _ : state) {
        const QList<AgentRunEvent> events =
            runs::eventPage(Json::parse(bytes.constBegin(), bytes.constEnd()));
        if (events.size() != kRunEvents)
            state.SkipWithError("events were lost");
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kRunEvents);
}
BENCHMARK(BM_ReadEventPage);

// The same record building as BM_ReadEventPage behind the strict decoder, which separates the
// decoder's cost from that of the records.
void BM_ReadEventPageAsTheJsonCall(benchmark::State &state)
{
    const QByteArray bytes = eventPageBytes();
    for (auto _ : state) {
        const QList<AgentRunEvent> events = runs::eventPage(*reply::decodeStrictJson(bytes));
        if (events.size() != kRunEvents)
            state.SkipWithError("events were lost");
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kRunEvents);
}
BENCHMARK(BM_ReadEventPageAsTheJsonCall);

// Reads the list directly from the reply bytes; compare it with BM_ReadEventPageAsTheJsonCall,
// which gets its events from the same bytes by way of a document.
void BM_ReadEventPageOnDemand(benchmark::State &state)
{
    const QByteArray bytes = eventPageBytes();
    for (auto _ : state) {
        const QList<AgentRunEvent> events = runs::eventPageOfReply(bytes);
        if (events.size() != kRunEvents)
            state.SkipWithError("events were lost");
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * bytes.size());
    state.SetItemsProcessed(state.iterations() * kRunEvents);
}
BENCHMARK(BM_ReadEventPageOnDemand);

} // namespace

// The library's stock main is enough, since these benchmarks use no widgets, event loop or
// application object.
BENCHMARK_MAIN();
