/*
 * Walks a fixed table of plug-ins, enters each in the registry and, where its row has a set-up
 * function, runs that at once on the messenger. The package information is the one row with such a
 * function, and its handler answers App's calls later, from the program's own data.
 */
#include "plugin_registration.h"

#include "platform/host_channels.h"
#include "platform/package_info.h"

#include <QCoreApplication>

#include <array>

namespace orvo::host {
namespace {

// Package information: the program's name and the version of its package description.
void registerPackageInfo(HostMessenger &messenger)
{
    // The handler captures nothing, so it can stay on the messenger without depending on the
    // lifetime of anything here.
    messenger.setHostHandler(
        QString::fromLatin1(kPackageInfoChannel),
        [](const MethodCall &call, const MethodReply &reply) {
            // A method other than getAll is still answered, so its caller is not left waiting.
            if (call.method != QLatin1String("getAll")) {
                reply(MethodResult::notImplemented());
                return;
            }
            // Read at each call, not at registration, so the name is the one the application has
            // by then.
            const PackageInfo &package = PackageInfo::current();
            reply(MethodResult::success(QVariantMap{
                {QStringLiteral("appName"), QCoreApplication::applicationName()},
                {QStringLiteral("version"), package.version},
                {QStringLiteral("buildNumber"), package.build},
            }));
        });
}

// One row of the table. The name must be plain Latin-1, as it is converted that way.
struct GeneratedPlugin {
    const char *name;
    PluginSetUp setUp;
    // Null for a plug-in that gets a registry entry and no channel set-up here.
    void (*registration)(HostMessenger &);
};

// In the order of registration.
constexpr std::array kGeneratedPlugins{
    GeneratedPlugin{"qnetworkinformation_connectivity", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"qt_dropped_files", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"qsysinfo_device_info", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"qfiledialog_file_selector", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"freedesktop_notifications", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"secret_service_credential_store", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"gstreamer_webrtc_screen", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"qt_multimedia_playback", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"media_room_client", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"package_info", PluginSetUp::registration, registerPackageInfo},
    GeneratedPlugin{"qt_pdf", PluginSetUp::registrarOnly, nullptr},
    GeneratedPlugin{"desktop_sharing", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"qdesktopservices_url_opening", PluginSetUp::registration, nullptr},
    GeneratedPlugin{"qt_multimedia_video_player", PluginSetUp::registration, nullptr},
};

} // namespace

void registerGeneratedPlugins(PluginRegistry &registry, HostMessenger &messenger)
{
    // The table's order is the order of registration, so moving a row changes it.
    for (const GeneratedPlugin &plugin : kGeneratedPlugins) {
        registry.add(QString::fromLatin1(plugin.name), plugin.setUp);
        if (plugin.registration)
            plugin.registration(messenger);
    }
}

} // namespace orvo::host
