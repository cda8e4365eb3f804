/*
 * Drives a CalendarModuleLoader through a HostMessenger, as calls on the calendar channel would,
 * and checks when its bridge appears and what callers are told. One test points the loader at the
 * built module's folder and follows calls from before the bridge exists to after it. The other
 * points it at folders where loading must fail and expects the same error for each call, with the
 * bridge still null.
 */
#include "calendar_module_loader.h"

#include "calendar/calendar_module.h"

#include "support/async.h"
#include "support/host_calls.h"
#include "support/private_calendar_store.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace orvo::host {
namespace {

const QString kCalendarChannel = QString::fromLatin1(kMacCalendarChannelName);

// The calls that come while the module loads wait for it and are answered in their order by the
// bridge it makes: an unknown method is the bridge's "not implemented", never "unavailable".
TEST(CalendarModuleLoader, LoadsTheModuleOnTheFirstCallAndHandsItTheCallsThatWaited)
{
    ORVO_REQUIRE_PRIVATE_CALENDAR_STORE();
    HostMessenger messenger;
    CalendarModuleLoader loader(messenger, QStringLiteral(ORVO_HOST_MODULE_DIR));
    // Constructing the loader does not load the module; the bridge stays null until a call arrives
    // on the channel.
    EXPECT_EQ(loader.bridge(), nullptr);

    std::vector<QString> answered;
    // Both calls are sent before the test waits for an answer, so the second does not depend on
    // the first having finished.
    for (const char *method : {"first", "second"}) {
        messenger.invokeMethod(kCalendarChannel, QString::fromLatin1(method), {},
                               [&answered, method](const MethodResult &result) {
                                   EXPECT_TRUE(result.isNotImplemented()) << method;
                                   answered.push_back(QString::fromLatin1(method));
                               });
    }
    ASSERT_TRUE(orvo::test::processEventsUntil([&] { return answered.size() == 2; }, 30000));
    EXPECT_EQ(answered, (std::vector<QString>{QStringLiteral("first"), QStringLiteral("second")}));
    EXPECT_NE(loader.bridge(), nullptr);
    // The bridge exists by now, so this call covers the case after loading, where nothing has to
    // wait.
    EXPECT_TRUE(
        orvo::test::callHostAndWait(messenger, kCalendarChannel, "third").isNotImplemented());
}

TEST(CalendarModuleLoader, WithoutAUsableModuleEveryCallAnswersUnavailable)
{
    const struct {
        const char *name;
        std::optional<QByteArray> file; // the module file's bytes; none: no file
    } cases[] = {
        {"no module file", std::nullopt},
        {"a file that is no library", QByteArray("not a library\n")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps one case's module file from reaching the next.
        QTemporaryDir dir;
        if (c.file)
            orvo::test::writeFile(
                QDir(dir.path()).filePath(QString::fromLatin1(kCalendarModuleFile)), *c.file);
        HostMessenger messenger;
        CalendarModuleLoader loader(messenger, dir.path());
        // The unknown "nope" must get the same error as the others, since no bridge exists to tell
        // the names apart. The second and third calls also check that the answer holds after a
        // failed load.
        for (const char *method : {"calendars", "nope", "requestAccess"}) {
            const MethodResult result = orvo::test::callHostAndWait(
                messenger, kCalendarChannel, QString::fromLatin1(method), {}, 30000);
            EXPECT_EQ(result.code, QStringLiteral("unavailable")) << method;
            EXPECT_EQ(result.message, QStringLiteral("Calendar access is unavailable.")) << method;
        }
        EXPECT_EQ(loader.bridge(), nullptr);
    }
}

} // namespace
} // namespace orvo::host
