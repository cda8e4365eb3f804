/*
 * Supplies the settings page with builders for four sections, which create their widgets only when
 * called. Three of them talk to the server: a requester binds the home to one gateway route, and
 * its requests go through the runner for account settings. The local data section works on the
 * store and the given clean-up function instead. The four share one account guard, captured when
 * the builders are installed, so a section opened later is still tied to the account of that
 * moment.
 */
#include "ui/home/account/home_settings_pages.h"

#include "core/json.h"
#include "services/control_plane/account_security/account_security.h"
#include "services/control_plane/gateway/control_plane_gateway.h"
#include "services/diagnostics/diagnostic_request.h"
#include "services/store/app_store.h"
#include "ui/account_pages/account_security_page.h"
#include "ui/account_pages/account_usage_page.h"
#include "ui/account_pages/diagnostics_page.h"
#include "ui/account_pages/local_data_page.h"
#include "ui/account_settings/account_settings_state.h"
#include "ui/home/home_state.h"
#include "ui/home/runners/home_request_runners.h"

#include <QPointer>

namespace orvo {
namespace {

using PagesHome = QPointer<OrvoHomeState>;

// A page's pass-through of a gateway, which admits only that page's methods and paths.
using HostedPassThrough = QCoro::Task<Json> (*)(ControlPlaneGateway &gateway, QString method,
                                                QString path, std::optional<Json> body);

// This and the next two functions share the HostedPassThrough signature, so one request path can
// serve three sections and the route is chosen by a function pointer.
QCoro::Task<Json> hostedDiagnostics(ControlPlaneGateway &gateway, QString method, QString path,
                                    std::optional<Json> body)
{
    return gateway.diagnostics().diagnosticRequest(method, path, body);
}

QCoro::Task<Json> hostedSecurity(ControlPlaneGateway &gateway, QString method, QString path,
                                 std::optional<Json> body)
{
    return gateway.accountSecurity().securityRequest(method, path, body);
}

QCoro::Task<Json> hostedUsage(ControlPlaneGateway &gateway, QString method, QString path,
                              std::optional<Json> body)
{
    return gateway.usage().usageRequest(method, path, body);
}

// One request on a fresh gateway under the account guard, checked before and after it.
QCoro::Task<Json> hostedRequest(PagesHome home, HostedPassThrough pass, QString method,
                                QString path, std::optional<Json> body)
{
    // The operation copies the method, path and body, so it does not depend on this coroutine's
    // parameters.
    QCoro::Task<Json> running = home_runners::runAccountSettingsRequest<Json>(
        home, [pass, method, path, body](ControlPlaneGateway &gateway) {
            return pass(gateway, method, path, body);
        });
    co_return co_await std::move(running);
}

// Fixes the home and the route, leaving the section to supply the request itself. The home is held
// weakly and handed to the runner as it is at the time of each request.
ControlPlaneRequester hostedRequester(PagesHome home, HostedPassThrough pass)
{
    return [home, pass](QString method, QString path, std::optional<Json> body,
                        std::optional<form::QueryPairs>) {
        return hostedRequest(home, pass, std::move(method), std::move(path), std::move(body));
    };
}

// Copies the handler before calling it, so the function object stays alive even if signing out
// destroys the home that held it. With no home or no handler it simply completes.
QCoro::Task<> hostedSignOut(PagesHome home)
{
    // The sign-in gate's sign-out of this session; the page does not wait for its end.
    if (home)
        if (const std::function<void()> signOut = home->inputs().onSignOut)
            signOut();
    co_return;
}

} // namespace

void addHostedSettingsPages(OrvoHomeState &home, AccountSettingsPageInputs &inputs,
                            std::function<QCoro::Task<>()> clearDrafts)
{
    const PagesHome self(&home);
    // Must be captured here and not inside the builders: a guard taken when a section opens would
    // accept whatever account is current by then.
    const SessionGuard guard = home_runners::captureAccountProfileGuard(home);
    inputs.diagnosticsPage = [self, guard](QWidget *parent) -> QWidget * {
        DiagnosticsPageInputs page;
        page.isCurrent = guard;
        // The diagnostics page asks with three arguments, so this wrapper fills the requester's
        // fourth, the query pairs, with nothing.
        const ControlPlaneRequester request = hostedRequester(self, &hostedDiagnostics);
        page.request = [request](QString method, QString path, std::optional<Json> body) {
            return request(std::move(method), std::move(path), std::move(body), std::nullopt);
        };
        return new DiagnosticsPage(std::move(page), parent);
    };
    // Shared ownership: the builders that capture the store keep it alive even after the home is
    // gone.
    const std::shared_ptr<AppStore> store = home.inputs().store;
    inputs.securityPage = [self, guard, store](QWidget *parent) -> QWidget * {
        AccountSecurityPageInputs page;
        page.client =
            std::make_shared<AccountSecurityClient>(hostedRequester(self, &hostedSecurity));
        page.isCurrent = guard;
        page.store = store;
        // Signs out through the weak home pointer, so a late call from the page does nothing once
        // the home is gone.
        page.onSignedOut = [self] { return hostedSignOut(self); };
        return new AccountSecurityPage(std::move(page), parent);
    };
    inputs.usagePage = [self, guard](QWidget *parent) -> QWidget * {
        AccountUsagePageInputs page;
        page.client = std::make_shared<AccountUsageClient>(hostedRequester(self, &hostedUsage));
        page.isCurrent = guard;
        return new AccountUsagePage(std::move(page), parent);
    };
    // Captures no home, since this section makes no request through it.
    inputs.localDataPage = [guard, store, clearDrafts](QWidget *parent) -> QWidget * {
        LocalDataPageInputs page;
        // The store may be absent; the page then receives a null recovery store.
        page.recoveryStore = store ? store->chatRecovery() : nullptr;
        page.isCurrent = guard;
        page.clearDraftsAndSignOut = clearDrafts;
        return new LocalDataPage(std::move(page), parent);
    };
}

} // namespace orvo
