/*
 * Holds the signed-in session and switches between a loading page, the sign-in page and the home.
 * The state object runs the waiting work as coroutines, updates its fields and emits changed();
 * the widget answers with rebuild(), which reads those fields and hands the current page fresh
 * inputs and callbacks. Restoring and signing in both lead to activate(), which opens the
 * account's store, arms the expiry timer and starts the renewal loop; signOut() takes all of that
 * down again. Callbacks hold the state weakly, because pages can outlive it.
 */
#include "ui/auth/orvo_auth_gate.h"

#include "core/clock.h"
#include "core/completion.h"
#include "core/ignored_failure.h"
#include "core/text.h"
#include "models/server_identity.h"
#include "services/auth/auth_api.h"
#include "services/auth/auth_errors.h"
#include "services/auth/auth_session.h"
#include "services/auth/connection_settings_repository.h"
#include "services/auth/session_repository.h"
#include "services/control_plane/gateway/session_request_registry.h"
#include "services/diagnostics/app_diagnostics.h"
#include "services/store/app_store.h"
#include "ui/auth/account_recovery_page.h"
#include "ui/auth/server_settings_dialog.h"
#include "ui/auth/sign_in_page.h"
#include "ui/design/icons.h"
#include "ui/design/metrics.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_controller.h"
#include "ui/navigator.h"

#include <QBoxLayout>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>

namespace orvo {
namespace {

constexpr std::int64_t kRenewalIntervalMillis = 21'600'000; // 6 h
// Used after a renewal that failed without a clear refusal, such as a lost connection. It is also
// the delay renew() starts from, so a path that forgets to set one retries soon.
constexpr std::int64_t kRenewalRetryMillis = 900'000;       // 15 min
constexpr std::int64_t kLogoutTimeoutMillis = 5'000;
// Longer waits are split: a timer cannot wait beyond ~24 days, and a session may last longer.
constexpr std::int64_t kLongestTimerMillis = 86'400'000;

// Shown when the check of a saved session failed without a refusal. The session stays saved, so a
// later start can try it again.
const QString kVerifyFailed =
    QStringLiteral("Could not verify the saved Orvo sign-in. Check your connection and try again.");
const QString kSettingsUnreadable =
    QStringLiteral("Could not load the saved Orvo server settings.");
const QString kNoServer = QStringLiteral("Set your Orvo server before signing in.");
const QString kEmptyField = QStringLiteral("Enter your username and password.");
const QString kSignInFailed =
    QStringLiteral("Could not sign in to Orvo. Check your connection and try again.");
// Handed to the home as a notice when the write at sign-in failed; the session works but will not
// be there at the next start.
const QString kSessionOnly = QStringLiteral("Signed in for this session only. Orvo could not save "
                                            "your sign-in in the system credential store.");

// Separates a definite refusal of the token from a failure that may pass. A 401 or 403 makes
// callers drop the session; a 500 or a lost connection gives false or another exception, and the
// session is kept.
bool isRejection(const OrvoAuthException &error)
{
    return error.statusCode() == 401 || error.statusCode() == 403;
}

// Closes the sign-in client when the operation that made it ends, however it ends.
class ClientLease {
public:
    explicit ClientLease(std::shared_ptr<HttpOrvoAuthApi> api) : m_api(std::move(api)) {}
    ~ClientLease() { close(); }
    // A copy would close the shared client while the first lease is still using it.
    ClientLease(const ClientLease &) = delete;
    ClientLease &operator=(const ClientLease &) = delete;

