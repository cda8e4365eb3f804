#pragma once

namespace orvo {
class HostMessenger;
class PluginRegistry;
} // namespace orvo

namespace orvo::host {

inline constexpr char kPackageInfoChannel[] = "orvo/package_info";

// Registers the platform plug-ins in their fixed order: each gets its registrar (an entry in
// `registry`) and then its registration, which sets up its channels on `messenger`. The PDF
// engine gets a registrar only: App calls Qt PDF in-process. A plug-in whose component App
// reaches in-process, or which is still to come, has no channel of its own yet.
void registerGeneratedPlugins(PluginRegistry &registry, HostMessenger &messenger);

} // namespace orvo::host
