// The demo's Knowledge sources through the client's own gateway: files and folders of the bots'
// computers are added, turned on and off, indexed and removed, and what is refused says why.
#include "services/auth/auth_api.h"
#include "services/auth/auth_session.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "services/control_plane/gateway/http_control_plane_gateway.h"
#include "services/control_plane/knowledge/knowledge.h"

#include "demo_routes.h"
#include "support/async.h"
#include "support/fake_control_plane.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvo {
namespace {

const QString kDemoKnowledgePassword = QStringLiteral("demo-knowledge-password");
// The id of a source the demo service already holds, switched off, before any test adds one.
const QString kDisabledQ3Summary = QStringLiteral("8f900112-3c4d-4e5f-9a61-7c8d9e0f1a23");

// Signs in to a fresh fake control plane for each test and reaches the Knowledge calls through the
// HTTP gateway. The service takes its time from nowMs, so a test moves indexing forward by adding
// milliseconds and listing again, not by waiting.
class DemoKnowledgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::DemoRoutesOptions options;
        options.password = kDemoKnowledgePassword;
        // The lambda reads the member at each call, so a later change of nowMs is what the service
        // sees next. It holds the fixture's address, which stays valid because the server is a
        // member of the same fixture.
        options.clock = [this] { return nowMs; };
        test::installDemoRoutes(server, options);
        const ControlPlaneSettings settings{server.baseUrl(), QString::fromUtf8(server.caPem())};
        HttpOrvoAuthApi auth;
        // Login is itself a request to the demo routes, so they must be installed first. Only the
        // access token is carried on, so the auth object can end with SetUp.
        const OrvoAuthSession session =
            test::await(auth.login(settings, QStringLiteral("demo"), kDemoKnowledgePassword));
        gateway = std::make_unique<HttpControlPlaneGateway>(session.accessToken(), settings);
    }
    KnowledgeSourceManagementGateway &knowledge() { return gateway->knowledgeSources(); }
    // Waits for the create call and returns the source as the server answered it. No bot goes with
    // the shared pool. A refusal leaves as a ControlPlaneException, which refused() turns into a
    // value.
    KnowledgeSourceReference add(std::optional<QString> bot, QString name, QString path,
                                 QString scope, QString kind)
    {
        return test::await(knowledge().createKnowledgeSource(
            std::move(bot), std::move(name), std::move(path), std::move(scope), std::move(kind)));
    }
    // The failure of an add, as (status, the server's code).
    std::pair<int, QString> refused(std::optional<QString> bot, QString path, QString scope,
                                    QString kind)
    {
        try {
            add(std::move(bot), QStringLiteral("Refused"), std::move(path), std::move(scope),
                std::move(kind));
        } catch (const ControlPlaneException &error) {
            return {error.statusCode().value_or(0), error.code().value_or(QString())};
        }
        // Reached only when the add succeeded. Status 0 matches none of the expected ones, so an
        // add that was wrongly accepted fails the comparison.
        return {0, QString()};
    }
    // Asks the server for the whole list on each call, so the status belongs to the current nowMs.
    // The result is nullopt once the id is gone.
    std::optional<KnowledgeSourceReference> listed(const QString &id)
    {
        for (const KnowledgeSourceReference &source :
             test::await(knowledge().listKnowledgeSources()))
            if (source.id == id)
                return source;
        return std::nullopt;
    }

    qint64 nowMs = 1'800'000'000'000;
    // Declared before the gateway, so it is destroyed after it and the client does not outlive its
    // server.
    test::FakeControlPlane server;
    std::unique_ptr<HttpControlPlaneGateway> gateway;
};

TEST_F(DemoKnowledgeTest, AnAddedFileIsIndexedAndListedUntilRemoved)
{
    const KnowledgeSourceReference added =
        add(QStringLiteral("nova"), QStringLiteral("Launch plan"),
            QStringLiteral("Reports/Launch plan.docx"), QStringLiteral("workspace"),
            QStringLiteral("file"));
    EXPECT_TRUE(added.enabled);
    EXPECT_EQ(added.status, QStringLiteral("queued"));
    EXPECT_EQ(added.botId, QStringLiteral("nova"));
    // Seven with the new one, so six were there at the start; the later counts rest on that.
    EXPECT_EQ(test::await(knowledge().listKnowledgeSources()).size(), 7);

    // Four seconds after the add the source is still being indexed. The next step brings the total
    // to 14 seconds, by which time it is ready.
    nowMs += 4'000;
    EXPECT_EQ(listed(added.id)->status, QStringLiteral("processing"));
    nowMs += 10'000;
    // One listing is kept, so that the status and both counts come from the same answer.
    const KnowledgeSourceReference ready = *listed(added.id);
    EXPECT_EQ(ready.status, QStringLiteral("ready"));
    EXPECT_EQ(ready.documentCount, 1);
    EXPECT_EQ(ready.indexedCount, 1);

    // A folder of the shared pool counts the files below it.
    const KnowledgeSourceReference team =
        add(std::nullopt, QStringLiteral("Team folder"), QStringLiteral("Team"),
            QStringLiteral("shared"), QStringLiteral("folder"));
    nowMs += 20'000;
    EXPECT_EQ(listed(team.id)->documentCount, 3);

    test::await(knowledge().removeKnowledgeSource(added.id));
    EXPECT_FALSE(listed(added.id));
    // Still seven: 6 from the start, plus the file and the folder, less the file just removed.
    EXPECT_EQ(test::await(knowledge().listKnowledgeSources()).size(), 7);
}

