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

Json bindingsParsed(const char *text)
{
    return json::parse(QByteArray(text)).value();
}

TEST_F(HomeDetailsBindingsTest, EveryDetailsCallbackIsBoundWhileAServerIsConfigured)
{
    startQuiet();
    const ChatDetailsCallbacks bound = details();
    const QList<bool> present{
        bool(bound.loadModelProfile),    bool(bound.assignModelProfile),
        bool(bound.loadTeachingSkills),  bool(bound.readTeachingSkill),
        bool(bound.deleteTeachingSkill), bool(bound.loadTeachingSessions),
        bool(bound.readTeachingSession), bool(bound.updateTeachingStepExplanation),
        bool(bound.removeTeachingStep),  bool(bound.saveTeachingSkill),
        bool(bound.requestMemory),       bool(bound.loadPeerActivity),
        bool(bound.loadConnectors),      bool(bound.onOpenBusinessSetup)};
    EXPECT_FALSE(present.contains(false)) << present.indexOf(false);
}

TEST_F(HomeDetailsBindingsTest, AnswersAreTheRecordsInTheServersKeys)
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

    const Json skills = await(bound.loadTeachingSkills(bindingsParsed(R"({"bot_id":"bot-a"})")));
    EXPECT_EQ(skills,
              (Json{{"skills", Json::array({bindingsParsed(kBindingsSkill.constData())})}}));
    const Json saved = await(bound.saveTeachingSkill(bindingsParsed(
        R"({"session_id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"File an invoice",)"
        R"("instructions":"Use the March template."})")));
    EXPECT_EQ(TeachingSkill::fromJson(saved["skill"]).name, QStringLiteral("File an invoice"));
    EXPECT_EQ(
        server
            .requestsTo("POST", "/v1/teaching-sessions/0f8fad5b-d9cb-469f-a165-70867728950e/skills")
            .value(0)
            .body,
        QByteArray(R"({"name":"File an invoice","instructions":"Use the March template."})"));
    EXPECT_EQ(await(bound.deleteTeachingSkill(bindingsParsed(
                  R"({"bot_id":"bot-a","skill_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"))),
              Json::object());

    const Json listed = await(bound.loadConnectors(Json::object()));
    const QList<Connector> connectors = connectors::readConnectorList(listed);
    ASSERT_EQ(connectors.size(), 1);
    EXPECT_EQ(connectors[0].id, QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301"));
    EXPECT_TRUE(listed["connectors"][0]["tool_count"].is_null());
}

TEST_F(HomeDetailsBindingsTest, PeerActivityCursorsComeFromTheArguments)
{
    startQuiet();
    server.reply(
        "GET", "/v1/computers/bot-a/peer-messages",
        ScriptedReply::json(200, R"({"messages":[],"truncated":false,"next_cursor":null})"));
    server.reply(
        "GET", "/v1/computers/bot-a/peer-handoffs",
        ScriptedReply::json(200, R"({"handoffs":[],"truncated":false,"next_cursor":null})"));
    const ChatDetailsCallbacks bound = details();
    const Json snapshot = await(bound.loadPeerActivity(bindingsParsed(
        R"({"bot_id":"bot-a","after_message_sequence":12,"after_handoff_sequence":null})")));
    EXPECT_EQ(snapshot, bindingsParsed(R"({"messages":{"messages":[],"truncated":false,
        "next_cursor":null},"handoffs":{"handoffs":[],"truncated":false,"next_cursor":null}})"));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-messages").value(0).query,
              QByteArray("direction=all&after_seq=12&limit=50"));
    EXPECT_EQ(server.requestsTo("GET", "/v1/computers/bot-a/peer-handoffs").value(0).query,
              QByteArray("after_seq=0&limit=50"));

    // Arguments that cannot be sent are refused before any request.
    server.clearRequests();
    const struct {
        const char *arguments;
        QString sentence;
    } refused[] = {
        {R"({})", QStringLiteral("Choose a teammate first.")},
        {R"({"bot_id":""})", QStringLiteral("Choose a teammate first.")},
        {R"({"bot_id":"bot-a","after_message_sequence":"12"})",
         QStringLiteral("The peer activity cursor is invalid.")},
        {R"({"bot_id":"bot-a","after_handoff_sequence":1.5})",
         QStringLiteral("The peer activity cursor is invalid.")},
    };
    for (const auto &row : refused) {
        EXPECT_EQ(accountFailureOf(bound.loadPeerActivity(bindingsParsed(row.arguments))),
                  row.sentence)
            << row.arguments;
    }
    EXPECT_EQ(accountFailureOf(bound.loadTeachingSessions(Json::object())),
              QStringLiteral("Choose a teammate first."));
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-a/peer-messages").isEmpty());
    EXPECT_TRUE(server.requestsTo("GET", "/v1/computers/bot-a/teaching-sessions").isEmpty());
}

TEST_F(HomeDetailsBindingsTest, TheModelProfileAnswerReadsBackThroughTheRecordReaders)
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
    const Json answer = await(bound.loadModelProfile(bindingsParsed(R"({"bot_id":"bot-a"})")));
    EXPECT_EQ(ModelProfile::fromJson(answer["profiles"][0]).name, QStringLiteral("Fast"));
    const BotModelProfileAssignment assignment =
        BotModelProfileAssignment::fromJson(answer["assignment"]);
    EXPECT_EQ(assignment, home->account.modelAssignments.value(QStringLiteral("bot-a")));
    EXPECT_EQ(assignment.botId, QStringLiteral("bot-a"));
}

} // namespace
} // namespace orvo::test
