#pragma once

#include "core/session_guard.h"
#include "platform/package_info.h"
#include "services/calendar/device_time_zone_reporter.h"
#include "services/updates/client_update_service.h"

#include <QString>

#include <functional>
#include <memory>

namespace orvo {

class AccountCalendarController;
class AccountContactsController;
class AttentionInbox;
class ClientUpdateInstaller;
class MacCalendarController;
class VoiceCallController;

// How the home makes the controllers of the account features around the chat. standard() gives
// the features' do-nothing bases, which is how the home runs until a feature exists; tests
// substitute recording ones.
struct HomeControllerFactory {
    std::function<std::unique_ptr<VoiceCallController>()> voiceCall;
    std::function<std::unique_ptr<AccountContactsController>(bool configured, SessionGuard guard)>
        contacts;
    std::function<std::unique_ptr<AccountCalendarController>(bool configured, SessionGuard guard)>
        calendar;
    std::function<std::unique_ptr<MacCalendarController>()> macCalendar;
    std::function<std::unique_ptr<DeviceTimeZoneReporter>(DeviceTimeZoneReporter::Config config)>
        timeZoneReporter;
    std::function<std::unique_ptr<AttentionInbox>()> attentionInbox;
    std::function<std::unique_ptr<ClientUpdateInstaller>(QString platform, QString channel)>
        updateInstaller;
    // The update feed's client, and the installed package it is asked about.
    ClientUpdateServiceFactory updateService;
    std::function<PackageInfo()> packageInfo;

    static HomeControllerFactory standard();
    // Fills every maker this one lacks from `defaults`.
    void fillFrom(const HomeControllerFactory &defaults);
};

} // namespace orvo
