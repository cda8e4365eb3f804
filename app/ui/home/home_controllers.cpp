/*
 * Builds the set of maker functions the home uses to create the controllers of its account
 * features. The standard set holds lambdas that construct the concrete controllers only when
 * called, so making a factory creates no controller itself. The merge step lets a caller supply a
 * partial set, for instance one replaced maker, and takes the remaining ones from another set. A
 * maker left empty by both sets stays empty, and calling an empty std::function throws
 * std::bad_function_call, so a partial set should be merged before use.
 */
#include "ui/home/home_controllers.h"

#include "core/crypto.h"
#include "services/attention/attention_inbox.h"
#include "services/calendar/account_calendar_controller.h"
#include "services/calendar/mac_calendar_controller.h"
#include "services/contacts/account_contacts_controller.h"
#include "services/updates/client_update_installer.h"
#include "services/voice/voice_call_controller.h"

namespace orvo {

HomeControllerFactory HomeControllerFactory::standard()
{
    HomeControllerFactory factory;
    // Calls reach the media stack the app's start installed; without one, a room that fails to
    // connect, so a call ends in the start sentence rather than hanging.
    factory.voiceCall = [] {
        return std::make_unique<VoiceCallController>(
            voiceCallClients({standardVoiceMediaRoomFactory(), nullptr}));
    };
    factory.contacts = [](bool configured, SessionGuard guard) {
        return std::make_unique<AccountContactsController>(configured, std::move(guard));
    };
    factory.calendar = [](bool configured, SessionGuard guard) {
        return std::make_unique<AccountCalendarController>(configured, std::move(guard));
    };
    // One bridge per home, over the messenger the host handed to App.
    factory.macCalendar = [] {
        // The bridge wraps the same shared messenger that the update installer below receives; it
        // is fetched when the maker runs, not when the factory is built.
        return std::make_unique<MacCalendarController>(
            std::make_shared<MethodChannelMacCalendarBridge>(
                MethodChannelMacCalendarBridge::sharedMessenger()));
    };
    factory.timeZoneReporter = [](DeviceTimeZoneReporter::Config config) {
        return std::make_unique<DeviceTimeZoneReporter>(std::move(config));
    };
    factory.attentionInbox = [] { return std::make_unique<AttentionInbox>(); };
    factory.updateInstaller = [](QString platform, QString channel) {
        return std::make_unique<ClientUpdateInstaller>(
            std::move(platform), std::move(channel),
            [](int count) { return crypto::secureRandomBytes(count); },
            MethodChannelMacCalendarBridge::sharedMessenger());
    };
    factory.updateService = [](ClientUpdateServiceConfig config) {
        return createClientUpdateService(std::move(config));
    };
    factory.packageInfo = [] { return PackageInfo::current(); };
    return factory;
}

void HomeControllerFactory::fillFrom(const HomeControllerFactory &defaults)
{
    // The parameters are auto because the makers have different signatures. An empty std::function
    // tests false, so a maker already set is kept and just the gaps are copied from the defaults.
    const auto fill = [](auto &maker, const auto &fallback) {
        if (!maker)
            maker = fallback;
    };
    // Each field of the struct needs its own line here. A maker added to the struct without one
    // would stay empty after merging.
    fill(voiceCall, defaults.voiceCall);
    fill(contacts, defaults.contacts);
    fill(calendar, defaults.calendar);
    fill(macCalendar, defaults.macCalendar);
    fill(timeZoneReporter, defaults.timeZoneReporter);
    fill(attentionInbox, defaults.attentionInbox);
    fill(updateInstaller, defaults.updateInstaller);
    fill(updateService, defaults.updateService);
    fill(packageInfo, defaults.packageInfo);
}

} // namespace orvo
