#pragma once

#include "platform/host_channels.h"
#include "updater/orvo_updater.h"
#include "updater/update_offer_window.h"
#include "updater_bridge.h"

#include <QApplication>
#include <QWidget>

#include <functional>
#include <memory>

namespace orvo::test {

// The updater's offer as a person sees it: the visible top-level window named "updater-offer".
inline host::updater::UpdateOfferWindow *shownUpdateOffer()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == u"updater-offer" && widget->isVisible())
            return static_cast<host::updater::UpdateOfferWindow *>(widget);
    }
    return nullptr;
}

// The host's bridge over our updater on `messenger`, wired as the window program wires it, in
// the folders that `environment` names (asked anew for each updater the bridge makes). The
// bridge itself never finds the folder unwritable, so that the updater's own refusal is what a
// test sees.
inline std::unique_ptr<host::OrvoUpdaterBridge>
bridgeOverOrvoUpdater(HostMessenger &messenger,
                      std::function<host::updater::OrvoUpdaterEnvironment()> environment)
{
    return std::make_unique<host::OrvoUpdaterBridge>(
        messenger,
        [environment](host::UpdateFrameworkDelegate &delegate) {
            return std::make_unique<host::updater::OrvoUpdater>(delegate, environment());
        },
        [environment] { return environment().installed(); }, [] { return true; });
}

} // namespace orvo::test
