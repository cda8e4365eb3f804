/*
 * Reads the account storage report through the gateway against a test server that gives prepared
 * answers. A good reply becomes a record, some statuses mean that there is no report, and a
 * malformed body or another error status is a failure. The tests keep these three outcomes apart.
 */
#include "core/json.h"
#include "services/control_plane/account_storage/account_storage_gateway.h"

#include "support/gateway_fixture.h"

namespace orvo {
namespace {

class AccountStorageApiTest : public test::GatewayTest {};

TEST_F(AccountStorageApiTest, ReadsTheStorageMember)
{
    answer("GET", "/v1/account/storage",
           R"({"storage":{"used_bytes":1500000000,"limit_label":"10 GB","level":"warning"}})");
    const auto storage = test::await(gateway->storageReport().accountStorage());
    ASSERT_TRUE(storage);
    // The label counts in decimal units: 1,500,000,000 bytes are 1.5 GB. The limit is shown as the
    // server wrote it.
    EXPECT_EQ(storage->fullLabel(), QStringLiteral("1.5 GB of 10 GB"));
    EXPECT_EQ(storage->level, StorageLevel::warning);
    const auto sent = onlyRequest();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/v1/account/storage");
}

TEST_F(AccountStorageApiTest, AbsentAndBadReports)
{
    // These two statuses yield none instead of a failure, unlike the 500 at the end of this test.
    for (int status : {404, 503}) {
        server.clearReplies();
        answer("GET", "/v1/account/storage", test::errorBody("unavailable"), status);
        EXPECT_EQ(test::await(gateway->storageReport().accountStorage()), std::nullopt) << status;
    }
    // With status 200 the storage member must be an object; null does not stand for an absent
    // report.
    for (const QByteArray &body :
         {QByteArray(R"({"storage":null})"), QByteArray("{}"), QByteArray(R"({"storage":[1]})")}) {
        server.clearReplies();
        answer("GET", "/v1/account/storage", body);
        test::expectFixedFailure(
            test::failureOf(gateway->storageReport().accountStorage()),
            QStringLiteral("The Orvo server returned invalid storage details."));
    }
    server.clearReplies();
    answer("GET", "/v1/account/storage", test::errorBody("boom"), 500);
    EXPECT_EQ(test::failureOf(gateway->storageReport().accountStorage())->statusCode(), 500);
}

} // namespace
} // namespace orvo
