/*
 * Checks what registerGeneratedPlugins leaves behind: the names in the registry, how each plugin
 * was set up, and a working package information channel. Both tests start from a fresh messenger
 * and registry, since registration fills the registry and makes handlers reachable through the
 * messenger. The second test then calls through the messenger to see that a registered plugin
 * answers.
 */
#include "plugin_registration.h"

#include "core/build_info.h"
#include "platform/host_channels.h"

#include "support/host_calls.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <optional>

namespace orvo::host {
namespace {

TEST(PluginRegistration, RegistersTheFourteenKindsInTheirOrderWithAPdfRegistrarOnly)
{
    HostMessenger messenger;
    PluginRegistry registry;
    registerGeneratedPlugins(registry, messenger);
    // The lists are compared item by item, so a missing, doubled or moved name fails, not just a
    // wrong count.
    EXPECT_EQ(registry.names(), (QStringList{
                                    QStringLiteral("qnetworkinformation_connectivity"),
                                    QStringLiteral("qt_dropped_files"),
                                    QStringLiteral("qsysinfo_device_info"),
                                    QStringLiteral("qfiledialog_file_selector"),
                                    QStringLiteral("freedesktop_notifications"),
                                    QStringLiteral("secret_service_credential_store"),
                                    QStringLiteral("gstreamer_webrtc_screen"),
                                    QStringLiteral("qt_multimedia_playback"),
                                    QStringLiteral("media_room_client"),
                                    QStringLiteral("package_info"),
                                    QStringLiteral("qt_pdf"),
                                    QStringLiteral("desktop_sharing"),
                                    QStringLiteral("qdesktopservices_url_opening"),
                                    QStringLiteral("qt_multimedia_video_player"),
                                }));
    // Runs over the registry's own entries, so the expected kind is chosen by name: registrarOnly
    // for qt_pdf and registration for the other thirteen.
    for (const RegisteredPlugin &plugin : registry.plugins()) {
        EXPECT_EQ(plugin.setUp, plugin.name == QLatin1String("qt_pdf") ? PluginSetUp::registrarOnly
                                                                       : PluginSetUp::registration)
            << plugin.name.toStdString();
    }
}

TEST(PluginRegistration, PackageInformationAnswersWithThePackageDescription)
{
    HostMessenger messenger;
    PluginRegistry registry;
    registerGeneratedPlugins(registry, messenger);
    const MethodResult result = orvo::test::callHostAndWait(
        messenger, QString::fromLatin1(kPackageInfoChannel), QStringLiteral("getAll"));
    // Stops here on an error, since toMap() on a value that holds no map gives an empty one and
    // the checks below would fail without showing the cause.
    ASSERT_TRUE(result.isSuccess());
    const QVariantMap info = result.value.toMap();
    // The test program has no package description beside it: the compiled values.
    EXPECT_EQ(info.value(QStringLiteral("version")).toString(),
              QString::fromLatin1(build::version));
    EXPECT_EQ(info.value(QStringLiteral("buildNumber")).toString(),
              QString::fromLatin1(build::buildNumber));
    EXPECT_EQ(info.value(QStringLiteral("appName")).toString(),
              QCoreApplication::applicationName());
}

} // namespace
} // namespace orvo::host
