#pragma once

// Holds the On-Demand readers of the large server pages to the document readers: one reply body
// read both ways (the JSON call's reading of the body, then the record reader; or the page
// reader on the bytes) must give the same page or fail with the same sentence.

#include "core/json.h"
#include "services/control_plane/chat/chat_feed.h"
#include "services/control_plane/gateway/control_plane_errors.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/reply_readers.h"
#include "services/control_plane/runs/agent_runs.h"
#include "support/json_mutations.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace orvo::test {

// The body as the JSON call reads it, handed to `read`.
template <class Read> auto throughReplyDocument(const QByteArray &body, Read read)
{
    const auto reply = reply::decodeStrictJson(body);
    if (!reply || !reply->is_object())
        throw ControlPlaneException(QString::fromUtf8(control_plane::kInvalidJsonSentence));
    return read(*reply);
}

struct FeedPageOutcome {
    std::optional<QString> failure;
    QList<ChatFeedItem> items;
    std::int64_t nextAfterSeq = 0;
    bool hasMore = false;

    bool operator==(const FeedPageOutcome &other) const = default;
};

template <class Read> FeedPageOutcome feedPageOutcome(Read read)
{
    FeedPageOutcome outcome;
    try {
        const ChatFeedPage page = read();
        outcome.items = page.items;
        outcome.nextAfterSeq = page.nextAfterSeq;
        outcome.hasMore = page.hasMore;
    } catch (const ControlPlaneException &failure) {
        outcome.failure = failure.message();
    }
    return outcome;
}

// Both feed page readers on `body`; the outcome, which they share.
inline FeedPageOutcome expectFeedReadersAgree(const QByteArray &body)
{
    const FeedPageOutcome document = feedPageOutcome([&] {
        return throughReplyDocument(
            body, [](const Json &reply) { return ChatFeedPage::fromJson(reply); });
    });
    const FeedPageOutcome onDemand = feedPageOutcome([&] { return ChatFeedPage::fromReply(body); });
    EXPECT_EQ(onDemand.failure, document.failure) << body.constData();
    EXPECT_TRUE(onDemand == document) << body.constData();
    return document;
}

// A page holding `item` alone.
inline QByteArray feedPageOf(const Json &item)
{
    Json page = Json::object();
    page["items"] = Json::array({item});
    page["next_after_seq"] = 7;
    page["has_more"] = true;
    return json::dumpCompact(page);
}

struct EventPageOutcome {
    std::optional<QString> failure;
    QList<AgentRunEvent> events;

    bool operator==(const EventPageOutcome &other) const
    {
        if (failure != other.failure || events.size() != other.events.size())
            return false;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const AgentRunEvent &a = events[i];
            const AgentRunEvent &b = other.events[i];
            if (a.seq != b.seq || a.eventType != b.eventType || a.createdAt != b.createdAt ||
                a.addressable != b.addressable || a.data() != b.data() ||
                a.data().dump() != b.data().dump())
                return false;
        }
        return true;
    }
};

template <class Read> EventPageOutcome eventPageOutcome(Read read)
{
    EventPageOutcome outcome;
    try {
        outcome.events = read();
    } catch (const ControlPlaneException &failure) {
        outcome.failure = failure.message();
    }
    return outcome;
}

// Both run-event page readers on `body`; the outcome, which they share.
inline EventPageOutcome expectEventReadersAgree(const QByteArray &body)
{
    const EventPageOutcome document = eventPageOutcome([&] {
        return throughReplyDocument(body, [](const Json &reply) { return runs::eventPage(reply); });
    });
    const EventPageOutcome onDemand =
        eventPageOutcome([&] { return runs::eventPageOfReply(body); });
    EXPECT_EQ(onDemand.failure, document.failure) << body.constData();
    EXPECT_TRUE(onDemand == document) << body.constData();
    return document;
}

// A page holding `event` alone.
inline QByteArray eventPageOf(const Json &event)
{
    return json::dumpCompact(Json{{"events", Json::array({event})}});
}

// A fixed sequence of `count` damaged copies of `fixture`, each held to `expectAgree` (one of the
// two above); some must still read, or the comparison would only be of refusals.
template <class ExpectAgree>
void expectMutatedPagesReadAlike(const QByteArray &fixture, std::uint32_t seed, int count,
                                 ExpectAgree expectAgree)
{
    JsonMutator mutator(seed);
    int read = 0;
    for (int n = 0; n < count; ++n) {
        read += expectAgree(mutator.mutate(fixture)).failure ? 0 : 1;
        if (::testing::Test::HasFailure())
            return;
    }
    EXPECT_GT(read, count / 30);
}

} // namespace orvo::test
