// The Email and Texts tabs and the account's address book over HTTPS from the tests' fake
// control plane (served from a thread of its own), with a 1 ms timer on the UI thread measuring
// the event loop's gaps:
// - an Email refresh of 500 threads with a 200-message thread open;
// - a Texts refresh with a thread of 2,000 messages open;
// - 5,000 contacts loaded over 100 pages of 50 into the sidebar list beside the details page.
// Each reports the UI thread's CPU time per refresh or page beside a plain parse of the same
// replies (JSON parse and the records' readers, no widgets) in the same run, as a ratio, and the
// longest gap and 99th percentile, for the two tabs over the whole run and over their refreshes
// alone (refresh_longest_ms, refresh_p99_ms). Goals: longest stall <= 16 ms, p99 <= 4 ms.

#include "core/clock.h"
#include "core/json.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/control_plane/contacts/account_contacts.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/gateway/lenient_readers.h"
#include "services/control_plane/mail/bot_mail.h"
#include "services/control_plane/texting/texting.h"
#include "ui/contacts/account_contacts_views.h"
#include "ui/design/theme.h"
#include "ui/mail/email_page.h"
#include "ui/texts/texts_page.h"

#include "control_plane_thread.h"
#include "event_loop.h"
#include "first_paint.h"
#include "large_account.h"
#include "qt_benchmark_main.h"
#include "support/fake_control_plane.h"
#include "support/painted_rows_probe.h"
#include "ui_gap_meter.h"

#include <QApplication>
#include <QBoxLayout>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

namespace orvo {
namespace {

// Builds every server reply once as bytes, serves them by path from a server thread, and drives
// the real pages and lists over them through one gateway while the UI thread pumps its event loop.
// A gap meter watches that loop while thread CPU time is summed for each refresh or page. The same
// bytes then go through parseMs, so each ratio sets widget work against bare parsing of equal
// input. The counts below bind the generated replies, the waits and the final checks together, so
// a changed count moves all three.
constexpr int kMailThreads = 500;
constexpr int kOpenMailMessages = 200;
constexpr int kTextThreads = 20;
constexpr int kTextMessages = 2000;
constexpr int kContactPages = 100;
constexpr int kContactsPerPage = 50;
constexpr int kRefreshes = 10;
// The limit for each single wait, not for a whole run; a wait that passes it throws and ends the
// benchmark.
constexpr int kTimeoutMs = 60'000;
// Times in the replies count back from here. List entries step back from it, so thread 0 is the
// newest, while messages rise towards it, so the last message in a thread is the newest.
constexpr qint64 kStartSeconds = 1'765'000'000;

// Ids are fixed by their two numbers, both written in hexadecimal: uuid(2, 199) gives
// 00000002-0000-4000-8000-0000000000c7. Each sort of record has its own kind (1 mail threads, 2
// mail messages, 3 attachments, 4 text threads, 5 texts, 6 contacts), so equal indexes never clash
// across sorts. The benchmarks rebuild an id this way to find a row.
std::string uuid(int kind, int i)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(kind, 8, 16, QLatin1Char('0'))
        .arg(i, 12, 16, QLatin1Char('0'))
        .toStdString();
}

// The replies, made once and served as bytes.
struct Replies {
    QByteArray mailbox, mailList, mailThread, textingStatus, textList, textThread;
    // In page order: the index is the number that the request's cursor carries.
    QList<QByteArray> contactPages;