    HttpOrvoAuthApi &operator*() const { return *m_api; }
    HttpOrvoAuthApi *operator->() const { return m_api.get(); }
    // For work that may outlast the lease, such as runLogout(): the object stays alive through the
    // shared pointer, although the lease closes it when its scope ends.
    const std::shared_ptr<HttpOrvoAuthApi> &shared() const { return m_api; }
    // Runs twice where an operation closes early and the destructor follows, so the client's
    // close() has to accept a second call.
    void close()
    {
        if (m_api)
            m_api->close();
    }

private:
    std::shared_ptr<HttpOrvoAuthApi> m_api;
};

// A task that is already finished, for callbacks that must return one when the gate is gone.
QCoro::Task<> nothing()
{
    co_return;
}

} // namespace

// Only the clock's address is kept, so the clock must outlive every client made with these
// options.
HttpOrvoAuthApi::Options authApiOptions(const Clock &clock)
{
    HttpOrvoAuthApi::Options options;
    options.clock = &clock;
    return options;
}

namespace {

// Started by signOut() without being awaited, so it can still be running after its caller has
// moved on. That is why the client, settings and token are taken by value: the coroutine frame
// owns them, where references could dangle.
QCoro::Task<> runLogout(std::shared_ptr<HttpOrvoAuthApi> api, ControlPlaneSettings settings,
                        QString token, Completion<bool> done)
{
    try {
        co_await api->logout(settings, token);
    } catch (...) {
        // The local sign-out goes ahead whatever the server says.
        ignoreFailure("telling the server about a sign-out");
    }
    // Reached after success and failure alike; true means that the attempt ended, not that the
    // server accepted it.
    done.complete(true);
}

} // namespace

// The gate's state: the session, its store and registry, the timers and what the sign-in page
// shows. Every asynchronous step captures the generation (or the session object) before it waits
// and does nothing when either changed meanwhile.
class OrvoAuthGateState : public QObject {
    Q_OBJECT
public:
    OrvoAuthGateState(OrvoAuthGateServices services, QWidget *view)
        : m_services(std::move(services)), m_view(view),
          m_settings(std::make_shared<const ControlPlaneSettings>())
    {
        // clock() dereferences this pointer unchecked, so services built without a clock get the
        // system one here.
        if (!m_services.clock)
            m_services.clock = &Clock::system();
    }

    ~OrvoAuthGateState() override
    {
        // QPointer guards to this object still hold until ~QObject runs, after this body. Raising
        // the generation first makes a step that compares it give up, should one of the calls
        // below resume it.
        ++m_generation;
        cancelTimers();
        if (m_registry)
            m_registry->closeAll();
        if (m_store)
            m_store->dispose();
    }

    // Read by the view.
    TextController usernameController;
    TextController passwordController;
    bool loading() const { return m_loading; }
    bool signingIn() const { return m_signingIn; }
    const std::optional<QString> &message() const { return m_message; }
    const ControlPlaneSettings &settings() const { return *m_settings; }
    const std::shared_ptr<AppStore> &store() const { return m_store; }
    const std::shared_ptr<const OrvoAuthSession> &session() const { return m_session; }
    const std::shared_ptr<SessionRequestRegistry> &registry() const { return m_registry; }
    bool sessionStored() const { return m_sessionStored; }
    const OrvoHomeBuilder &homeBuilder() const { return m_services.buildHome; }

    QCoro::Task<> restore();
    QCoro::Task<> signIn();
    // Ends the session only if it is still `expected`; a null `expected` ends whichever session is
    // active.
    QCoro::Task<> signOut(std::shared_ptr<const OrvoAuthSession> expected);
    QCoro::Task<> changeSettings(ControlPlaneSettings settings);
    QCoro::Task<> showSettings();
    QCoro::Task<> showRecovery();

signals:
    void changed();

private:
    QCoro::Task<> activate(OrvoAuthSession session, int generation);
    void scheduleExpiry(std::shared_ptr<const OrvoAuthSession> session, Instant expiry);
    QCoro::Task<> renew(std::shared_ptr<const OrvoAuthSession> session);
    void cancelTimers();
    std::shared_ptr<HttpOrvoAuthApi> newClient() const { return m_services.authApiFactory(); }
    Clock &clock() const { return *m_services.clock; }