TEST_F(DemoKnowledgeTest, ADisabledSourceIsTurnedOnAndIndexedAgain)
{
    // Turning a source on puts it in the queue instead of making it ready at once, so the clock
    // has to move before the next check.
    const KnowledgeSourceReference on =
        test::await(knowledge().updateKnowledgeSource(kDisabledQ3Summary, true));
    EXPECT_TRUE(on.enabled);
    EXPECT_EQ(on.status, QStringLiteral("queued"));
    nowMs += 20'000;
    EXPECT_EQ(listed(kDisabledQ3Summary)->status, QStringLiteral("ready"));

    const KnowledgeSourceReference off =
        test::await(knowledge().updateKnowledgeSource(kDisabledQ3Summary, false));
    EXPECT_FALSE(off.enabled);
    EXPECT_EQ(off.status, QStringLiteral("idle"));
    EXPECT_THROW(test::await(knowledge().reindexKnowledgeSource(kDisabledQ3Summary)),
                 ControlPlaneException);
}

TEST_F(DemoKnowledgeTest, AddsThatCannotBeTakenSayWhy)
{
    // One refused add. The name only labels a failure, and a bot of nullopt aims at the shared
    // pool.
    struct Case {
        const char *name;
        std::optional<QString> bot;
        const char *path;
        const char *scope;
        const char *kind;
        int status;
        const char *code;
    };
    // The status alone does not tell the cases apart: 404 covers both a missing path and an
    // unknown bot, so the code is compared too. None of these adds may leave a source behind,
    // because the count further down starts from six.
    const std::vector<Case> cases = {
        {"already a source", QStringLiteral("nova"), "Reports/Q3 summary.pdf", "workspace", "file",
         409, "source_exists"},
        {"not on the computer", QStringLiteral("nova"), "Reports/Gone.pdf", "workspace", "file",
         404, "path_not_found"},
        {"a folder added as a file", QStringLiteral("nova"), "Reports", "workspace", "file", 404,
         "path_not_found"},
        {"a file added as a folder", std::nullopt, "Team/Logo.png", "shared", "folder", 404,
         "path_not_found"},
        {"no such teammate", QStringLiteral("orion"), "Notes.md", "workspace", "file", 404,
         "bot_not_found"},
    };
    for (const Case &c : cases) {
        const auto [status, code] = refused(c.bot, QString::fromUtf8(c.path),
                                            QString::fromUtf8(c.scope), QString::fromUtf8(c.kind));
        EXPECT_EQ(status, c.status) << c.name;
        // As a std::string, the code is compared with the C string by its characters, and a
        // mismatch prints readably.
        EXPECT_EQ(code.toStdString(), c.code) << c.name;
    }

    // The list holds at most twenty: the twenty-first add is refused.
    for (int i = 0; i < 14; ++i)
        add(QStringLiteral("nova"), QStringLiteral("Export %1").arg(i + 1),
            QStringLiteral("Data/exports/export-%1.csv").arg(i + 1, 3, 10, QChar('0')),
            QStringLiteral("workspace"), QStringLiteral("file"));
    // 6 sources from the start and 14 exports, export-001.csv to export-014.csv, make 20.
    EXPECT_EQ(test::await(knowledge().listKnowledgeSources()).size(), 20);
    // A duplicate is answered with 409 as well, so it is the code that shows the full list caused
    // this refusal.
    EXPECT_EQ(refused(QStringLiteral("nova"), QStringLiteral("Notes.md"),
                      QStringLiteral("workspace"), QStringLiteral("file")),
              std::make_pair(409, QStringLiteral("source_limit")));
}

} // namespace
} // namespace orvo
