#include "home_account_fixture.h"

#include "core/json.h"
#include "ui/chat/chat_panel_inputs.h"
#include "ui/home/home_chat_panel_inputs.h"

namespace orvo::test {
namespace {

const QByteArray kBindingsSkill =
    R"({"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","bot_id":"bot-a","name":"File an invoice",)"
    R"("instructions":"Use the March template.","demonstration":{"kind":"human_input_example",)"
    R"("steps":[{"step_number":1,"events":[{"type":"click","x":4}],"explanation":null}]}})";

class HomeDetailsBindingsTest : public HomeAccountTest {
protected:
    ChatDetailsCallbacks details()
    {
        world.addBot(QStringLiteral("bot-a"));
        home->selection.selectedBotId = QStringLiteral("bot-a");
        return buildChatPanelInputs(*home, 900).detailsCallbacks;
    }
};

TEST_F(HomeDetailsBindingsTest, EveryDetailsCallbackIsBoundWhileAServerIsConfigured)
{
    startQuiet();
    const ChatDetailsCallbacks bound = details();
    const QList<bool> present{bool(bound.loadModelProfile),
                              bool(bound.assignModelProfile),
                              bool(bound.loadTeachingSkills),
                              bool(bound.readTeachingSkill),
                              bool(bound.deleteTeachingSkill),
                              bool(bound.loadTeachingSessions),
                              bool(bound.readTeachingSession),
                              bool(bound.updateTeachingStepExplanation),
                              bool(bound.removeTeachingStep),
                              bool(bound.saveTeachingSkill),
                              bool(bound.requestMemory),
                              bool(bound.loadPeerActivity),
                              bool(bound.loadConnectors),
                              bool(bound.openBusinessSetup),
                              bool(bound.withMessagingGateway),
                              bool(bound.withMailGateway),
                              bool(bound.loadAutonomy),
                              bool(bound.saveAutonomy),
                              bool(bound.loadBotSystem),
                              bool(bound.resetBotSystem),
                              bool(bound.onEditBot)};
    EXPECT_FALSE(present.contains(false)) << present.indexOf(false);
}

TEST_F(HomeDetailsBindingsTest, AnswersAreTheHomesRecords)
{
    startQuiet();
    server.reply("GET", "/v1/computers/bot-a/skills",
                 ScriptedReply::json(200, "{\"skills\":[" + kBindingsSkill + "]}"));
    server.reply("POST", "/v1/teaching-sessions/0f8fad5b-d9cb-469f-a165-70867728950e/skills",
                 ScriptedReply::json(200, "{\"skill\":" + kBindingsSkill + "}"));
    server.reply("DELETE", "/v1/computers/bot-a/skills/6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                 ScriptedReply::json(
                     200, R"({"deleted":true,"id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"));
    server.reply(
        "GET", "/v1/connectors",
        ScriptedReply::json(200, R"({"connectors":[{"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301",)"
                                 R"("label":"Helpdesk","slug":"helpdesk","endpoint":)"
                                 R"("https://mcp.example/helpdesk","transport":"http",)"
                                 R"("auth_required":true,"enabled":true,"available":true}]})"));
    const ChatDetailsCallbacks bound = details();

    const QList<TeachingSkill> skills = await(bound.loadTeachingSkills(QStringLiteral("bot-a")));
    ASSERT_EQ(skills.size(), 1);
    EXPECT_EQ(skills[0].name, QStringLiteral("File an invoice"));
    const TeachingSkill saved = await(bound.saveTeachingSkill(
        QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"), QStringLiteral("File an invoice"),
        QStringLiteral("Use the March template.")));
    EXPECT_EQ(saved.botId, QStringLiteral("bot-a"));
    EXPECT_EQ(
        server
            .requestsTo("POST", "/v1/teaching-sessions/0f8fad5b-d9cb-469f-a165-70867728950e/skills")
            .value(0)
            .body,
        QByteArray(R"({"name":"File an invoice","instructions":"Use the March template."})"));
    await(bound.deleteTeachingSkill(QStringLiteral("bot-a"),
                                    QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8")));

    const QList<Connector> connectors = await(bound.loadConnectors());
    ASSERT_EQ(connectors.size(), 1);
    EXPECT_EQ(connectors[0].id, QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    EXPECT_FALSE(connectors[0].toolCount.has_value());
}

TEST_F(HomeDetailsBindingsTest, PeerActivityCursorsReachTheirLists)
{
    startQuiet();
    server.reply(
        "GET", "/v1/computers/bot-a/peer-messages",
        ScriptedReply::json(200, R"({"messages":[],"truncated":false,"next_cursor":null})"));
    server.reply(
        "GET", "/v1/computers/bot-a/peer-handoffs",
        ScriptedReply::json(200, R"({"handoffs":[],"truncated":false,"next_cursor":null})"));
    const ChatDetailsCallbacks bound = details();
    await(bound.loadPeerActivity(QStringLiteral("bot-a"), 12, 0));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-messages").value(0).query,
              QByteArray("direction=all&after_seq=12&limit=50"));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-handoffs").value(0).query,
              QByteArray("after_seq=0&limit=50"));
}

TEST_F(HomeDetailsBindingsTest, TheModelProfileIsKeptByTheHome)
{
    startQuiet();
    server.reply("GET", "/v1/model-profiles",
                 ScriptedReply::json(200, R"({"profiles":[{"id":)"
                                          R"("7c9e6679-7425-40de-944b-e07fc1f90ae7","name":"Fast",)"
                                          R"("provider":"openai","model":"gpt-x"}]})"));
    server.reply("GET", "/v1/computers/bot-a/model-profile",
                 ScriptedReply::json(200,
                                     R"({"profile":null,"assignment":{"bot_id":"bot-a",)"
                                     R"("profile_id":"7c9e6679-7425-40de-944b-e07fc1f90ae7"}})"));
    const ChatDetailsCallbacks bound = details();
    const auto [profiles, assignment] = await(bound.loadModelProfile(QStringLiteral("bot-a")));
    ASSERT_EQ(profiles.size(), 1);
    EXPECT_EQ(profiles[0].name, QStringLiteral("Fast"));
    EXPECT_EQ(assignment, home->account.modelAssignments.value(QStringLiteral("bot-a")));

    // The explanation's none is sent as null, which clears it.
    const QByteArray stepPath = "/v1/teaching-sessions/0f8fad5b-d9cb-469f-a165-70867728950e/"
                                "steps/6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    server.reply("PATCH", stepPath, ScriptedReply::json(500, R"({})"));
    accountFailureOf(bound.updateTeachingStepExplanation(
        QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"),
        QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"), std::nullopt));
    EXPECT_EQ(server.requestsTo("PATCH", stepPath).value(0).body,
              QByteArray(R"({"explanation":null})"));
}

} // namespace
} // namespace orvo::test