    OrvoAuthGateServices m_services;
    QPointer<QWidget> m_view;
    // Replaced by a new object on each change, never edited in place, so holders of the old
    // pointer keep consistent values and showRecovery() can detect a change by comparing pointers.
    std::shared_ptr<const ControlPlaneSettings> m_settings;
    // Compared by pointer to tell whether a late step still belongs to this session. A renewal
    // keeps the same object; its new expiry goes into the timer and the saved copy, so pending
    // comparisons stay true.
    std::shared_ptr<const OrvoAuthSession> m_session;
    std::shared_ptr<AppStore> m_store;
    std::shared_ptr<SessionRequestRegistry> m_registry;
    bool m_loading = true;
    bool m_signingIn = false;
    // False after a failed write at sign-in. Renewals then do not write the session either, and
    // the home gets the session-only notice. It starts true because a restored session came from
    // storage.
    bool m_sessionStored = true;
    std::shared_ptr<ScheduledCall> m_expiryTimer;
    std::shared_ptr<ScheduledCall> m_renewTimer;
    std::optional<QString> m_message;
    // Raised by restore(), signIn(), signOut() and the destructor. A step that captured 3 and
    // finds 4 after its wait has been overtaken and must leave the fields alone.
    int m_generation = 0;
};

// Reads the settings, then the session saved for them, and has the server confirm the token before
// activating it. With no server, no saved session or any failure it ends on the sign-in page, with
// a message where something went wrong.
QCoro::Task<> OrvoAuthGateState::restore()
{
    QPointer<OrvoAuthGateState> self(this);
    const int generation = ++m_generation;
    // Tests `self` first, because m_generation must not be read once the object is gone. The
    // captured references point into this coroutine's own frame.
    const auto current = [&] { return self && m_generation == generation; };
    try {
        const ControlPlaneSettings settings = co_await m_services.connectionSettings->read();
        if (!current())
            co_return;
        m_settings = std::make_shared<const ControlPlaneSettings>(settings);
        if (!text::isBlank(settings.baseUrl)) {
            const auto sessions = m_services.sessions;
            const std::optional<OrvoAuthSession> saved = co_await sessions->read(settings);
            if (!current())
                co_return;
            if (saved) {
                // C++ forbids co_await inside a catch handler, so the handlers only record what to
                // do and the removal is awaited after them.
                enum class Outcome { activated, discard, keep };
                Outcome outcome = Outcome::keep;
                ClientLease api(newClient());
                try {
                    const OrvoUser user = co_await api->currentUser(settings, saved->accessToken());
                    if (!self)
                        co_return;
                    // A saved session is used only if its token still answers for the same
                    // account. When the ids match, the fresh user details replace the saved ones;
                    // a different id discards the session.
                    if (user.id == saved->user().id) {
                        co_await activate(saved->withUser(user), generation);
                        outcome = Outcome::activated;
                    } else {
                        outcome = Outcome::discard;
                    }
                } catch (const OrvoAuthException &error) {
                    outcome = isRejection(error) ? Outcome::discard : Outcome::keep;
                } catch (...) {
                    outcome = Outcome::keep;
                }
                api.close();
                if (outcome == Outcome::activated)
                    co_return;
                if (outcome == Outcome::discard)
                    co_await sessions->remove(settings);
                else if (current())
                    m_message = kVerifyFailed;
            }
        }
    } catch (...) {
        if (current())
            m_message = kSettingsUnreadable;
    }
    // Leaving the loading state without a session makes rebuild() show the sign-in page. The
    // successful path has returned above, since activate() already cleared the flag.
    if (current()) {
        m_loading = false;
        emit changed();
    }
}

// Validates the input, logs in, saves the session and then activates it. A failed save does not
// stop the sign-in; it only marks the session as not stored.
QCoro::Task<> OrvoAuthGateState::signIn()
{
    // A second press while a sign-in is running is ignored.
    if (m_signingIn)
        co_return;
    QPointer<OrvoAuthGateState> self(this);
    const QString username = text::trimmed(usernameController.text());
    const QString password = passwordController.text();
    // Emptied before any check, so the password does not stay in the field whether the attempt is
    // refused, fails or succeeds. The user name stays for another try.
    passwordController.clear();
    if (text::isBlank(m_settings->baseUrl)) {
        m_message = kNoServer;
        emit changed();
        co_return;
    }
    if (username.isEmpty() || password.isEmpty()) {
        m_message = kEmptyField;
        emit changed();
        co_return;
    }
    // Raised only once the input is accepted, so an attempt refused above does not make a running
    // step outdated.
    const int generation = ++m_generation;
    const auto current = [&] { return self && m_generation == generation; };
    m_signingIn = true;
    m_message.reset();
    emit changed();

    // Login and save use this one copy, so both concern the same server even if m_settings is
    // replaced during a wait.
    const ControlPlaneSettings settings = *m_settings;
    const auto sessions = m_services.sessions;
    ClientLease api(newClient());
    try {
        const OrvoAuthSession session = co_await api->login(settings, username, password);
        if (!current())
            co_return;
        bool stored = true;
        try {
            co_await sessions->write(settings, session);
        } catch (...) {
            stored = false;
        }
        // The write was another wait, so the attempt is checked again before it touches the
        // fields.
        if (!current())
            co_return;
        m_sessionStored = stored;
        co_await activate(session, generation);
    } catch (const OrvoAuthException &error) {
        if (current())
            m_message = error.message();
    } catch (...) {
        if (current())
            m_message = kSignInFailed;
    }
    api.close();
    // After a failure this gives the form back. If activate() found the session already expired,
    // its sign-out raised the generation, and this block leaves that sign-out's loading state
    // alone.
    if (current()) {
        m_signingIn = false;
        emit changed();
    }
}

// Turns a confirmed session into the active one. The store is opened first, while the old view
// still shows; the fields change only when it is ready and `generation` still holds.
QCoro::Task<> OrvoAuthGateState::activate(OrvoAuthSession session, int generation)
{
    QPointer<OrvoAuthGateState> self(this);
    // A local copy keeps the callable alive if the gate goes while the store is opening.
    const auto factory = m_services.accountStoreFactory;
    std::shared_ptr<AppStore> store = co_await factory(*m_settings, session.user().id);
    // Overtaken while opening: nobody else will own this store, so it is disposed here.
    if (!self || m_generation != generation) {
        if (store)
            store->dispose();
        co_return;
    }
    auto active = std::make_shared<const OrvoAuthSession>(std::move(session));
    // Session, store and registry are all set before changed() is emitted, because rebuild() runs
    // within that signal and hands all three to the home.
    m_session = active;
    m_store = std::move(store);
    m_registry = std::make_shared<SessionRequestRegistry>();
    m_loading = false;
    m_signingIn = false;
    m_message.reset();
    emit changed();
    scheduleExpiry(active, active->expiresAt());
    // Not awaited: the renewal goes on by itself, first at once and then from its own timer, and
    // activate() returns to its caller.
    renew(active);
}

void OrvoAuthGateState::scheduleExpiry(std::shared_ptr<const OrvoAuthSession> session,
                                       Instant expiry)
{
    if (m_expiryTimer)
        m_expiryTimer->cancel();
    m_expiryTimer.reset();
    // With 30 days left this is 2,592,000,000 ms, so the timer is set to 86,400,000. When it
    // fires, the call below computes the rest anew, about 29 days, and so on until nothing remains
    // and the session is signed out.
    const std::int64_t remaining = expiry.millis() - clock().now().millis();
    if (remaining <= 0) {
        signOut(session);
        return;
    }
    QPointer<OrvoAuthGateState> self(this);
    m_expiryTimer =
        clock().schedule(std::min(remaining, kLongestTimerMillis), [self, session, expiry] {
            if (!self || self->m_session != session)
                return;
            // A split wait, or a timer that fired early, arms again for what is left.
            self->scheduleExpiry(session, expiry);
        });
}

// One round of the renewal loop: it asks the server for a later expiry, re-arms the expiry timer
// and schedules the next round. The loop ends when the session is refused, replaced or signed out,
// or when the gate goes.
QCoro::Task<> OrvoAuthGateState::renew(std::shared_ptr<const OrvoAuthSession> session)
{
    QPointer<OrvoAuthGateState> self(this);
    if (m_renewTimer)
        m_renewTimer->cancel();
    m_renewTimer.reset();
    const ControlPlaneSettings settings = *m_settings;
    const auto sessions = m_services.sessions;
    std::int64_t delay = kRenewalRetryMillis;
    ClientLease api(newClient());
    try {
        const Instant expiry = co_await api->refresh(settings, session->accessToken());
        if (!self || m_session != session)
            co_return;
        // Replaces the timer armed for the old expiry; otherwise the session would end at the old
        // time despite the renewal.
        scheduleExpiry(session, expiry);
        // The home takes the renewed session's values, so its per-call gateways never carry a
        // token older than the gate's.
        emit changed();
        if (m_sessionStored) {
            try {
                co_await sessions->write(settings, session->withExpiry(expiry));
            } catch (...) {
                // The saved session keeps its older expiry; the next renewal writes again.
                ignoreFailure("saving the renewed session");
            }
        }
        delay = kRenewalIntervalMillis;
    } catch (const OrvoAuthException &error) {
        // The server no longer accepts the token, so retrying is pointless. signOut() is started
        // without waiting, as a catch handler cannot co_await, and no further round is scheduled.
        if (isRejection(error)) {
            if (self)
                signOut(session);
            co_return;
        }
    } catch (...) {
        // Tried again after the retry delay.
        ignoreFailure("renewing the session");
    }
    api.close();
    if (!self || m_session != session)
        co_return;
    // The delay is six hours after a success and fifteen minutes after a failure. The timer holds
    // the session it was set for, so renew() goes on with that same object.
    m_renewTimer = clock().schedule(delay, [self, session] {
        if (self)
            self->renew(session);
    });
}

// Takes the session out of the view at once, then tells the server and removes the saved copy, and
// only then offers the sign-in page. The loading page covers the time between.
QCoro::Task<> OrvoAuthGateState::signOut(std::shared_ptr<const OrvoAuthSession> expected)
{
    // A request from a home whose session has since been replaced names that older session and is
    // ignored.
    if (!m_session || (expected && expected != m_session))
        co_return;
    QPointer<OrvoAuthGateState> self(this);
    cancelTimers();
    // Settings, token and repository are copied out because the fields are cleared below, and the
    // removal must still finish if the gate goes during a wait.
    const ControlPlaneSettings settings = *m_settings;
    const std::shared_ptr<AppStore> store = std::exchange(m_store, nullptr);
    const QString token = m_session->accessToken();
    const auto sessions = m_services.sessions;
    const int generation = ++m_generation;
    if (const auto registry = std::exchange(m_registry, nullptr))
        registry->closeAll();
    m_session.reset();
    m_loading = true;
    m_signingIn = false;
    // The view lets go of the home here and pages above the gate are popped next; the store is
    // disposed only after both, as they may still be using it.
    emit changed();
    if (Navigator *navigator = Navigator::of(m_view))
        navigator->popToFirst();
    if (store)
        store->dispose();

    // The server is told, but the local sign-out never waits on it for more than five seconds.
    {
        ClientLease api(newClient());
        // Completed by whichever comes first: runLogout() ending, or the timer after 5,000 ms. The
        // block's end then closes the client, also for a logout that is still under way.
        Completion<bool> done;
        runLogout(api.shared(), settings, token, done);
        const auto timeout =
            clock().schedule(kLogoutTimeoutMillis, [done] { done.complete(false); });
        co_await done.wait();
        timeout->cancel();
    }
    try {
        co_await sessions->remove(settings);
    } catch (...) {
        ignoreFailure("removing the saved session at sign-out");
    }
    // If a newer step took over during the waits, it decides about the loading state and the
    // message.
    if (self && m_generation == generation) {
        m_loading = false;
        m_message.reset();
        emit changed();
    }
}

// Ends what belongs to the old server before the new settings are written. If that write throws,
// m_settings keeps its old value and the exception reaches the caller.
QCoro::Task<> OrvoAuthGateState::changeSettings(ControlPlaneSettings settings)
{
    QPointer<OrvoAuthGateState> self(this);
    const ControlPlaneSettings old = *m_settings;
    const auto sessions = m_services.sessions;
    const auto connectionSettings = m_services.connectionSettings;
    if (m_session) {
        // signOut() still sees the old settings here, so it tells the old server and removes the
        // session saved for it.
        co_await signOut(nullptr);
    } else if (serverIdentity(old) != serverIdentity(settings) ||
               text::trimmed(old.trustedCaPem) != text::trimmed(settings.trustedCaPem)) {
        try {
            co_await sessions->remove(old);
        } catch (...) {
            ignoreFailure("removing the saved session of the previous server");
        }
    }
    co_await connectionSettings->write(settings);
    if (!self)
        co_return;
    m_settings = std::make_shared<const ControlPlaneSettings>(std::move(settings));
    m_message.reset();
    emit changed();
}

QCoro::Task<> OrvoAuthGateState::showSettings()
{
    QPointer<OrvoAuthGateState> self(this);
    const std::optional<ControlPlaneSettings> chosen =
        co_await showControlPlaneSettings(m_view, *m_settings);
    if (!self || !chosen)
        co_return;
    try {
        // The page's callback does not await this coroutine, so an exception leaving it would
        // reach nobody; it is recorded by its type name instead.
        co_await changeSettings(*chosen);
    } catch (const std::exception &error) {
        AppDiagnostics::recordFrameworkError(AppDiagnostics::typeName(error));
    }
}

// Waits until the recovery page is closed, which keeps the client open for as long as the page can
// use it.
QCoro::Task<> OrvoAuthGateState::showRecovery()
{
    if (m_signingIn || m_session)
        co_return;
    QPointer<OrvoAuthGateState> self(this);
    const std::shared_ptr<const ControlPlaneSettings> captured = m_settings;
    const int generation = m_generation;
    ClientLease api(newClient());

    AccountRecoveryPageInputs inputs;
    inputs.serverBaseUrl = captured->baseUrl;
    inputs.username = usernameController.text();
    // Turns false on a new sign-in attempt, an active session or any saved settings change. The
    // settings are compared by pointer, so saving equal values again also ends the recovery.
    inputs.isCurrent = [self, generation, captured] {
        return self && !self->m_session && self->m_generation == generation &&
               self->m_settings == captured;
    };
    inputs.changes = this;
    // Uses the settings captured at opening, so a code and new password go to the server the page
    // was opened for.
    inputs.recover = [client = api.shared(), settings = *captured](QString username, QString code,
                                                                   QString password) {
        return client->recover(settings, username, code, password);
    };
    Navigator *navigator = Navigator::of(m_view);
    if (!navigator)
        throw StateError(QStringLiteral("No page can be opened here."));
    co_await navigator->push(new AccountRecoveryPage(std::move(inputs)));
}

void OrvoAuthGateState::cancelTimers()
{
    for (auto *timer : {&m_expiryTimer, &m_renewTimer}) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
}

OrvoAuthGateServices OrvoAuthGateServices::standard(OrvoHomeBuilder buildHome)
{
    OrvoAuthGateServices services;
    services.sessions = std::make_shared<SecureAuthSessionRepository>();
    services.connectionSettings = std::make_shared<LocalConnectionSettingsRepository>();
    services.authApiFactory = [] {
        return std::make_shared<HttpOrvoAuthApi>(authApiOptions(Clock::system()));
    };
    services.accountStoreFactory = [](ControlPlaneSettings settings, QString userId) {
        return AppStore::openForAccount(std::move(settings), std::move(userId));
    };
    services.clock = &Clock::system();
    services.buildHome = std::move(buildHome);
    return services;
}

OrvoAuthGate::OrvoAuthGate(OrvoHomeBuilder buildHome, QWidget *parent)
    : OrvoAuthGate(OrvoAuthGateServices::standard(std::move(buildHome)), parent)
{}

// Starts on the loading page, since the state begins with its loading flag set, and restores the
// saved session afterwards.
OrvoAuthGate::OrvoAuthGate(OrvoAuthGateServices services, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("orvo-auth-gate"));
    m_state = std::make_unique<OrvoAuthGateState>(std::move(services), this);
    m_stack = new QStackedLayout(this);