    Replies()
    {
        mailbox = json::dumpCompact(Json{
            {"address", "nova@bench.orvo.mail"}, {"status", "active"}, {"sending_paused", false}});
        Json threads = Json::array();
        // The remainders mix the row states without any randomness. Thread 0 is outbound,
        // automated, fully read and needs the owner; thread 1 is inbound, from a person, with one
        // unread message.
        for (int i = 0; i < kMailThreads; ++i)
            threads.push_back(
                {{"id", uuid(1, i)},
                 {"subject", "Quarterly numbers, part " + std::to_string(i)},
                 {"participants", Json::array({"person" + std::to_string(i) + "@example.com"})},
                 {"last_from", "person" + std::to_string(i) + "@example.com"},
                 {"last_from_name", "Person " + std::to_string(i)},
                 {"last_body", "Could you look at the attached figures before Friday?"},
                 {"last_direction", i % 4 == 0 ? "outbound" : "inbound"},
                 {"last_kind", i % 5 == 0 ? "automated" : "person"},
                 {"last_message_at", kStartSeconds - i * 600},
                 {"unread_count", i % 3},
                 {"needs_owner", i % 7 == 0}});
        mailList = json::dumpCompact(Json{{"threads", threads}});
        Json messages = Json::array();
        for (int i = 0; i < kOpenMailMessages; ++i) {
            // Two inbound messages, then one outbound. Outbound wins over the automated kind:
            // message 10 is inbound and automated, but message 20 is outbound (20 % 3 is 2) and so
            // has the kind owner.
            const bool outbound = i % 3 == 2;
            Json message = {{"id", uuid(2, i)},
                            {"direction", outbound ? "outbound" : "inbound"},
                            {"kind", outbound ? "owner" : (i % 10 == 0 ? "automated" : "person")},
                            {"from_address", outbound ? "nova@bench.orvo.mail" : "lee@example.com"},
                            {"from_name", outbound ? "Nova" : "Lee Chen"},
                            {"to", Json::array({"nova@bench.orvo.mail"})},
                            {"cc", Json::array()},
                            {"body", "Hi Nova,\n\nThe figures for week " + std::to_string(i) +
                                         " are in the sheet. Travel is over budget again; could "
                                         "you check it against the receipts?\n\nThanks,\nLee"},
                            {"status", outbound ? "delivered" : "received"},
                            {"created_at", kStartSeconds - (kOpenMailMessages - i) * 3600},
                            {"attachments", Json::array()}};
            // Messages 0, 20 and so on up to 180 get one file each, ten in the thread.
            if (i % 20 == 0)
                message["attachments"].push_back(
                    {{"id", uuid(3, i)},
                     {"filename", "week-" + std::to_string(i) + ".xlsx"},
                     {"saved", true},
                     {"size_bytes", 40960}});
            messages.push_back(std::move(message));
        }
        // The id and subject are those of thread 0 in the list above. The null next_before offers
        // no earlier page, so all 200 messages come in this one reply, which the length check
        // after opening relies on.
        mailThread = json::dumpCompact(Json{{"thread",
                                             {{"id", uuid(1, 0)},
                                              {"subject", "Quarterly numbers, part 0"},
                                              {"participants", Json::array({"lee@example.com"})},
                                              {"needs_owner", false}}},
                                            {"messages", messages},
                                            {"next_before", nullptr}});
        textingStatus = json::dumpCompact(
            Json{{"number", {{"e164", "+12125550123"}, {"provider", "orvo"}}}, {"can_send", true}});
        Json textThreads = Json::array();
        // Even threads have a null contact name and odd ones a name, so the list holds both kinds
        // of row. Thread 0 has no name and the number +14155551000, as the open thread's reply
        // below repeats.
        for (int i = 0; i < kTextThreads; ++i)
            textThreads.push_back(
                {{"id", uuid(4, i)},
                 {"peer_e164", "+1415555" + std::to_string(1000 + i)},
                 {"contact_name", i % 2 ? Json("Sam " + std::to_string(i)) : Json()},
                 {"last_body", "See you at 3:30."},
                 {"last_sender", "contact"},
                 {"last_message_at", kStartSeconds - i * 60},
                 {"unread_count", 0},
                 {"opted_out", false}});
        textList = json::dumpCompact(Json{{"threads", textThreads}});
        Json texts = Json::array();
        for (int i = 0; i < kTextMessages; ++i) {
            // The sender cycles through contact, bot and owner. The status uses the same
            // remainder, so exactly the contact's texts are received and the rest are delivered.
            const char *sender = i % 3 == 0 ? "contact" : (i % 3 == 1 ? "bot" : "owner");
            texts.push_back({{"id", uuid(5, i)},
                             {"sender", sender},
                             {"body", "Message " + std::to_string(i) +
                                          ": running ten minutes late, can we push to 3:30?"},
                             {"status", i % 3 == 0 ? "received" : "delivered"},
                             {"created_at", kStartSeconds - (kTextMessages - i) * 120}});
        }
        textThread = json::dumpCompact(Json{{"thread",
                                             {{"id", uuid(4, 0)},
                                              {"peer_e164", "+14155551000"},
                                              {"contact_name", nullptr},
                                              {"opted_out", false}}},
                                            {"messages", texts},
                                            {"next_before", nullptr}});
        for (int page = 0; page < kContactPages; ++page) {
            Json contacts = Json::array();
            for (int i = 0; i < kContactsPerPage; ++i) {
                // The record's number over all pages: entry 7 of page 3 is 157, named "Contact
                // 100157". Adding 100000 gives every name six digits, so sorting by text and by
                // number agree. The numbers stop at 4999, so the phone's last four digits run from
                // 1000 to 5999 without repeating.
                const int n = page * kContactsPerPage + i;
                contacts.push_back(
                    {{"id", uuid(6, n)},
                     {"name", "Contact " + std::to_string(100000 + n)},
                     {"company", "Fabrikam"},
                     {"emails", Json::array({"contact" + std::to_string(n) + "@fabrikam.example"})},
                     {"phones", Json::array({"+1212555" + std::to_string(1000 + n % 9000)})},
                     {"notes", "Met at the spring fair."},
                     {"version", 1},
                     {"created_at", kStartSeconds},
                     {"updated_at", kStartSeconds}});
            }
            // Page 0 points to "p1" and page 98 to "p99"; page 99 has a null cursor, which ends
            // the loading loop.
            const Json next =
                page + 1 < kContactPages ? Json("p" + std::to_string(page + 1)) : Json();
            contactPages.append(
                json::dumpCompact(Json{{"contacts", contacts}, {"next_cursor", next}}));
        }
    }
};

test::ScriptedReply served(const QByteArray &body)
{
    return test::ScriptedReply::json(200, body);
}

// The handler holds its own reference to the replies, so the bytes live as long as the handler
// does. They are const once built, so the server's thread reads them without a lock.
void serve(test::FakeControlPlane &server, std::shared_ptr<const Replies> replies)
{
    server.setHandler(
        [replies](const test::RecordedRequest &request) -> std::optional<test::ScriptedReply> {
            const QByteArray &path = request.path;
            // This comes first because a POST ending in /read below a mail or texts path would
            // also match the prefix tests further down, and would then be answered with a whole
            // thread.
            if (request.method == "POST" && path.endsWith("/read"))
                return served(R"({"ok":true})");
            if (path == "/v1/computers/nova/mailbox")
                return served(replies->mailbox);
            if (path == "/v1/computers/nova/mail")
                return served(replies->mailList);
            // The id after the slash is not looked at: whichever thread is asked for, the same 200
            // messages come back. The trailing slash keeps the list and mailbox paths out of this
            // branch.
            if (path.startsWith("/v1/computers/nova/mail/"))
                return served(replies->mailThread);
            if (path == "/v1/computers/nova/phone-number")
                return served(replies->textingStatus);
            if (path == "/v1/computers/nova/texts")
                return served(replies->textList);
            if (path.startsWith("/v1/computers/nova/texts/"))
                return served(replies->textThread);
            if (path == "/v1/contacts") {
                const QString cursor = QUrlQuery(QString::fromLatin1(request.query))
                                           .queryItemValue(QStringLiteral("cursor"));
                // Undoes the cursor format of the replies: "p37" loses its first letter and
                // becomes page 37, and a request with no cursor gets page 0. Search text in the
                // query has no effect on the answer.
                const int page = cursor.isEmpty() ? 0 : cursor.mid(1).toInt();
                // For a page out of range, value() gives an empty body instead of failing an index
                // assertion.
                return served(replies->contactPages.value(page));
            }
            return std::nullopt;
        });
}

// What each run shares: the server, a gateway on it, and the runner the pages take.
struct Bench {
    // The order of these members matters. The server's set-up callback reads the replies, and the
    // gateway takes its settings from the server, so each must exist before the next; destruction
    // runs the other way round.
    std::shared_ptr<const Replies> replies = std::make_shared<Replies>();
    // The callback captures this, so a Bench has to stay at the address where it was built.
    bench::ControlPlaneThread server{
        [this](test::FakeControlPlane &fake) { serve(fake, replies); }};
    HttpControlPlaneGateway gateway{QStringLiteral("token-1"), server.settings()};
    ManualClock clock{Instant::nowUtc()};

