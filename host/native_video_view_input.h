#pragma once

#include <QByteArray>

namespace orvo::host::NativeVideoViewInput {

// The class of the remote screen's native video widget (the WebRTC renderer's native child
// window), as Qt's meta-object data names it; the class registers its pointer type under this
// name (qRegisterMetaType) when it is compiled in.
inline constexpr char kNativeVideoClassName[] = "orvo::NativeVideoWidget";

// Makes every widget of that class transparent to mouse input as soon as it is polished, and its
// native window transparent to input, so a press over the remote screen's video reaches the view
// below it, App's own input layer. Installs nothing when no class of that name exists. Returns
// whether it installed the hook. The host runs it once, at start-up.
bool passThrough(const QByteArray &className = kNativeVideoClassName);

} // namespace orvo::host::NativeVideoViewInput
