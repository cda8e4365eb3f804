/*
 * Fills three callbacks of the chat details with lambdas that pass a gateway step on to the home's
 * request runners. Texting and mail carry the settings and session guard taken at binding time;
 * memory requests carry just the owner.
 */
#include "ui/home/runners/home_runner_bindings.h"

#include "ui/chat/chat_panel_inputs.h"
#include "ui/home/runners/home_request_runners.h"

namespace orvo {

void bindDetailsRunners(OrvoHomeState &home, ChatDetailsCallbacks &callbacks)
{
    using Step = std::function<QCoro::Task<>(ControlPlaneGateway &)>;
    // Held weakly: the pointer turns null once the home is destroyed.
    const QPointer<OrvoHomeState> owner(&home);
    const SessionGuard guard = home.captureSessionGuard();
    const ControlPlaneSettings settings = home.inputs().settings;
    callbacks.requestMemory = [owner](Step step) {
        return home_runners::requestMemory<void>(owner, std::move(step));
    };
    callbacks.withMessagingGateway = [owner, settings, guard](Step step) {
        return home_runners::withFeatureGateway<void>(
            owner, home_runners::GatewayFeature::messaging, settings, guard, std::move(step));
    };
    callbacks.withMailGateway = [owner, settings, guard](Step step) {
        return home_runners::withFeatureGateway<void>(owner, home_runners::GatewayFeature::mail,
                                                      settings, guard, std::move(step));
    };
}

} // namespace orvo
