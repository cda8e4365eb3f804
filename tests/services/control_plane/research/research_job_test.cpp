/*
 * Checks which research job fields are accepted and how a job's state and report files decide
 * whether it can be saved. Both tests take a fresh copy of one valid finished job, change or
 * remove keys, and read it through ResearchJob::fromJson. The limits are mostly tested in pairs,
 * the longest accepted text and one character more.
 */
#include "core/json.h"
#include "services/control_plane/research/research_job.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

using test::localFailure;
using test::parsed;

// Some values look odd but must be accepted: budget_used_percent may pass 100, as 250 shows, and
// the contents of sources_target and files do not stop the read.
Json researchJobJson()
{
    return parsed(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","size":"quick","state":"done",
        "bot_id":"bot-1","title":"T","phase":"p","step":"s","sources_read":0,"notes":0,
        "elapsed_seconds":12,"time_limit_seconds":600,"budget_used_percent":250,
        "report_kind":"full","folder":"research/t","md_state":"written","docx_state":"pending",
        "sources_target":"anything","files":[1]})");
}

TEST(ResearchJobRecord, AcceptedAndRejectedFields)
{
    const ResearchJob job = ResearchJob::fromJson(researchJobJson());
    EXPECT_EQ(job.botId, QStringLiteral("bot-1"));
    EXPECT_EQ(job.elapsedSeconds, 12);
    // The sample has no such key, so a missing message id reads as no value.
    EXPECT_EQ(job.deliveryMessageId, std::nullopt);

    struct Case {
        const char *key;
        Json value; // "<erase>" removes the key
        bool accepted;
    };
    // Builds a text of exactly count characters for the length limits.
    const auto units = [](int count) { return QString(count, u'x').toStdString(); };
    // Pairs such as title at 80 and 81 fix a limit from both sides. Empty text depends on the
    // field: step and folder refuse it, end_reason takes it. Numbers must be JSON integers, so
    // 12.0 is refused although it equals the sample's 12. An upper-case id is refused as well.
    const Case cases[] = {
        {"id", "0F8FAD5B-D9CB-469F-A165-70867728950E", false},
        {"size", "huge", false},
        {"state", "paused", false},
        {"bot_id", units(63), true},
        {"bot_id", units(64), false},
        {"title", units(80), true},
        {"title", units(81), false},
        {"phase", units(33), false},
        {"step", units(300), true},
        {"step", units(301), false},
        {"step", "", false},
        {"folder", units(200), true},
        {"folder", units(201), false},
        {"folder", "", false},
        {"end_reason", units(40), true},
        {"end_reason", units(41), false},
        {"end_reason", "", true},
        {"report_kind", units(17), false},
        {"delivery_message_id", units(80), true},
        {"delivery_message_id", units(81), false},
        {"started_message_id", units(81), false},
        {"budget_used_percent", -1, false},
        {"elapsed_seconds", 12.0, false},
        {"time_limit_seconds", "600", false},
        {"md_state", "", false},
        {"docx_state", "<erase>", false},
        {"notes", "<erase>", false},
    };
    for (const Case &c : cases) {
        // Rebuilt for each case, so an erased or spoiled key does not carry over to the next one.
        Json value = researchJobJson();
        if (c.value == "<erase>")
            value.erase(c.key);
        else
            value[c.key] = c.value;
        // No failure text means the job was read.
        const auto failure = localFailure([&] { ResearchJob::fromJson(value); });
        if (c.accepted)
            EXPECT_EQ(failure, std::nullopt) << c.key;
        else
            EXPECT_EQ(failure, QStringLiteral("The Orvo server returned an invalid research job."))
                << c.key << " " << c.value.dump();
    }
}

TEST(ResearchJobRecord, CanSave)
{
    struct Case {
        const char *state;
        Json reportKind; // "<erase>" leaves it out
        const char *md;
        const char *docx;
        bool canSave;
    };
    // Saving takes three things together: a state of done or failed, a report_kind that is neither
    // null nor missing, and at least one of the two files not yet written. The first two rows
    // differ only in docx_state, and once both files are written there is nothing left to save. In
    // the writing row only the state stands in the way.
    const Case cases[] = {
        {"done", "full", "written", "pending", true},
        {"done", "full", "written", "written", false},
        {"done", "", "pending", "pending", true}, // an empty kind counts as present
        {"done", nullptr, "pending", "pending", false},
        {"done", "<erase>", "pending", "pending", false},
        {"writing", "full", "pending", "pending", false},
        {"failed", "partial", "pending", "written", true},
    };
    for (const Case &c : cases) {
        Json value = researchJobJson();
        value["state"] = c.state;
        if (c.reportKind == "<erase>")
            value.erase("report_kind");
        else
            value["report_kind"] = c.reportKind;
        value["md_state"] = c.md;
        value["docx_state"] = c.docx;
        const ResearchJob job = ResearchJob::fromJson(value);
        EXPECT_EQ(job.canSave(), c.canSave) << c.state << " " << c.reportKind.dump();
        // Of the three states used here only writing counts as active; a failed job is as finished
        // as a done one.
        EXPECT_EQ(job.isActive(), QByteArray(c.state) == "writing");
    }
}

} // namespace
} // namespace orvo
