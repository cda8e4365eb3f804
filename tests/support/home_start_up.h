#pragma once

#include "support/fake_control_plane.h"

namespace orvo::test {

// What a home asks the server as it opens, answered as for a fresh account: no computers, the
// settings the chat-state load reads (each listing starts it), and an empty attention inbox.
inline void answerHomeStartUp(FakeControlPlane &server, bool agentRuns)
{
    server.reply("GET", "/v1/computers", ScriptedReply::json(200, R"({"computers":[]})"));
    server.reply("GET", "/v1/settings",
                 ScriptedReply::json(200, agentRuns ? R"({"settings":{"agent_runs":true}})"
                                                    : R"({"settings":{"agent_runs":false}})"));
    server.reply("GET", "/v1/account/inbox",
                 ScriptedReply::json(200, R"({"items":[],"total_count":0,"counts_by_bot":{},)"
                                          R"("next_cursor":null})"));
    // The storage report of the banners and the account menu; a fresh account has none yet.
    server.reply("GET", "/v1/account/storage",
                 ScriptedReply::json(404, R"({"error":"not_found"})"));
    // The visible bot's recent activity and the watchers' threads, for the tests' usual bots.
    for (const char *bot : {"bot-a", "bot-b", "bot-c"}) {
        const QByteArray computer = QByteArray("/v1/computers/") + bot;
        server.reply("GET", computer + "/activity", ScriptedReply::json(200, R"({"activity":[]})"));
        server.reply("GET", computer + "/texts", ScriptedReply::json(200, R"({"threads":[]})"));
        server.reply("GET", computer + "/mail", ScriptedReply::json(200, R"({"threads":[]})"));
    }
    // The account's contacts for the sidebar and its calendar connections, both empty.
    server.reply("GET", "/v1/contacts",
                 ScriptedReply::json(200, R"({"contacts":[],"next_cursor":null})"));
    server.reply("GET", "/v1/calendar/connections",
                 ScriptedReply::json(200, R"({"connections":[],"providers":[]})"));
    // The signed-in user's profile for the rail; a failed load shows nothing.
    server.reply("GET", "/v1/account/profile",
                 ScriptedReply::json(404, R"({"error":"not_found"})"));
}

} // namespace orvo::test
