#include "gst_support.h"

#include "support/async.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orvo {
namespace {

QCoro::Task<> awaitInto(std::function<void(GstPromise *)> start,
                        std::shared_ptr<std::optional<QString>> answer)
{
    const gst::StructurePtr reply = co_await gst::awaitPromise(std::move(start));
    *answer = reply ? QString::fromUtf8(gst_structure_get_name(reply.get())) : QString();
}

// Every way a promise can end ends its wait: an answer gives a copy of it, anything else none.
TEST(GstPromiseWait, EveryEndOfThePromiseEndsTheWait)
{
    ASSERT_TRUE(gst::startStack({}, "The promise test"));
    const struct {
        const char *name;
        std::function<void(GstPromise *)> start;
        QString expected;
    } cases[] = {
        {"answered",
         [](GstPromise *promise) {
             gst_promise_reply(promise, gst_structure_new_empty("answer"));
         },
         QStringLiteral("answer")},
        {"interrupted", [](GstPromise *promise) { gst_promise_interrupt(promise); }, QString()},
        {"expired", [](GstPromise *promise) { gst_promise_expire(promise); }, QString()},
        // As an element does that is shut down with the request still queued.
        {"let go of unanswered", [](GstPromise *) {}, QString()},
    };
    for (const auto &c : cases) {
        auto answer = std::make_shared<std::optional<QString>>();
        awaitInto(c.start, answer);
        ASSERT_TRUE(test::processEventsUntil([&] { return answer->has_value(); }, 5000))
            << c.name;
        EXPECT_EQ(**answer, c.expected) << c.name;
    }
}

} // namespace
} // namespace orvo