    m_loading = new QWidget(this);
    m_loading->setObjectName(QStringLiteral("orvo-auth-loading"));
    m_loading->setAutoFillBackground(true);
    auto *loadingLayout = new QVBoxLayout(m_loading);
    auto *spinner = new design::ProgressIndicator(design::metrics::pageSpinnerSize, m_loading);
    spinner->setObjectName(QStringLiteral("orvo-auth-loading-indicator"));
    loadingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_stack->addWidget(m_loading);

    connect(m_state.get(), &OrvoAuthGateState::changed, this, &OrvoAuthGate::rebuild);
    rebuild();
    // The saved settings and session are read once the event loop runs: a gate that goes before
    // that (a host that never ran its loop) leaves no file step suspended behind it.
    QTimer::singleShot(0, m_state.get(), [state = m_state.get()] { state->restore(); });
}

OrvoAuthGate::~OrvoAuthGate()
{
    // The state goes first, so that its disposal never reaches a half-destroyed view.
    disconnect(m_state.get(), nullptr, this, nullptr);
    m_state.reset();
}

namespace {

// What the home of the current session is handed, at its creation and on every later rebuild.
OrvoHomeInputs homeInputs(OrvoAuthGateState &state, const QString &key)
{
    OrvoHomeInputs inputs;
    inputs.key = key;
    inputs.store = state.store();
    inputs.accessToken = state.session()->accessToken();
    inputs.username = state.session()->user().username;
    inputs.settings = state.settings();
    inputs.sessionRegistry = state.registry();
    if (!state.sessionStored())
        inputs.sessionNotice = kSessionOnly;
    QPointer<OrvoAuthGateState> weak(&state);
    // Captured so that a late sign-out call from this home cannot end a session begun after it.
    const std::shared_ptr<const OrvoAuthSession> session = state.session();
    inputs.onSignOut = [weak, session] {
        if (weak)
            weak->signOut(session);
    };
    inputs.onSessionExpired = inputs.onSignOut;
    inputs.onChangeSettings = [weak](ControlPlaneSettings settings) -> QCoro::Task<> {
        return weak ? weak->changeSettings(std::move(settings)) : nothing();
    };
    return inputs;
}

} // namespace

