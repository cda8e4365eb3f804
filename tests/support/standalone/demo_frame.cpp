/*
 * Answers three kinds of GET request with canned data: the list of computers, the account's
 * storage and each bot's workspace. demoFrameRoutes returns the handler, which compares the path
 * exactly, builds the body from the table of bots or from fixed figures, and leaves everything
 * else unanswered. No state is kept between requests; the storage report's measuring time alone
 * moves with the clock.
 */
#include "demo_frame.h"

#include "core/json.h"

#include <QDateTime>

namespace orvo::test {
namespace {

struct DemoFrameBot {
    const char *id;
    const char *name;
    const char *description;
    const char *conversationId;
    bool desktopReady;
};

// Both the computers list and the workspace routes are built from this table, so a new row shows
// up in both; its id becomes part of the path.
const DemoFrameBot kDemoFrameBots[] = {
    {"nova", "Nova", "Research lead: reads, compares and summarises sources", "conv-nova", true},
    {"atlas", "Atlas", "Operations: inbox, calendar and follow-ups", "conv-atlas", false},
};

ScriptedReply demoFrameJson(const Json &body)
{
    return ScriptedReply::json(200, json::dumpCompact(body));
}

Json demoFrameComputers()
{
    Json computers = Json::array();
    for (const DemoFrameBot &bot : kDemoFrameBots)
        computers.push_back(Json{{"bot_id", bot.id},
                                 {"state", "running"},
                                 {"desired_state", "running"},
                                 {"actual_state", "running"},
                                 {"desktop_ready", bot.desktopReady}});
    return Json{{"computers", computers}};
}

// Most of the quota used, measured a few minutes ago: the warning banner and the account menu's
// storage line both show.
Json demoFrameStorage()
{
    // Taken from the clock at each request, so the report stays seven minutes old: asked at 12:07
    // UTC, it says 12:00.
    const QString measured = QDateTime::currentDateTimeUtc().addSecs(-7 * 60).toString(Qt::ISODate);
    // The figures have to agree when changed: 8.6 of 10 GB used gives 86 percent and leaves 1.4 GB
    // free.
    return Json{{"storage",
                 {{"limit_label", "10 GB"},
                  {"used_label", "8.6 GB"},
                  {"limit_bytes", 10'000'000'000LL},
                  {"used_bytes", 8'600'000'000LL},
                  {"free_bytes", 1'400'000'000LL},
                  {"percent", 86},
                  {"level", "warning"},
                  {"enforced", true},
                  {"measured_at", measured.toStdString()},
                  {"complete", true}}}};
}

} // namespace

FakeControlPlane::Handler demoFrameRoutes()
{
    return [](const RecordedRequest &request) -> std::optional<ScriptedReply> {
        if (request.method != "GET")
            return std::nullopt;
        if (request.path == "/v1/computers")
            return demoFrameJson(demoFrameComputers());
        if (request.path == "/v1/account/storage")
            return demoFrameJson(demoFrameStorage());
        for (const DemoFrameBot &bot : kDemoFrameBots) {
            // For "nova" this compares with "/v1/computers/nova/workspace"; an id outside the
            // table falls through to no answer.
            if (request.path == QByteArray("/v1/computers/") + bot.id + "/workspace")
                return demoFrameJson(Json{{"workspace",
                                           {{"bot_id", bot.id},
                                            {"name", bot.name},
                                            {"description", bot.description},
                                            {"instructions", ""},
                                            {"conversation_id", bot.conversationId}}}});
        }
        return std::nullopt;
    };
}

} // namespace orvo::test
