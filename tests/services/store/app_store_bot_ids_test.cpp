#include "core/errors.h"
#include "core/json.h"
#include "store_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QByteArray botIdsFile()
{
    QFile file(test::accountFile(QStringLiteral("orvo.json")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A second bot under an id already stored would shadow the first: every later update by id
// reaches only one of the two. The store refuses it and keeps the file as it was.
TEST(AppStoreBotIds, CreatingAStoredIdAgainIsRefusedAndChangesNothing)
{
    test::ScopedAppDirectories dirs;
    auto store = test::openStore();
    test::await(store->createBot(test::bot("bot-1-aa", "Nova", 0xFF112233u)));
    const QByteArray before = botIdsFile();
    try {
        test::await(store->createBot(test::bot("bot-1-aa", "Second Nova", 0xFF445566u)));
        ADD_FAILURE() << "the second creation was accepted";
    } catch (const ArgumentError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("A teammate with this ID already exists."));
    }
    ASSERT_EQ(store->data()->bots.size(), 1);
    EXPECT_EQ(store->data()->bots.front()->name, QStringLiteral("Nova"));
    EXPECT_EQ(botIdsFile(), before);

    // Another id is still welcome, and a reopened store reads both.
    test::await(store->createBot(test::bot("bot-2-bb", "Sage")));
    store.reset();
    auto reopened = test::openStore();
    QStringList ids;
    for (const BotPtr &bot : reopened->data()->bots)
        ids.append(bot->id);
    EXPECT_EQ(ids, (QStringList{QStringLiteral("bot-1-aa"), QStringLiteral("bot-2-bb")}));
}

} // namespace
} // namespace orvo
