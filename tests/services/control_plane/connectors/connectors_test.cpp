/*
 * Checks the connector list over the scripted server and the connector record on its own. The wire
 * tests cover the request sent, the fields read and the largest list accepted; the record tests
 * cover which fields may be absent or null, and that writing a record and reading it again loses
 * nothing. They all start from one valid sample, which the record tests alter a key at a time.
 */
#include "core/json.h"
#include "services/control_plane/connectors/connectors.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

// The same ID as in connectorSample(), but in lower case. Comparing against it shows that reading
// a connector normalises the case of its ID.
const char *const kConnectorsId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";

// Returns a fresh value per call, so a test can change or erase keys without affecting another. It
// must stay fully valid, because the rejection cases rely on their single edit being the only
// fault.
Json connectorSample()
{
    return test::parsed(R"({"id":"3F2504E0-4F89-41D3-9A0C-0305E82C3301","label":"Helpdesk",
        "slug":"helpdesk","endpoint":"https://mcp.example/helpdesk","transport":"http",
        "auth_required":true,"enabled":true,"available":false,"tool_count":4,
        "credential_status":"connected","discovery_status":null})");
}

// The entries are identical, ID included. A list of 32 of them is accepted, so repeated IDs are
// not refused when a list is read.
QByteArray connectorListOf(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(connectorSample());
    Json reply = Json::object();
    reply["connectors"] = list;
    return QByteArray::fromStdString(reply.dump());
}

using ConnectorsGatewayTest = test::GatewayTest;

TEST_F(ConnectorsGatewayTest, ListsConnectorsOnTheWire)
{
    // 32 entries is the upper limit; the next test sends one more and expects the whole list to be
    // refused, not cut short.
    answer("GET", "/v1/connectors", connectorListOf(32));
    const QList<Connector> listed = test::await(gateway->connectors().listConnectors());
    ASSERT_EQ(listed.size(), 32);
    const Connector &first = listed.first();
    EXPECT_EQ(first.id, QString::fromLatin1(kConnectorsId));
    EXPECT_EQ(first.label, QStringLiteral("Helpdesk"));
    EXPECT_EQ(first.endpoint, QStringLiteral("https://mcp.example/helpdesk"));
    EXPECT_TRUE(first.authRequired);
    EXPECT_TRUE(first.enabled);
    EXPECT_FALSE(first.available);
    EXPECT_EQ(first.toolCount, 4);
    EXPECT_EQ(first.credentialStatus, QStringLiteral("connected"));
    // The sample holds null here, which reads as no value and not as an empty string.
    EXPECT_EQ(first.discoveryStatus, std::nullopt);

    const test::RecordedRequest request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/v1/connectors");
    EXPECT_EQ(request.query, "");
    EXPECT_EQ(request.body, "");
}

TEST_F(ConnectorsGatewayTest, ThirtyThreeConnectorsAreRefused)
{
    answer("GET", "/v1/connectors", connectorListOf(33));
    test::expectFixedFailure(test::failureOf(gateway->connectors().listConnectors()),
                             QStringLiteral("The Orvo server returned an invalid connector list."));
}

TEST(ConnectorRecord, RejectsABadConnector)
{
    const QString invalid = QStringLiteral("The Orvo server returned an invalid connector.");
    struct Case {
        const char *name;
        const char *key;
        const char *value; // nullptr removes the key
        QString sentence;  // empty: accepted
    };
    // A tool count must be a whole number from 0 up: 0 passes, while -1 and the real number 4.0
    // fail. The statuses are lenient about absence but not about type, so a missing discovery
    // status is fine and a numeric credential status is not. Flags must be booleans, as text is
    // refused.
    const Case cases[] = {
        {"tool count -1", "tool_count", "-1", invalid},
        {"tool count 0", "tool_count", "0", {}},
        {"tool count as real", "tool_count", "4.0", invalid},
        {"empty label", "label", R"("")", invalid},
        {"no transport", "transport", nullptr, invalid},
        {"empty slug", "slug", R"("")", invalid},
        {"no endpoint", "endpoint", nullptr, invalid},
        {"id that is no UUID", "id", R"("helpdesk")", invalid},
        {"flag as text", "enabled", R"("true")", invalid},
        {"credential status as number", "credential_status", "1", invalid},
        {"no discovery status", "discovery_status", nullptr, {}},
    };
    for (const Case &c : cases) {
        Json value = connectorSample();
        if (c.value)
            value[c.key] = test::parsed(c.value);
        else
            value.erase(c.key);
        const auto failure = test::localFailure([&] { Connector::fromJson(value); });
        // A read that succeeds gives no failure, which value_or() turns into an empty string. That
        // matches the empty sentence of the accepted cases.
        EXPECT_EQ(failure.value_or(QString()), c.sentence) << c.name;
    }
    // Something that is not an object fails earlier, with a sentence of slightly different wording
    // from the one used for a bad field.
    EXPECT_EQ(test::localFailure([] { Connector::fromJson(test::parsed("[]")); }),
              QStringLiteral("The Orvo server returned invalid connector."));
}

TEST(ConnectorRecord, WritesTheServerKeysAndReadsBack)
{
    const QList<Connector> listed = {Connector::fromJson(connectorSample())};
    const Json reply = connectors::connectorListJson(listed);
    EXPECT_EQ(reply, test::parsed(R"({"connectors":[{"id":"3f2504e0-4f89-41d3-9a0c-0305e82c3301",
        "label":"Helpdesk","slug":"helpdesk","endpoint":"https://mcp.example/helpdesk",
        "transport":"http","auth_required":true,"enabled":true,"available":false,"tool_count":4,
        "credential_status":"connected","discovery_status":null}]})"));
    // The written form must be acceptable to the reader, so the list survives a full round trip
    // unchanged.
    EXPECT_EQ(connectors::readConnectorList(reply), listed);

    // With the count and the status absent, the record still reads. Writing it puts an explicit
    // null for the count instead of leaving the key out, and reading that null must give an equal
    // record, so absent and null mean the same.
    Json bare = connectorSample();
    bare.erase("tool_count");
    bare.erase("credential_status");
    const Connector without = Connector::fromJson(bare);
    EXPECT_EQ(Connector::fromJson(without.toJson()), without);
    EXPECT_TRUE(without.toJson()["tool_count"].is_null());
}

} // namespace
} // namespace orvo