// Also callable from outside before the page has been shown; it then creates the page without
// making it current.
SignInPage *OrvoAuthGate::signInPage()
{
    if (!m_signIn) {
        m_signIn = new SignInPage(this);
        m_stack->addWidget(m_signIn);
    }
    return m_signIn;
}

// Runs from the constructor and on every changed(). A session with its store gives the home;
// otherwise the loading flag chooses between the loading page and the sign-in page.
void OrvoAuthGate::rebuild()
{
    OrvoAuthGateState &state = *m_state;
    // The sign-in page or the home is the first view with text: fontconfig gathers its fonts
    // now, after the window is up, and without the icon font's web copies.
    if (!state.loading())
        design::preferPlainIconFontFile();
    if (state.store() && state.session()) {
        // Names the server and the account, so a renewal keeps the home and its state while
        // another account or server gets a new one. The two-argument arg() fills both places in
        // one pass, so a "%2" inside the first value stays as it is.
        const QString key = QStringLiteral("account-%1-%2")
                                .arg(serverIdentity(state.settings()), state.session()->user().id);
        OrvoHomeInputs inputs = homeInputs(state, key);
        if (!m_home || key != m_homeKey) {
            if (m_home) {
                m_stack->removeWidget(m_home);
                // Deletion waits for the event loop, because the signal may have been raised by a
                // call that started in this very home.
                m_home->deleteLater();
            }
            m_home = state.homeBuilder()(inputs, this);
            m_homeKey = key;
            m_stack->addWidget(m_home);
        } else if (auto *receiver = dynamic_cast<OrvoHomeReceiver *>(m_home)) {
            receiver->setInputs(std::move(inputs));
        }
        m_stack->setCurrentWidget(m_home);
        m_view = View::home;
    } else {
        if (m_home) {
            m_stack->removeWidget(m_home);
            m_home->deleteLater();
            m_home = nullptr;
            m_homeKey.clear();
        }
        if (state.loading()) {
            m_stack->setCurrentWidget(m_loading);
            m_view = View::loading;
        } else {
            // The page is a child of the gate and is destroyed after the state, so its callbacks
            // check a weak pointer first.
            QPointer<OrvoAuthGateState> weak(&state);
            SignInPageInputs inputs;
            inputs.usernameController = &state.usernameController;
            inputs.passwordController = &state.passwordController;
            inputs.settings = state.settings();
            inputs.signingIn = state.signingIn();
            inputs.message = state.message();
            inputs.onSignIn = [weak] {
                if (weak)
                    weak->signIn();
            };
            inputs.onServerSettings = [weak] {
                if (weak)
                    weak->showSettings();
            };
            inputs.onForgotPassword = [weak] {
                if (weak)
                    weak->showRecovery();
            };
            SignInPage *page = signInPage();
            page->setInputs(std::move(inputs));
            m_stack->setCurrentWidget(page);
            m_view = View::signIn;
        }
    }
    emit viewChanged();
}

} // namespace orvo

#include "orvo_auth_gate.moc"
