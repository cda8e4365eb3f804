/*
 * Tests the bridge's rules with a scripted framework in place of a real updater. Calls go in over
 * the messenger, as the App side makes them. An accepted install makes the bridge create the
 * framework and stay pending, and the test then plays the framework by calling the bridge's
 * delegate step by step until `finishedUpdateCycle` brings the answer. The fixture's package
 * description and writable flag are read at each question, so a test may change them between
 * calls. The two URL rules are also checked directly as plain functions.
 */
#include "updater_bridge.h"

#include "support/host_calls.h"

#include <gtest/gtest.h>

namespace orvo::test::updater_bridge {
namespace {

using host::OrvoUpdaterBridge;
using host::UpdateFramework;
using host::UpdateFrameworkDelegate;
using host::UpdateFrameworkError;

const QString kChannel = QStringLiteral("dev.orvo/updater");
// Exactly 32 bytes once decoded, the one length the bridge accepts for an archive key.
const QString kKey = QString::fromLatin1(QByteArray(32, '\x2a').toBase64());
// 22 characters, the lower limit for a nonce. `kFeed` repeats it in its path, and the archive test
// relies on the two being equal, so change them together.
const QString kNonce = QStringLiteral("AbCdEfGhIjKlMnOpQrStUv");
const QString kFeed = QStringLiteral("http://127.0.0.1:4711/AbCdEfGhIjKlMnOpQrStUv/appcast.xml");

// Runs the cycle that the test scripts for it, one delegate call per step.
class ScriptedFramework final : public UpdateFramework {
public:
    // The delegate is kept public so that a test can report events through it as the framework
    // would.
    explicit ScriptedFramework(UpdateFrameworkDelegate &delegate) : delegate(delegate) {}
    void start() override { ++starts; }
    bool canCheckForUpdates() const override { return canCheck; }
    // Only counts. No event follows by itself, so an install stays pending until the test ends the
    // cycle.
    void checkForUpdates() override { ++checks; }

    UpdateFrameworkDelegate &delegate;
    bool canCheck = true;
    int starts = 0;
    int checks = 0;
};

struct BridgeFixture {
    HostMessenger messenger;
    // The last value is the archive key, the one the bridge checks before it offers or starts an
    // install.
    PackageInfo package{QStringLiteral("1.3.0"), QStringLiteral("6"), QString(), kKey};
    // Owned by the bridge and only borrowed here. It is null until the first accepted install and
    // must not be used once `bridge` is reset.
    ScriptedFramework *framework = nullptr;
    // Counts how often the bridge asked for a framework; 0 proves that a refusal came before one
    // was made.
    int made = 0;
    bool writable = true;
    QStringList events;
    // Declared last, so it is destroyed first, while the messenger and the values its callbacks
    // read still exist.
    std::unique_ptr<OrvoUpdaterBridge> bridge;

