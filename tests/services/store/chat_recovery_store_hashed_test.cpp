/*
 * Checks the storing of attachment bytes under a SHA-256 name that the caller has already worked
 * out. putBlobHashed looks at the form of the name but not at whether it fits the bytes; readBlob
 * makes that comparison, so a wrong hash shows up when the copy is read. One test uses a store
 * with a directory, to see the file on disk, and the other a memory store.
 */
#include "core/errors.h"
#include "services/store/chat_recovery_store.h"
#include "support/async.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// SHA-256 of "hello".
const QString kHelloHash =
    QStringLiteral("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

TEST(ChatRecoveryStoreHashed, StoresUnderTheGivenHashAndReadsItBack)
{
    test::ScopedAppDirectories dirs;
    auto store = test::await(
        ChatRecoveryStore::open(dirs.path(QStringLiteral("account")), [] { return true; }));
    EXPECT_EQ(test::await(store->putBlobHashed(QByteArray("hello"), kHelloHash)), kHelloHash);
    EXPECT_TRUE(QFile::exists(dirs.path(QStringLiteral("account/blobs/")) + kHelloHash));
    EXPECT_EQ(test::await(store->readBlob(kHelloHash)), QByteArray("hello"));
}

TEST(ChatRecoveryStoreHashed, RefusesANameThatIsNoHashAndCatchesAWrongOneOnRead)
{
    auto store = ChatRecoveryStore::memory();
    struct Case {
        const char *what;
        QString name;
    };
    // The path would lead out of the blobs directory, and the upper-case form has the right digits
    // but would be a second name for the same bytes.
    for (const Case &c : {Case{"path", QStringLiteral("../x")},
                          Case{"upper case", kHelloHash.toUpper()}, Case{"empty", QString()}}) {
        try {
            test::await(store->putBlobHashed(QByteArray("hello"), c.name));
            ADD_FAILURE() << c.what;
        } catch (const FormatError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid saved attachment.")) << c.what;
        }
    }
    // A well-formed name of other bytes is stored, but reading checks the bytes against it.
    const QString other(64, QLatin1Char('0'));
    test::await(store->putBlobHashed(QByteArray("hello"), other));
    try {
        test::await(store->readBlob(other));
        ADD_FAILURE() << "a copy that does not match its name was read";
    } catch (const FormatError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Saved attachment is damaged."));
    }
}

} // namespace
} // namespace orvo