    ChatGatewayRunner runner()
    {
        // Every step runs on the one shared gateway, held as a plain pointer. The Bench must
        // therefore outlive any page that keeps a runner; the benchmarks ensure this by declaring
        // the page after it.
        HttpControlPlaneGateway *open = &gateway;
        return [open](std::function<QCoro::Task<>(ControlPlaneGateway &)> step) {
            return step(*open);
        };
    }
    static Bot nova()
    {
        Bot bot;
        // The same name as in the computer paths that serve answers; the two have to change
        // together.
        bot.id = QStringLiteral("nova");
        bot.name = QStringLiteral("Nova");
        return bot;
    }
};

// Fills the pages' sendToChat input: it answers true and sends nothing.
QCoro::Task<bool> accepted(QString)
{
    co_return true;
}

// The plain parse: the same bytes through the JSON parser and the records' readers.
double parseMs(const QList<QByteArray> &replies)
{
    // CPU time of this thread alone, the same measure as the UI figures, so the server thread's
    // work enters neither side of the ratio.
    const double start = bench::threadCpuMs();
    for (const QByteArray &bytes : replies) {
        const Json reply = json::parseObject(bytes).value();
        // Each kind of reply is recognised by a top-level key that the others lack, or, for an
        // open thread, by the peer number inside "thread". DoNotOptimize keeps the compiler from
        // dropping reads whose results are unused.
        if (reply.contains("address"))
            benchmark::DoNotOptimize(BotMailbox::fromPayload(reply));
        else if (reply.contains("number"))
            benchmark::DoNotOptimize(BotTextingStatus::fromPayload(reply));
        else if (reply.contains("contacts"))
            for (const Json &entry : json::member(reply, "contacts"))
                benchmark::DoNotOptimize(AccountContact::fromJson(entry));
        else if (reply.contains("threads"))
            for (const Json &entry : lenient::objectEntries(json::member(reply, "threads"))) {
                // Mail and text lists both use the key "threads" and are not told apart here, so
                // each entry passes through both readers: 500 mail threads make 1,000 reads in the
                // plain figure.
                benchmark::DoNotOptimize(MailThreadSummary::fromPayload(entry));
                benchmark::DoNotOptimize(TextThreadSummary::fromPayload(entry));
            }
        else if (json::member(json::member(reply, "thread"), "peer_e164").is_string())
            benchmark::DoNotOptimize(TextThreadPage::fromPayload(reply));
        else
            benchmark::DoNotOptimize(MailThreadPage::fromPayload(reply));
    }
    return bench::threadCpuMs() - start;
}

void report(benchmark::State &state, const char *unit, double uiMs, double plainMs,
            const bench::UiGapMeter &meter)
{
    // The unit becomes part of the counter's name: "refresh" gives ui_ms_per_refresh, "page" gives
    // ui_ms_per_page.
    state.counters[std::string("ui_ms_per_") + unit] = uiMs;
    state.counters[std::string("parse_ms_per_") + unit] = plainMs;
    // A plain time of zero gives a ratio of 0 instead of a division by zero.
    state.counters["ui_to_parse"] = plainMs > 0 ? uiMs / plainMs : 0;
    state.counters["longest_ms"] = meter.longestMs();
    state.counters["p99_ms"] = meter.percentileMs(0.99);
    // Only a run that entered a part has these two counters. The contacts benchmark never calls
    // enterPart and so goes without them.
    if (meter.partLongestMs() > 0) {
        state.counters[std::string(unit) + "_longest_ms"] = meter.partLongestMs();
        state.counters[std::string(unit) + "_p99_ms"] = meter.partPercentileMs(0.99);
    }
}

// Refreshes the page `kRefreshes` times with its thread open; the UI thread's time per refresh.
// The refreshes are the meter's part: their gaps are reported apart from the whole run's.
template <typename Page> double timedRefreshes(Page &page, bench::UiGapMeter &meter)
{
    double total = 0;
    for (int i = 0; i < kRefreshes; ++i) {
        // The part is entered once, before the first refresh; later rounds call enter instead, so
        // that all ten refreshes are gathered in a single part.
        if (i == 0)
            meter.enterPart("refresh");
        else
            meter.enter("refresh");
        const double start = bench::threadCpuMs();
        // The call returns at the refresh's first suspension. The pumping below delivers the
        // replies that let it go on, until the task is ready.
        QCoro::Task<> refreshing = page.refresh();
        bench::pumpUntilOrThrow([&] { return refreshing.isReady(); }, "a refresh did not end",
                                kTimeoutMs);
        // repaint() paints at once, where update() would leave it to a later turn of the loop, so
        // the cost of painting falls inside the measured time.
        page.repaint();
        total += bench::threadCpuMs() - start;
        meter.enter("between refreshes");
        // Lets deferred work run between refreshes. Its CPU time stays out of the total, which was
        // closed above, although the meter is still running.
        bench::pumpFor(20);
    }
    return total / kRefreshes;
}

// Shows the page, waits for its list (`listed` threads) and its first row (keyed `rowKeyPrefix` +
// "thread-" + id) to show, opens the first thread (`messages` long)
// until the row keyed `lastKey` (its last message's) is in the page's list, and times the refreshes;
// the UI thread's time per refresh. The gaps are measured from the first show on, so building the
// long thread counts towards the whole run's longest stall too, and over the refreshes alone; the
// process's first window frame is paid before, as a running client has paid it before any tab
// shows.
template <typename Page, typename Inputs>
double refreshWithTheFirstThreadOpen(Page &page, const Inputs &inputs, qsizetype listed,
                                     const QString &rowKeyPrefix, qsizetype messages,
                                     const QString &lastKey, bench::UiGapMeter &meter)
{
    bench::paintAFirstWindow();
    page.resize(1100, 860);
    page.show();
    meter.start();
    meter.enter("the first listing");
    page.setInputs(inputs);
    // The size is checked as well as the loading flag, so a page that has not yet begun to load
    // cannot pass. It also ensures that first() below has an element.
    bench::pumpUntilOrThrow([&] { return !page.loading() && page.threads().size() == listed; },
                            "the list did not load", kTimeoutMs);
    // The list's rows come a turn after its view; they are shown and painted before the thread
    // opens, as a person sees the list before choosing a thread.
    meter.enter("the first listing's rows");
    // Built from the page's own first thread, so it does not depend on how the page orders them.
    // For mail thread 0 it is "email-thread-" followed by uuid(1, 0).
    const QString firstRowKey = rowKeyPrefix + QStringLiteral("thread-") + page.threads().first().id;
    bench::pumpUntilOrThrow(
        [&] { return bool(test::paintedRow(page, firstRowKey)); },
        "the list's first row did not show", kTimeoutMs);
    // Gives what is left of the listing time to finish, so that it is not counted as part of
    // opening the thread.
    bench::pumpFor(30);
    meter.enter("opening the thread");
    QCoro::Task<> opening = page.open(page.threads().first());
    // Both conditions are needed: the task must have ended, and threadPage() must be set because
    // the next check dereferences it.
    bench::pumpUntilOrThrow([&] { return opening.isReady() && page.threadPage(); },
                            "the thread did not open", kTimeoutMs);
    // A shorter thread would make the refreshes look cheaper than the benchmark's name says, so
    // the run fails instead of reporting them.
    if (page.threadPage()->messages.size() != messages)
        throw std::runtime_error("the open thread lacks messages");
    meter.enter("the thread's later rows");
    // The message data is there before its rows are. Waiting for the last row keeps the building
    // of the long thread out of the refresh times.
    bench::pumpUntilOrThrow([&] { return bool(test::paintedRow(page, lastKey)); },
                            "the open thread's last message did not show", kTimeoutMs);
    // Does any outstanding painting now, so the first refresh is not charged for it.
    page.repaint();
    const double uiMs = timedRefreshes(page, meter);
    // Stopped before the caller reads the figures and before the page is destroyed, so tearing
    // down the widgets does not count as a stall.
    meter.stop();
    return uiMs;
}

void BM_EmailRefreshOf500ThreadsWithA200MessageThreadOpen(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    // Built outside the loop, so the replies, server and gateway are ready before timing starts,
    // and destroyed after the page that uses the gateway.
    Bench bench;
    for (auto _ : state) {
        EmailPage page(bench.clock);
        EmailPageInputs inputs;
        inputs.bot = Bench::nova();
        inputs.shown = true;
        inputs.configured = true;
        inputs.mailRunner = bench.runner();
        inputs.sendToChat = &accepted;
        bench::UiGapMeter meter;
        const double uiMs =
            refreshWithTheFirstThreadOpen(page, inputs, kMailThreads, QStringLiteral("email-"),
                                          kOpenMailMessages,
                                          QStringLiteral("email-message-") +
                                              QString::fromStdString(uuid(2, kOpenMailMessages - 1)),
                                          meter);
        // The mailbox, list and open thread together are set against one refresh, since uiMs is
        // already an average per refresh.
        const double plainMs =
            parseMs({bench.replies->mailbox, bench.replies->mailList, bench.replies->mailThread});
        report(state, "refresh", uiMs, plainMs, meter);
    }
}
// One iteration already holds ten refreshes. The benchmark's own time is wall time for the whole
// pass, set-up and waits included; the figures to compare are in the counters.
BENCHMARK(BM_EmailRefreshOf500ThreadsWithA200MessageThreadOpen)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TextsRefreshWithA2000MessageThreadOpen(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    Bench bench;
    for (auto _ : state) {
        TextsPage page(bench.clock);
        TextsPageInputs inputs;
        inputs.bot = Bench::nova();
        inputs.shown = true;
        inputs.configured = true;
        inputs.messagingRunner = bench.runner();
        inputs.sendToChat = &accepted;
        bench::UiGapMeter meter;
        // Text rows are keyed by position and not by id as mail rows are, so the last one is
        // "texts-message-1999". If either keying changes, the wait for the last row runs into its
        // time limit.
        const double uiMs =
            refreshWithTheFirstThreadOpen(page, inputs, kTextThreads, QStringLiteral("texts-"),
                                          kTextMessages,
                                          QStringLiteral("texts-message-%1").arg(kTextMessages - 1),
                                          meter);
        const double plainMs = parseMs(
            {bench.replies->textingStatus, bench.replies->textList, bench.replies->textThread});
        report(state, "refresh", uiMs, plainMs, meter);
    }
}
BENCHMARK(BM_TextsRefreshWithA2000MessageThreadOpen)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A coroutine with its arguments taken by value: the pointer, query and cursor live in its own
// frame across the await. Written as a lambda coroutine with a capture, it would depend on the
// lambda object living that long.
QCoro::Task<AccountContactPage> listThrough(HttpControlPlaneGateway *gateway, QString query,
                                            std::optional<QString> cursor)
{
    QCoro::Task<AccountContactPage> listing =
        gateway->contacts().listAccountContacts(std::move(query), std::move(cursor));
    co_return co_await std::move(listing);
}

void BM_FiveThousandContactsOverAHundredPages(benchmark::State &state)
{
    design::applyDesignTheme(*qApp, design::buildOrvoDesignTheme());
    Bench bench;
    for (auto _ : state) {
        AccountContactsController controller(
            true, [] { return true; }, &bench.clock);
        AccountContactsCallbacks callbacks;
        HttpControlPlaneGateway *open = &bench.gateway;
        callbacks.listContacts = [open](QString query, std::optional<QString> cursor) {
            return listThrough(open, std::move(query), std::move(cursor));
        };
        controller.setCallbacks(callbacks);
        // Declared after the controller, so the window and the child widgets that hold a pointer
        // to the controller are destroyed first.
        QWidget window;
        window.resize(1100, 800);
        auto *row = new QHBoxLayout(&window);
        row->setContentsMargins(0, 0, 0, 0);
        auto *list = new AccountContactsSidebarList(&window);
        list->setFixedWidth(300);
        list->setController(&controller);
        row->addWidget(list);
        row->addWidget(new AccountContactDetailsPage(&controller, &window), 1);
        bench::paintAFirstWindow();
        bench::UiGapMeter meter;
        meter.start();
        // The meter is already running, so a stall while showing the window counts towards the
        // longest gap, but its CPU time is not in the total, which starts with the first page's
        // wait.
        window.show();
        double total = 0;
        {
            meter.enter("first page");
            const double start = bench::threadCpuMs();
            // Nothing here calls load for the first page: the controller and its views have to
            // start it themselves once the callbacks are set, or this wait runs out.
            bench::pumpUntilOrThrow(
                [&] { return !controller.contacts().isEmpty() && !controller.loading(); },
                "the first page did not load", kTimeoutMs);
            window.repaint();
            total += bench::threadCpuMs() - start;
        }
        // Runs 99 times, for cursors p1 to p99, and stops when the last page brings no cursor.
        // Each task is awaited to its end before the cursor is read again, so pages load strictly
        // one after another.
        while (controller.nextCursor()) {
            meter.enter("next page");
            const double start = bench::threadCpuMs();
            QCoro::Task<> more = controller.load(true, controller.nextCursor());
            bench::pumpUntilOrThrow([&] { return more.isReady(); }, "a page did not load",
                                    kTimeoutMs);
            window.repaint();
            total += bench::threadCpuMs() - start;
        }
        meter.stop();
        // Shows that the pages were added to one another and that none was skipped; otherwise the
        // division by 100 pages below would understate the cost.
        if (controller.contacts().size() != kContactPages * kContactsPerPage)
            throw std::runtime_error("the list did not take all 5,000 contacts");
        const double plainMs = parseMs(bench.replies->contactPages);
        // Both totals cover all 100 pages, so both are divided by the same count and the ratio is
        // unchanged by it.
        report(state, "page", total / kContactPages, plainMs / kContactPages, meter);
    }
}
BENCHMARK(BM_FiveThousandContactsOverAHundredPages)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
} // namespace orvo

// Needs a QApplication, not just a QCoreApplication, because the benchmarks create widgets and
// apply the theme to qApp.
int main(int argc, char **argv)
{
    return orvo::bench::runBenchmarks<QApplication>(argc, argv);
}
