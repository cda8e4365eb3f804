/*
 * Loads and saves the signed-in user's profile, supplies the contact requests, and opens the
 * profile page. A loaded or saved profile ends up in m_home.account.accountProfile, followed by
 * the changed signal. On the way there it has to pass an account-profile guard, and a profile
 * fetched or updated here must also carry the current user name. The closures handed out hold a
 * QPointer to the home state instead of a plain pointer, because pages and controllers may call
 * them later. Contacts keep nothing here; their answers go straight to the caller.
 */
#include "ui/home/account/home_account.h"

#include "services/control_plane/account_profile/account_profile_editor.h"
#include "services/control_plane/contacts/account_contacts.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "ui/account_profile/account_profile_page.h"
#include "ui/home/home_state.h"
#include "ui/home/home_tasks.h"
#include "ui/home/runners/home_request_runners.h"

// The signed-in user's profile and the contacts: the profile page's four callbacks and the
// contacts controller's four, each one guarded call on its own gateway.

namespace orvo {
namespace {

using ProfileHome = QPointer<OrvoHomeState>;

// A profile belongs to the signed-in user only under exactly the same user name.
bool profileIsSignedInUser(const ProfileHome &home, const AccountProfile &profile)
{
    return home && profile.username == home->inputs().username;
}

QCoro::Task<> loadSignedInProfile(ProfileHome home)
{
    // Needs a live home, which is dereferenced here before the first test. The guard is taken
    // ahead of the request so that it stands for the account that asked.
    const SessionGuard guard = home_runners::captureAccountProfileGuard(*home);
    try {
        QCoro::Task<AccountProfile> loading =
            home->withControlPlane<AccountProfile>([](ControlPlaneGateway &gateway) {
                return gateway.accountProfile().getAccountProfile();
            });
        AccountProfile profile = co_await std::move(loading);
        // home comes first because the later tests use it. A profile for another user is dropped
        // without a message.
        if (!home || !guard() || !profileIsSignedInUser(home, profile) || !home->isMounted())
            co_return;
        home->account.accountProfile = std::move(profile);
        emit home->changed();
    } catch (...) {
        // Nothing is shown and nothing retried before the next account change.
    }
}

// One profile request under the account-profile guard; an answer for anyone else is refused.
QCoro::Task<AccountProfile> profileRequest(ProfileHome home,
                                           OrvoHomeState::Operation<AccountProfile> operation)
{
    QCoro::Task<AccountProfile> running =
        home_runners::runAccountSettingsRequest<AccountProfile>(home, std::move(operation));
    AccountProfile profile = co_await std::move(running);
    // A second test beside the runner's own: the answer must carry the current user name, or it is
    // refused as if the session had ended. A home that has gone fails it too.
    if (!profileIsSignedInUser(home, profile))
        throw ControlPlaneException(home_runners::kRunnerSessionEnded);
    co_return profile;
}

OrvoHomeState::Operation<AccountProfile> profileUpdate(AccountProfileUpdate update)
{
    // Captured by value, because the callback that built the update may have returned before the
    // operation runs.
    return [update](ControlPlaneGateway &gateway) {
        return gateway.accountProfile().updateAccountProfile(update);
    };
}

} // namespace

void HomeAccountCallbacks::loadAccountProfile()
{
    if (!m_home.controlPlaneConfigured())
        return;
    // Nobody awaits this task, so loadSignedInProfile has to deal with a failed request itself.
    home_tasks::detach(loadSignedInProfile(ProfileHome(&m_home)), "loading the account profile");
}

AccountProfileCallbacks HomeAccountCallbacks::profileCallbacks()
{
    const ProfileHome home(&m_home);
    AccountProfileCallbacks callbacks;
    callbacks.loadProfile = [home] {
        return profileRequest(home, [](ControlPlaneGateway &gateway) {
            return gateway.accountProfile().getAccountProfile();
        });
    };
    callbacks.saveProfile = [home](QString first, QString last, QString email, QString phone) {
        AccountProfileUpdate update;
        update.firstName = std::move(first);
        update.lastName = std::move(last);
        update.email = std::move(email);
        // Always sent, as null when left empty, so that clearing the number clears it.
        update.phoneNumber = phone.isEmpty() ? std::nullopt : std::optional(std::move(phone));
        update.phoneNumberSpecified = true;
        return profileRequest(home, profileUpdate(std::move(update)));
    };
    callbacks.saveFacts = [home](QList<AccountFact> facts) {
        AccountProfileUpdate update;
        // Just aboutMe is filled in; the phone flag keeps its default, unlike in saveProfile.
        update.aboutMe = std::move(facts);
        return profileRequest(home, profileUpdate(std::move(update)));
    };
    callbacks.saveAddresses = [home](QList<AccountAddress> addresses) {
        AccountProfileUpdate update;
        update.addresses = std::move(addresses);
        return profileRequest(home, profileUpdate(std::move(update)));
    };
    return callbacks;
}

AccountProfilePageInputs HomeAccountCallbacks::profilePageInputs()
{
    const ProfileHome home(&m_home);
    const AccountProfileCallbacks callbacks = profileCallbacks();
    AccountProfilePageInputs inputs;
    inputs.username = m_home.inputs().username;
    inputs.section = m_home.pages.accountProfileSection;
    inputs.active = m_home.selection.activeSection == OrvoSection::account;
    // Taken anew for each set of inputs and copied into onProfileSaved below, so that the page and
    // its save handler are judged against the same account.
    inputs.isCurrent = home_runners::captureAccountProfileGuard(m_home);
    inputs.loadProfile = callbacks.loadProfile;
    inputs.saveProfile = callbacks.saveProfile;
    inputs.saveAddresses = callbacks.saveAddresses;
    inputs.saveFacts = callbacks.saveFacts;
    inputs.onProfileSaved = [home, guard = inputs.isCurrent](AccountProfile profile) {
        if (!home || !guard())
            return;
        // The saved answer replaces the kept profile directly, without another request.
        home->account.accountProfile = std::move(profile);
        emit home->changed();
    };
    return inputs;
}

void HomeAccountCallbacks::selectAccountProfileSection(AccountProfileSection section)
{
    // Rebuilds even for the section already chosen and leaves activeSection alone;
    // showAccountProfile is what opens the page.
    m_home.rebuild([&] { m_home.pages.accountProfileSection = section; });
}

AccountContactsCallbacks HomeAccountCallbacks::contactsCallbacks()
{
    const ProfileHome home(&m_home);
    AccountContactsCallbacks callbacks;
    callbacks.listContacts = [home](QString search, std::optional<QString> cursor) {
        // search and cursor are passed on as they came, an empty cursor included.
        return home_runners::withAccountContacts<AccountContactPage>(
            home, [search, cursor](ControlPlaneGateway &gateway) {
                return gateway.contacts().listAccountContacts(search, cursor);
            });
    };
    callbacks.createContact = [home](AccountContactFields fields) {
        return home_runners::withAccountContacts<AccountContact>(
            home, [fields](ControlPlaneGateway &gateway) {
                return gateway.contacts().createAccountContact(fields);
            });
    };
    callbacks.updateContact = [home](QString id, std::int64_t version,
                                     AccountContactFields fields) {
        // The version the caller holds goes along with the id, here and on deletion; creation
        // takes none.
        return home_runners::withAccountContacts<AccountContact>(
            home, [id, version, fields](ControlPlaneGateway &gateway) {
                return gateway.contacts().updateAccountContact(id, version, fields);
            });
    };
    callbacks.deleteContact = [home](QString id, std::int64_t version) {
        return home_runners::withAccountContacts<void>(
            home, [id, version](ControlPlaneGateway &gateway) {
                return gateway.contacts().deleteAccountContact(id, version);
            });
    };
    return callbacks;
}

void HomeAccountCallbacks::showAccountProfile()
{
    // An empty user name and a failed guard end quietly; a missing connection is the one case told
    // to the user.
    if (m_home.inputs().username.isEmpty())
        return;
    if (!m_home.controlPlaneConfigured()) {
        notice(QStringLiteral("Connect to Orvo to manage your account profile."));
        return;
    }
    // The guard is taken and called at once, as a test of the present moment; it is not kept.
    if (!home_runners::captureAccountProfileGuard(m_home)())
        return;
    // Both fields change in one rebuild, so the page does not open on the section left from last
    // time.
    m_home.rebuild([&] {
        m_home.pages.accountProfileSection = AccountProfileSection::profile;
        m_home.selection.activeSection = OrvoSection::account;
    });
}

void HomeAccountCallbacks::notice(const QString &text)
{
    // The calendar and settings methods report through here as well. Text for an unmounted home is
    // dropped, not kept for later.
    if (m_home.isMounted())
        emit m_home.transientNoticeShown(text);
}

} // namespace orvo