    BridgeFixture()
    {
        bridge = std::make_unique<OrvoUpdaterBridge>(
            messenger,
            [this](UpdateFrameworkDelegate &delegate) {
                ++made;
                auto scripted = std::make_unique<ScriptedFramework>(delegate);
                // The plain pointer must be taken before the return hands ownership to the bridge.
                framework = scripted.get();
                return scripted;
            },
            [this] { return package; }, [this] { return writable; });
        messenger.setAppHandler(kChannel, [this](const MethodCall &call) {
            if (call.method == u"updaterEvent")
                events << call.arguments.toMap().value(QStringLiteral("state")).toString();
        });
    }
    // Waits for the answer, so it suits calls that are answered at once. An accepted install
    // answers only when its cycle ends and needs `startInstall`.
    MethodResult call(const QString &method, const QVariant &arguments = {})
    {
        return callHostAndWait(messenger, kChannel, method, arguments);
    }
    // Starts an install and leaves it pending; the result lands in `*result`.
    void startInstall(std::optional<MethodResult> *result, const QString &feed = kFeed)
    {
        messenger.invokeMethod(kChannel, QStringLiteral("installFromFeed"), feed,
                               [result](const MethodResult &answer) { *result = answer; });
        // An install that cannot start may be answered without staying pending, so either state
        // ends the wait. A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(processEventsUntil([&] { return bridge->isPending() || result->has_value(); }));
    }
};

// Status "error" also arrives as a successful method answer, so success is expected for every
// outcome of a cycle. With no result the map is empty, and the caller's comparison fails without a
// crash.
QVariantMap installAnswer(const std::optional<MethodResult> &result)
{
    EXPECT_TRUE(result && result->isSuccess());
    return result ? result->value.toMap() : QVariantMap();
}

TEST(OrvoUpdaterBridge, CapabilitiesNeedAThirtyTwoByteArchiveKey)
{
    struct Case {
        const char *name;
        QString key;
        bool available;
    };
    // Valid Base64 of the wrong length, one byte either side of 32, so only the length check can
    // refuse these two.
    const QString key31 = QString::fromLatin1(QByteArray(31, 'a').toBase64());
    const QString key33 = QString::fromLatin1(QByteArray(33, 'a').toBase64());
    // Blanks around the key are trimmed, but a line break inside is refused, although a lenient
    // decoder would skip it and still find 32 bytes.
    const Case cases[] = {
        {"missing", QString(), false},
        {"31 bytes", key31, false},
        {"33 bytes", key33, false},
        {"line break inside", kKey.left(20) + u'\n' + kKey.mid(20), false},
        {"blanks around", QStringLiteral("  ") + kKey + QStringLiteral(" \n"), true},
    };
    for (const Case &c : cases) {
        BridgeFixture f;
        f.package.updateArchivePublicKey = c.key;
        const MethodResult result = f.call(QStringLiteral("capabilities"));
        // `supported` stays true in each case; a bad key only makes the updater unavailable and
        // adds the reason.
        QVariantMap expected{{QStringLiteral("supported"), true},
                             {QStringLiteral("available"), c.available}};
        if (!c.available)
            expected.insert(QStringLiteral("reason"), QStringLiteral("missingOrInvalidPublicKey"));
        EXPECT_EQ(result.value.toMap(), expected) << c.name;
    }
}

TEST(OrvoUpdaterBridge, IsUnavailableWhereItCannotWriteTheProgramsFolder)
{
    BridgeFixture f;
    f.writable = false;
    EXPECT_EQ(f.call(QStringLiteral("capabilities")).value.toMap(),
              (QVariantMap{{QStringLiteral("supported"), true},
                           {QStringLiteral("available"), false},
                           {QStringLiteral("reason"), QStringLiteral("installLocationNotWritable")}}));
    // The install call checks the folder itself and does not rely on the App having asked for the
    // capabilities first.
    EXPECT_EQ(f.call(QStringLiteral("installFromFeed"), kFeed).code,
              QStringLiteral("updater_unavailable"));
    EXPECT_EQ(f.made, 0);
}

TEST(OrvoUpdaterBridge, AnswersTheVersionAndUnknownMethods)
{
    BridgeFixture f;
    // The build number is passed on as text, as the package description holds it.
    EXPECT_EQ(f.call(QStringLiteral("currentVersion")).value.toMap(),
              (QVariantMap{{QStringLiteral("version"), QStringLiteral("1.3.0")},
                           {QStringLiteral("buildNumber"), QStringLiteral("6")}}));
    EXPECT_TRUE(f.call(QStringLiteral("other")).isNotImplemented());
}

TEST(OrvoUpdaterBridge, AcceptsOnlyTheRelaysFeedUrl)
{
    const QString n22 = kNonce;
    // 64 + 32 + 32 = 128 characters, the upper limit, and it also shows that `-` and `_` are
    // allowed.
    const QString n128 = QString(64, u'a') + QString(32, u'-') + QString(32, u'_');
    struct Case {
        const char *name;
        QString url;
        bool accepted;
    };
    const Case cases[] = {
        {"22 characters", QStringLiteral("http://127.0.0.1:4711/%1/appcast.xml").arg(n22), true},
        {"128 characters", QStringLiteral("http://127.0.0.1:4711/%1/appcast.xml").arg(n128), true},
        {"localhost", QStringLiteral("http://localhost:4711/%1/appcast.xml").arg(n22), false},
        {"https", QStringLiteral("https://127.0.0.1:4711/%1/appcast.xml").arg(n22), false},
        {"capitals", QStringLiteral("HTTP://127.0.0.1:4711/%1/appcast.xml").arg(n22), false},
        {"port 0", QStringLiteral("http://127.0.0.1:0/%1/appcast.xml").arg(n22), false},
        {"no port", QStringLiteral("http://127.0.0.1/%1/appcast.xml").arg(n22), false},
        {"query", QStringLiteral("http://127.0.0.1:4711/%1/appcast.xml?a=1").arg(n22), false},
        {"fragment", QStringLiteral("http://127.0.0.1:4711/%1/appcast.xml#a").arg(n22), false},
        {"user", QStringLiteral("http://me@127.0.0.1:4711/%1/appcast.xml").arg(n22), false},
        {"trailing slash", QStringLiteral("http://127.0.0.1:4711/%1/appcast.xml/").arg(n22), false},
        {"doubled slash", QStringLiteral("http://127.0.0.1:4711//%1/appcast.xml").arg(n22), false},
        {"21 characters", QStringLiteral("http://127.0.0.1:4711/%1/appcast.xml").arg(n22.left(21)),
         false},
        {"129 characters", QStringLiteral("http://127.0.0.1:4711/%1a/appcast.xml").arg(n128), false},
        {"dot", QStringLiteral("http://127.0.0.1:4711/%1./appcast.xml").arg(n22), false},
        {"escape", QStringLiteral("http://127.0.0.1:4711/%1%41/appcast.xml").arg(n22), false},
        {"other file", QStringLiteral("http://127.0.0.1:4711/%1/feed.xml").arg(n22), false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(host::updater_rules::validatedLoopbackFeedURL(c.url).has_value(), c.accepted)
            << c.name;
    }
    BridgeFixture f;
    // `cases[2]` is the localhost URL, so the order of the table matters here.
    const MethodResult refused = f.call(QStringLiteral("installFromFeed"), cases[2].url);
    EXPECT_EQ(refused.code, QStringLiteral("invalid_feed_url"));
    EXPECT_EQ(refused.message, QStringLiteral("Expected an ephemeral 127.0.0.1 appcast URL."));
    // An argument that is not text gets the same refusal as a bad URL.
    EXPECT_EQ(f.call(QStringLiteral("installFromFeed"), 5).code, QStringLiteral("invalid_feed_url"));
    EXPECT_EQ(f.made, 0);
}

TEST(OrvoUpdaterBridge, AcceptsArchivesOnlyFromTheFeedsRelay)
{
    const QString base = QStringLiteral("http://127.0.0.1:4711/%1/").arg(kNonce);
    struct Case {
        const char *name;
        QString url;
        bool accepted;
    };
    // An archive must share the feed's host, port and nonce, and its name must be a plain zip
    // name. The long name is 252 + 4 = 256 characters and is refused.
    const Case cases[] = {
        {"plain zip", base + QStringLiteral("orvo-1.4.0_x86-64.zip"), true},
        {"other port", QStringLiteral("http://127.0.0.1:4712/%1/orvo.zip").arg(kNonce), false},
        {"other nonce", QStringLiteral("http://127.0.0.1:4711/%1x/orvo.zip").arg(kNonce), false},
        {"the feed", base + QStringLiteral("appcast.xml"), false},
        {"256 characters", base + QString(252, u'o') + QStringLiteral(".zip"), false},
        {"query", base + QStringLiteral("orvo.zip?x=1"), false},
        {"other host", QStringLiteral("http://127.0.0.2:4711/%1/orvo.zip").arg(kNonce), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(host::updater_rules::isLoopbackArtifactURL(kFeed, c.url), c.accepted) << c.name;
    // Without a feed there is no relay to compare with, so even the good URL is refused.
    EXPECT_FALSE(host::updater_rules::isLoopbackArtifactURL(QString(), cases[0].url));

    BridgeFixture f;
    std::optional<MethodResult> result;
    f.startInstall(&result);
    // `framework` is set only once an install has been accepted, so `startInstall` has to come
    // first.
    UpdateFrameworkDelegate &delegate = f.framework->delegate;
    // No value means that the update may go on; a refusal is returned as an error.
    EXPECT_FALSE(delegate.mayProceedWithUpdate(cases[0].url).has_value());
    const std::optional<UpdateFrameworkError> refusal = delegate.mayProceedWithUpdate(cases[1].url);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->domain, QStringLiteral("OrvoUpdater"));
    EXPECT_EQ(refusal->code, 2);
}

TEST(OrvoUpdaterBridge, RefusesASecondInstallWhileOneIsPending)
{
    BridgeFixture f;
    std::optional<MethodResult> first;
    f.startInstall(&first);
    EXPECT_EQ(f.framework->starts, 1);
    EXPECT_EQ(f.framework->checks, 1);
    EXPECT_EQ(f.framework->delegate.feedUrl(), kFeed);
    // Even the same feed URL is refused. The answer comes at once and leaves the first install
    // pending.
    const MethodResult second = f.call(QStringLiteral("installFromFeed"), kFeed);
    EXPECT_EQ(second.code, QStringLiteral("updater_busy"));
    EXPECT_EQ(second.message, QStringLiteral("An update check is already in progress."));

    // No event was reported before the end, so the status falls back to "cycleFinished".
    f.framework->delegate.finishedUpdateCycle(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return first.has_value(); }));
    EXPECT_EQ(installAnswer(first).value(QStringLiteral("status")), QStringLiteral("cycleFinished"));
    // The feed URL lasts only as long as its cycle, so a late question from the framework gets
    // none.
    EXPECT_FALSE(f.framework->delegate.feedUrl().has_value());

    // The framework is started once for the life of the process.
    std::optional<MethodResult> again;
    // The bridge keeps its framework: the second install adds a check, but neither a new framework
    // nor a second start.
    f.startInstall(&again);
    EXPECT_EQ(f.made, 1);
    EXPECT_EQ(f.framework->starts, 1);
    EXPECT_EQ(f.framework->checks, 2);
}

TEST(OrvoUpdaterBridge, RefusesInstallsWithoutAKeyAndEndsWhenNoCheckCanStart)
{
    BridgeFixture f;
    f.package.updateArchivePublicKey = QStringLiteral("short");
    EXPECT_EQ(f.call(QStringLiteral("installFromFeed"), kFeed).code,
              QStringLiteral("updater_unavailable"));

    // Mending the description is enough, because the bridge reads the key again for each call.
    f.package.updateArchivePublicKey = kKey;
    // A first cycle has to run to its end, since the framework whose `canCheck` is switched off
    // below is made only by an accepted install.
    std::optional<MethodResult> first;
    f.startInstall(&first);
    f.framework->delegate.finishedUpdateCycle(std::nullopt);
    ASSERT_TRUE(processEventsUntil([&] { return first.has_value(); }));
    f.framework->canCheck = false;
    std::optional<MethodResult> blocked;
    f.startInstall(&blocked);
    ASSERT_TRUE(processEventsUntil([&] { return blocked.has_value(); }));
    const QVariantMap answer = installAnswer(blocked);
    // The refusal to check ends the cycle with status "error" and a text for the person, where a
    // missing key fails the method call itself.
    EXPECT_EQ(answer.value(QStringLiteral("status")), QStringLiteral("error"));
    EXPECT_FALSE(answer.value(QStringLiteral("error")).toString().isEmpty());
    // The failed install must not stay pending, or each later one would be answered as busy.
    EXPECT_FALSE(f.bridge->isPending());
}

TEST(OrvoUpdaterBridge, EndsEachCycleWithTheStatusItsEventsGive)
{
    using Step = std::function<void(UpdateFrameworkDelegate &)>;
    const UpdateFrameworkError noUpdate{QString::fromLatin1(host::kUpdateFrameworkErrorDomain),
                                        host::kNoUpdateFoundCode, QStringLiteral("No update.")};
    const UpdateFrameworkError cancelled{QString::fromLatin1(host::kUpdateFrameworkErrorDomain),
                                         host::kInstallationCancelledCode, QStringLiteral("Stop.")};
    // Its domain is not the framework's, so the code has no special meaning and the message is
    // passed on to the App.
    const UpdateFrameworkError broken{QStringLiteral("Other"), 9, QStringLiteral("It broke.")};
    const Step found = [](UpdateFrameworkDelegate &d) { d.foundValidUpdate(); };
    const Step downloaded = [](UpdateFrameworkDelegate &d) { d.downloadedUpdate(); };
    const Step installing = [](UpdateFrameworkDelegate &d) { d.willInstallUpdate(); };
    const Step userCancel = [](UpdateFrameworkDelegate &d) { d.userCancelledDownload(); };
    const auto endWith = [](std::optional<UpdateFrameworkError> error) {
        return Step([error](UpdateFrameworkDelegate &d) { d.finishedUpdateCycle(error); });
    };
    // The last step must be the one that finishes the cycle, because the loop below runs it apart
    // from the others. `error` is set only where the status is "error".
    struct Case {
        const char *name;
        std::vector<Step> steps;
        QString status;
        QStringList events;
        std::optional<QString> error;
    };
    // The status follows how far the cycle got: found alone gives "dismissed", downloaded gives
    // "readyToInstall", and an install about to start gives "installing". A cancel or no-update
    // report outweighs that, whether it came as an event or as an error code. Only the person's
    // own cancel sends a "cancelled" event; the code alone changes just the status.
    const Case cases[] = {
        {"no update",
         {[noUpdate](UpdateFrameworkDelegate &d) { d.foundNoUpdate(noUpdate); }, endWith(std::nullopt)},
         QStringLiteral("noUpdate"), {}, std::nullopt},
        {"offer closed", {found, endWith(std::nullopt)}, QStringLiteral("dismissed"),
         {QStringLiteral("updateAvailable")}, std::nullopt},
        {"installed",
         {found, downloaded, installing, endWith(std::nullopt)},
         QStringLiteral("installing"),
         {QStringLiteral("updateAvailable"), QStringLiteral("downloaded"), QStringLiteral("installing")},
         std::nullopt},
        {"stopped after download", {found, downloaded, endWith(std::nullopt)},
         QStringLiteral("readyToInstall"),
         {QStringLiteral("updateAvailable"), QStringLiteral("downloaded")}, std::nullopt},
        {"user cancel", {found, userCancel, endWith(std::nullopt)}, QStringLiteral("cancelled"),
         {QStringLiteral("updateAvailable"), QStringLiteral("cancelled")}, std::nullopt},
        {"cancelled code", {found, endWith(cancelled)}, QStringLiteral("cancelled"),
         {QStringLiteral("updateAvailable")}, std::nullopt},
        {"no-update code", {endWith(noUpdate)}, QStringLiteral("noUpdate"), {}, std::nullopt},
        {"aborted only sets flags",
         {found, [cancelled](UpdateFrameworkDelegate &d) { d.abortedWithError(cancelled); },
          endWith(std::nullopt)},
         QStringLiteral("cancelled"), {QStringLiteral("updateAvailable")}, std::nullopt},
        {"other error", {found, endWith(broken)}, QStringLiteral("error"),
         {QStringLiteral("updateAvailable")}, QStringLiteral("It broke.")},
    };
    for (const Case &c : cases) {
        BridgeFixture f;
        std::optional<MethodResult> result;
        f.startInstall(&result);
        ASSERT_NE(f.framework, nullptr) << c.name;
        // Written as `i + 1 < size` so that an empty list would not make the unsigned size wrap
        // round.
        for (size_t i = 0; i + 1 < c.steps.size(); ++i)
            c.steps[i](f.framework->delegate);
        // Gives queued work a chance to run, so the next check proves that no step before the last
        // one answers the call, not even an abort.
        QCoreApplication::processEvents();
        EXPECT_FALSE(result.has_value()) << c.name;
        c.steps.back()(f.framework->delegate);
        ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); })) << c.name;
        // Events can arrive after the answer. The wait's result is ignored because the exact
        // comparison below decides; with no events expected it ends at once.
        processEventsUntil([&] { return f.events.size() >= c.events.size(); }, 200);
        // `installed` is false even for "installing". Comparing the whole map also catches an
        // `error` entry where none belongs.
        QVariantMap expected{{QStringLiteral("status"), c.status},
                             {QStringLiteral("installed"), false}};
        if (c.error)
            expected.insert(QStringLiteral("error"), *c.error);
        EXPECT_EQ(installAnswer(result), expected) << c.name;
        EXPECT_EQ(f.events, c.events) << c.name;
    }
}

TEST(OrvoUpdaterBridge, AnswersUnavailableOnceGone)
{
    BridgeFixture f;
    // The channel must still answer once the bridge is gone, with a clear refusal, so that the
    // App's call does not wait for ever. `framework` is no longer valid from here on.
    f.bridge.reset();
    const MethodResult result = f.call(QStringLiteral("capabilities"));
    EXPECT_EQ(result.code, QStringLiteral("updater_unavailable"));
    EXPECT_EQ(result.message, QStringLiteral("The updater is unavailable."));
}

} // namespace
} // namespace orvo::test::updater_bridge
