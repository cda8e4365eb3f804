/*
 * Runs the business setup flow for one bot: choose a role, pick and connect a service, add
 * monitors from its presets, and schedule a daily briefing. load() fetches the server state into
 * members, build() draws the page from them, and the face methods turn the lists into rows whose
 * clicks come back by id. Changes to server state go through run(), which sets m_busy, awaits the
 * action and then reloads; those that need a yes go through confirmThenRun() first. Coroutines
 * hold the page through a QPointer and check it and current() after a wait, because the page can
 * be destroyed or the account can change meanwhile.
 */
#include "ui/account_pages/business_setup_page.h"

#include "core/build_info.h"
#include "core/errors.h"
#include "core/json.h"
#include "services/store/app_store.h"
#include "ui/design/text_label.h"
#include "ui/home/home_tasks.h"

#include <QCoro/QCoroSignal>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace orvo {
namespace {

constexpr int kBusinessTokenDialogWidth = 440;
constexpr int kBusinessConfirmWidth = 520;
// Upper bound for checkedAt(), in seconds. Multiplied by 1000 it gives 8.64e15, which is still
// below 2^53 and far inside the qint64 range, so the rounding to milliseconds there cannot
// overflow.
constexpr double kBusinessMaxSeconds = 8'640'000'000'000.0;
// Added by monitorFaces() as a second line under a monitor that carries a last_error.
const QString kBusinessFailureHint =
    QString::fromUtf8("Reconnect and discover tools if access changed, then resume. A failed "
                      "check is not a healthy reading.");

// One selectable responsibility. The value is what m_role holds and what ends the chip's object
// name; the tool is compared with the "tool" text of the presets to decide whether a briefing can
// be scheduled.
struct BusinessRole {
    const char *value;
    const char *chip;
    const char *description;
    const char *tool;
};

// The order matters twice: the chips are drawn in it, and the first entry is the fallback in
// businessRole().
const BusinessRole kBusinessRoles[] = {
    {"support", "Support",
     "Watch urgent and unassigned support work. Escalate security reports, outages, refunds and "
     "uncertain commitments.",
     "get-support-work"},
    {"operations", "Operations",
     "Watch overdue work and critical incidents. Escalate outages, security incidents and "
     "financial discrepancies.",
     "get-operations-briefing"},
};

// Returns a reference into the static table, so it stays valid for the whole run. A value that
// matches no entry gives the first one, Support, so callers need no null check.
const BusinessRole &businessRole(const QString &value)
{
    for (const BusinessRole &role : kBusinessRoles)
        if (value == QLatin1String(role.value))
            return role;
    return kBusinessRoles[0];
}

// Whole minutes by integer division: 300 seconds gives 5, 90 gives 1, and anything under 60 gives
// 0. An interval that cannot be read as an integer also gives 0.
std::int64_t businessMinutes(const Json &preset)
{
    return json::toInt64(json::member(preset, "interval_seconds")).value_or(0) / 60;
}

// Gives an empty string when the member is not a JSON string, so a malformed preset or monitor
// yields a blank in a row or message instead of an exception.
QString businessText(const Json &object, const char *key)
{
    const Json &value = json::member(object, key);
    return value.is_string() ? json::toQString(value) : QString();
}

// The results of one load, kept apart from the page's members until the presets have been read
// too, so that load() can put everything in place in a single step.
struct BusinessLoaded {
    QList<Connector> connectors;
    BusinessMonitors monitors;
    BusinessBriefingPage briefings;
};

// The three requests start together and are all awaited; the first failure (in request order)
// fails the load.
QCoro::Task<BusinessLoaded> businessLoadAll(std::shared_ptr<BusinessSetupClient> client,
                                            QString botId)
{
    // A QCoro task starts running when its coroutine is called, so creating all three before the
    // first co_await is what lets the requests overlap. Awaiting each call where it is made would
    // send them one after another.
    QCoro::Task<QList<Connector>> connections = client->connections();
    QCoro::Task<BusinessMonitors> monitors = client->monitors(botId);
    QCoro::Task<BusinessBriefingPage> briefings = client->briefings(botId);
    // Each await has its own try block, so a failure in one still lets the later ones be awaited.
    // A single block around all three would leave at the first exception.
    std::exception_ptr failure;
    BusinessLoaded loaded;
    try {
        loaded.connectors = co_await std::move(connections);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        loaded.monitors = co_await std::move(monitors);
    } catch (...) {
        // Only the first failure is kept. If monitors and briefings both fail, the monitors' error
        // is the one rethrown.
        if (!failure)
            failure = std::current_exception();
    }
    try {
        loaded.briefings = co_await std::move(briefings);
    } catch (...) {
        if (!failure)
            failure = std::current_exception();
    }
    // Reached only once all three requests have finished. On a failure the parts that did arrive
    // are dropped with the local, so the caller gets either a full result or an exception.
    if (failure)
        std::rethrow_exception(failure);
    co_return loaded;
}

// The body of select()'s action. Its parameters are taken by value, so they live in the coroutine
// frame and stay valid after the lambda that called it has returned.
QCoro::Task<> businessSelectWork(QPointer<BusinessSetupPage> page,
                                 std::shared_ptr<BusinessSetupClient> client, QString id,
                                 std::function<void(QString, QList<Json>)> take)
{
    QCoro::Task<QList<Json>> reading = client->presets(id);
    QList<Json> presets = co_await std::move(reading);
    // The page may have been destroyed during the read. If the read throws, this point is not
    // reached and the earlier selection and presets stay as they were.
    if (page)
        take(id, std::move(presets));
}

} // namespace

// The dialog group gets current() as its predicate, the same test the page's own methods use. Work
// started here reports its results later, through load() and the renders it schedules.
BusinessSetupPage::BusinessSetupPage(BusinessSetupPageInputs inputs, QWidget *parent)
    : KeptPage(760, parent), m_inputs(std::move(inputs)), m_dialogs([this] { return current(); })
{
    setObjectName(QString::fromUtf8("business-setup-page"));
    // The page is the context object of this connection, so Qt drops it when the page is destroyed
    // and the captured pointer is not used afterwards.
    if (m_inputs.store)
        connect(m_inputs.store.get(), &AppStore::changed, this, [this] { changed(); });
    // Drawn after the current event: the dialog that holds the page shows its first frame without
    // its content, and the parts follow over the next turns instead of all in that frame's turn.
    scheduleRender();
    home_tasks::detach(load(), "loading the business setup");
}

// A destructor's body runs before the members are destroyed, so the dialogs are closed while
// m_inputs, which their predicate reads through current(), still exists.
BusinessSetupPage::~BusinessSetupPage()
{
    m_dialogs.closeAll();
}

// An empty guard function counts as not current: the page then shows the "changed" line, and
// load(), run() and the dialogs' entry points return without doing anything.
bool BusinessSetupPage::current() const
{
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

// Runs on each change of the store. Open dialogs are refreshed in either case; if the account or
// bot is no longer the current one, the fetched data is dropped and the dialogs are closed before
// the next render.
void BusinessSetupPage::changed()
{
    m_dialogs.refresh();
    if (!current()) {
        // Only fetched data is cleared. A load still under way cannot fill these members again
        // while the guard says no, because its latest() test includes current().
        m_connectors.clear();
        m_presets.clear();
        m_monitors.reset();
        m_briefings.reset();
        m_dialogs.closeAll();
    }
    scheduleRender();
}

// Looks the selected id up in the list on each call instead of storing a pointer. The result
// points into m_connectors and is good only until that list changes, so callers copy the id before
// they wait. Null means nothing is selected, or the selected id is not in the list.
const Connector *BusinessSetupPage::connection() const
{
    for (const Connector &connector : m_connectors)
        if (m_selectedConnectorId && connector.id == *m_selectedConnectorId)
            return &connector;
    return nullptr;
}

QString BusinessSetupPage::tool() const
{
    return QString::fromUtf8(businessRole(m_role).tool);
}

// True when a preset of the selected service names exactly the tool the chosen role needs.
// m_presets belongs to the selected connector, so changing either the role or the connector can
// change the answer.
bool BusinessSetupPage::hasBriefingTool() const
{
    const QString wanted = tool();
    for (const Json &preset : m_presets)
        if (businessText(preset, "tool") == wanted)
            return true;
    return false;
}

// 24-hour text with leading zeros, so five past eight is "08:05". The same text is shown on the
// button, quoted in the confirmation and sent to the server as the briefing time.
QString BusinessSetupPage::clock() const
{
    return m_briefingTime.toString(QString::fromUtf8("HH:mm"));
}

// Turns a time in seconds into local date and time text. Anything that is not a finite number
// between 0 and the bound reads as "Not checked yet".
QString BusinessSetupPage::checkedAt(const Json &value)
{
    if (!value.is_number())
        return QString::fromUtf8("Not checked yet");
    const double seconds = value.get<double>();
    // The tests must come before the conversion: llround() has no defined result for NaN, infinity
    // or a value outside the integer's range.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > kBusinessMaxSeconds)
        return QString::fromUtf8("Not checked yet");
    // Rounding to the nearest millisecond keeps the fraction: 12.3456 seconds becomes 12346.
    const auto millis = static_cast<qint64>(std::llround(seconds * 1000.0));
    return account_pages::localDateTimeText(Instant::fromMillis(millis, true));
}

// The order of the tests sets the priority. A paused monitor reads "Paused" even with an old
// error, and a failed check hides an earlier match, so a stale "Needs attention" is not shown for
// a check that did not work.
QString BusinessSetupPage::monitorStatus(const Json &monitor)
{
    if (json::isTrue(json::member(monitor, "paused")))
        return QString::fromUtf8("Paused");
    const Json &error = json::member(monitor, "last_error");
    if (!json::isAbsent(error) && !error.is_null())
        return QString::fromUtf8("Check failed");
    if (json::isTrue(json::member(monitor, "last_matched")))
        return QString::fromUtf8("Needs attention");
    // With no pause, error or match, a missing or null time means no check has run yet; only after
    // that test is "Watching" a fair answer.
    const Json &at = json::member(monitor, "last_at");
    if (json::isAbsent(at) || at.is_null())
        return QString::fromUtf8("Waiting for first check");
    return QString::fromUtf8("Watching");
}

// Fetches everything the page shows and replaces the members together. Several loads can overlap,
// so each takes a number and only the newest may write to the page. It catches its own failures
// and stores them in m_error, so awaiting it does not throw.
QCoro::Task<> BusinessSetupPage::load()
{
    if (!current())
        co_return;
    const QPointer<BusinessSetupPage> self(this);
    const std::int64_t generation = ++m_loadGeneration;
    // False once the page is gone, the account has changed or a newer load has begun. With loads 4
    // and 5 both running, load 4 finds m_loadGeneration at 5 and leaves the page alone, even if
    // its reply arrives last.
    const auto latest = [self, generation] {
        return self && self->current() && self->m_loadGeneration == generation;
    };
    m_busy = true;
    // m_notice is left as it is, because run() sets its success line just before calling this and
    // the line must survive the reload.
    m_error.reset();
    scheduleRender();
    // The copied shared_ptr keeps the client alive for the second request and avoids reading
    // m_inputs after a wait, when the page may no longer exist.
    const auto client = m_inputs.client;
    try {
        QCoro::Task<BusinessLoaded> loading = businessLoadAll(client, m_inputs.botId);
        BusinessLoaded loaded = co_await std::move(loading);
        // A superseded load leaves m_busy set on purpose: the newer load is still working and
        // clears it itself.
        if (!latest()) {
            co_return;
        }
        // If the selected connector is missing from the new list, the selection is dropped and the
        // preset list stays empty. Otherwise its presets must be read again, as a discovery or
        // disconnect may have changed them.
        std::optional<QString> selected = self->m_selectedConnectorId;
        if (selected && std::none_of(loaded.connectors.cbegin(), loaded.connectors.cend(),
                                     [&](const Connector &c) { return c.id == *selected; }))
            selected.reset();
        QList<Json> presets;
        if (selected) {
            QCoro::Task<QList<Json>> reading = client->presets(*selected);
            presets = co_await std::move(reading);
        }
        // Tested again because the preset read was another wait. The five assignments have no wait
        // between them, so a render cannot see connectors from one load beside presets from
        // another.
        if (latest()) {
            self->m_connectors = std::move(loaded.connectors);
            self->m_selectedConnectorId = selected;
            self->m_presets = std::move(presets);
            self->m_monitors = std::move(loaded.monitors);
            self->m_briefings = std::move(loaded.briefings);
        }
    } catch (...) {
        // The members keep their earlier values on a failure, so the page goes on showing the last
        // data beneath the error line.
        if (latest())
            self->m_error = account_pages::failureSentence(std::current_exception());
    }
    if (latest()) {
        self->m_busy = false;
        self->scheduleRender();
    }
}

// Runs one server action at a time. It refuses silently when the page is busy or not current,
// shows the success text if there is one, then reloads so that the page shows the server's view of
// the change. The action is a parameter and so lives in this coroutine's frame until it has
// finished.
QCoro::Task<> BusinessSetupPage::run(std::function<QCoro::Task<>()> action,
                                     std::optional<QString> success)
{
    if (m_busy || !current())
        co_return;
    const QPointer<BusinessSetupPage> self(this);
    // Set before the action is called, as its first part runs at once. A second click handled
    // during the wait then finds m_busy set and goes no further.
    m_busy = true;
    m_error.reset();
    m_notice.reset();
    scheduleRender();
    try {
        QCoro::Task<> running = action();
        co_await std::move(running);
        if (!self || !self->current())
            co_return;
        // Set before the reload. If the action worked but the reload fails, the page shows both
        // the notice and the load's error, which is an accurate account of what happened.
        if (success)
            self->m_notice = success;
        QCoro::Task<> reloading = self->load();
        co_await std::move(reloading);
    } catch (...) {
        // Reached when the action throws, since load() keeps its own errors. There is then no
        // notice and no reload.
        if (self && self->current())
            self->m_error = account_pages::failureSentence(std::current_exception());
    }
    if (self && self->current()) {
        // load() has already cleared the flag on the successful path; this is needed for the
        // failed one, where no load took place.
        self->m_busy = false;
        self->scheduleRender();
    }
}

// Switches to another connector. The selection changes only after its presets have arrived, so a
// failed read leaves the former choice in place with its own presets. The reload in run() then
// finds the new id already selected.
QCoro::Task<> BusinessSetupPage::select(QString connectorId)
{
    const QPointer<BusinessSetupPage> self(this);
    const auto client = m_inputs.client;
    const auto take = [self](QString id, QList<Json> presets) {
        // The id and its presets are set together, so hasBriefingTool() and addPreset() do not
        // pair one service with another's presets.
        if (!self || !self->current())
            return;
        self->m_selectedConnectorId = id;
        self->m_presets = std::move(presets);
    };
    QCoro::Task<> running = run(
        [self, client, connectorId, take] {
            return businessSelectWork(self, client, connectorId, take);
        },
        std::nullopt);
    co_await std::move(running);
}

// Asks a yes or no question. Closing the dialog without an answer counts as no, and so does a yes
// given after the account has changed or the page has gone.
QCoro::Task<bool> BusinessSetupPage::confirm(QString title, QString message)
{
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(this, QString::fromUtf8("business-confirm-dialog"),
                                                title, QString(), kBusinessConfirmWidth + 48,
                                                &content, &column, &buttons);
    auto *scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedWidth(kBusinessConfirmWidth);
    // A long message, such as a whole briefing prompt, scrolls inside this height instead of
    // pushing the answer buttons down.
    scroll->setMaximumHeight(360);
    QLabel *text = design::textLabel(message, design::TextRole::dialogText, nullptr,
                                     "business-confirm-message");
    // The message contains names and prompts that come from data. Plain text format makes Qt show
    // characters such as "<" literally instead of detecting markup.
    text->setTextFormat(Qt::PlainText);
    text->setAccessibleName(message);
    scroll->setWidget(text);
    column->addWidget(scroll);
    account_pages::answerButtons(dialog, buttons, content,
                                 QString::fromUtf8("business-confirm-cancel"),
                                 QString::fromUtf8("Confirm"),
                                 QString::fromUtf8("business-confirm-ok"));
    const QPointer<BusinessSetupPage> self(this);
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer.value_or(false) && self && self->current();
}

// Puts the question before run(). The tests at the start avoid asking about something that run()
// would refuse. run() tests again after the answer, so if other work has begun while the dialog
// was open, the confirmed action is not started.
QCoro::Task<> BusinessSetupPage::confirmThenRun(QString title, QString message,
                                                std::function<QCoro::Task<>()> action,
                                                std::optional<QString> success)
{
    if (m_busy || !current())
        co_return;
    const QPointer<BusinessSetupPage> self(this);
    QCoro::Task<bool> asking = confirm(title, message);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;
    QCoro::Task<> running = self->run(std::move(action), std::move(success));
    co_await std::move(running);
}

// Asks for a bearer token for the selected service and hands it to the client. The connector is
// fixed when the dialog opens, so the token goes to the service named in the title.
QCoro::Task<> BusinessSetupPage::token()
{
    const Connector *selected = connection();
    if (!selected || m_busy || !current())
        co_return;
    // Copied because `selected` points into m_connectors, which a load or an account change can
    // replace while the dialog is open.
    const QString connectorId = selected->id;
    const QPointer<BusinessSetupPage> self(this);
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(
        this, QString::fromUtf8("business-token-dialog"), QString::fromUtf8("Connect ") + selected->label,
        QString::fromUtf8("Use a credential scoped to this role and environment. This connection is "
                       "shared across your Orvo account."),
        kBusinessTokenDialogWidth, &content, &column, &buttons);
    // Held by QPointer because the field belongs to the dialog's widgets and may be gone by the
    // time the answer arrives.
    const QPointer<QLineEdit> input = account_pages::secretInput(
        QString::fromUtf8("business-token"), QString::fromUtf8("Bearer token"), content);
    column->addWidget(input);
    account_pages::answerButtons(dialog, buttons, content,
                                 QString::fromUtf8("business-token-cancel"),
                                 QString::fromUtf8("Connect"),
                                 QString::fromUtf8("business-token-connect"));
    input->setFocus();
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    const std::optional<bool> answer = co_await std::move(asking);
    // The text has to be read before releaseSecret() is given the field. Both steps come before
    // the early return below, so the field is released after a cancel as well.
    const QString typed = input ? input->text() : QString();
    account_pages::releaseSecret(input);
    if (!self || !answer.value_or(false) || !self->current())
        co_return;
    const auto client = m_inputs.client;
    QCoro::Task<> running = self->run(
        [client, connectorId, typed] { return client->connect(connectorId, typed); },
        QString::fromUtf8("Credential saved. Discover tools to verify access."));
    co_await std::move(running);
}

// Prepares the prompt and the full confirmation text, then schedules the briefing after a yes. The
// user sees the exact prompt and time that will be sent.
QCoro::Task<> BusinessSetupPage::briefing()
{
    const Connector *selected = connection();
    if (!selected || !hasBriefingTool() || m_busy || !current())
        co_return;
    QString prompt;
    // The prompt is built outside run(), so run()'s error handling does not cover it. An exception
    // here is put into m_error directly and no dialog opens.
    try {
        prompt = businessBriefingPrompt(m_role, selected->id, selected->label, tool());
    } catch (...) {
        m_error = account_pages::failureSentence(std::current_exception());
        scheduleRender();
        co_return;
    }
    const QString zone = m_briefings ? m_briefings->timeZone
                                     : QString::fromUtf8("your account time zone");
    const QString message =
        QString::fromUtf8("Every day at ") + clock() + QString::fromUtf8(" in ") + zone +
        QString::fromUtf8(". This creates model work and uses your provider allowance. Results "
                       "appear in this bot’s chat.") +
        QString::fromUtf8("\n\n") + prompt;
    const auto client = m_inputs.client;
    const QString botId = m_inputs.botId;
    // Taken as a copy with the prompt, so a role or time changed later does not alter what was
    // confirmed.
    const QString time = clock();
    QCoro::Task<> running = confirmThenRun(
        QString::fromUtf8("Schedule daily briefing?"), message,
        [client, botId, prompt, time] { return client->scheduleBriefing(botId, prompt, time); },
        QString::fromUtf8("Daily briefing configured. Manage it below or in Scheduled tasks."));
    co_await std::move(running);
}

// The built-in time picker, used when the inputs supply none. It gives the chosen time on OK and
// nothing on Cancel.
QCoro::Task<std::optional<QTime>> BusinessSetupPage::pickTimeOfDay(QWidget *parent, QTime initial)
{
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(parent, QString::fromUtf8("business-time-dialog"),
                                                QString::fromUtf8("Briefing time"), QString(), 320,
                                                &content, &column, &buttons);
    auto *edit = new QTimeEdit(initial, content);
    edit->setObjectName(QString::fromUtf8("business-time-edit"));
    edit->setDisplayFormat(QString::fromUtf8("HH:mm"));
    edit->setAccessibleName(QString::fromUtf8("Briefing time"));
    column->addWidget(edit);
    QPushButton *cancel = account_pages::pageButton(
        QString::fromUtf8("Cancel"), QString::fromUtf8("business-time-cancel"), false, content);
    QPushButton *ok = account_pages::pageButton(QString::fromUtf8("OK"),
                                                QString::fromUtf8("business-time-ok"), true, content);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    ok->setDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    const QPointer<QTimeEdit> kept(edit);
    // open() shows the dialog and returns at once, so the wait on finished() below begins before
    // the user can answer.
    dialog->open();
    edit->setFocus();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    std::optional<QTime> picked;
    if (result == QDialog::Accepted && kept)
        picked = kept->time();
    // The time has already been read from the editor, which goes away with the dialog.
    // deleteLater() leaves the deletion to the event loop, as this code may still be running
    // inside the dialog's own finished() signal.
    dialog->deleteLater();
    co_return picked;
}

QCoro::Task<> BusinessSetupPage::chooseTime()
{
    if (m_busy || !current())
        co_return;
    const QPointer<BusinessSetupPage> self(this);
    // A picker supplied through the inputs takes the place of the built-in dialog. Both return the
    // same type of task, so the rest does not depend on which one ran.
    QCoro::Task<std::optional<QTime>> picking =
        m_inputs.pickTime ? m_inputs.pickTime(this, m_briefingTime)
                          : pickTimeOfDay(this, m_briefingTime);
    const std::optional<QTime> picked = co_await std::move(picking);
    if (!picked || !self || !self->current())
        co_return;
    // Keeps hours and minutes only, so 07:30:45 becomes 07:30:00, matching what clock() shows.
    // This is a local choice, so it needs a render but no server call.
    self->m_briefingTime = QTime(picked->hour(), picked->minute());
    self->scheduleRender();
}

// Describes the page as keyed parts from the current state. The second argument of a part carries
// the state its content is built from, and must grow with it. Builders that capture by reference
// use locals of this method, so they may run only before it returns; click handlers run later and
// therefore capture copies.
void BusinessSetupPage::build(account_pages::PageParts &parts)
{
    const bool shown = current();
    // `shown` is passed as the part's state because both the title and the Refresh button depend
    // on it.
    parts.add(QString::fromUtf8("bar"), QString::number(shown),
              [&](QVBoxLayout *column, QWidget *body) {
                  auto *bar = new QHBoxLayout;
                  QPushButton *back = account_pages::iconButton(
                      QString::fromUtf8("arrow_back"), QString::fromUtf8("Back"),
                      QString::fromUtf8("business-back"), body);
                  connect(back, &QPushButton::clicked, this, &BusinessSetupPage::closeRequested);
                  bar->addWidget(back);
                  bar->addWidget(design::textLabel(
                                     shown ? m_inputs.botName + QString::fromUtf8(" · Business setup")
                                           : QString::fromUtf8("Business setup"),
                                     design::TextRole::appBarTitle, body, "business-title"),
                                 1);
                  if (shown) {
                      QPushButton *refresh = account_pages::iconButton(
                          QString::fromUtf8("refresh"), QString::fromUtf8("Refresh"),
                          QString::fromUtf8("business-refresh"), body);
                      account_pages::enableUnlessBusy(refresh, true);
                      connect(refresh, &QPushButton::clicked, this, [this] {
                          home_tasks::detach(load(), "refreshing the business setup");
                      });
                      bar->addWidget(refresh);
                  }
                  column->addLayout(bar);
              });
    // Once the account or bot has changed, only the bar and this line are described. The return
    // keeps out every part that would read the bot's data.
    if (!shown) {
        parts.add(QString::fromUtf8("changed"), {}, [](QVBoxLayout *column, QWidget *body) {
            QLabel *changedLine = design::textLabel(
                QString::fromUtf8("Your account or bot changed. Go back and reopen settings."),
                design::TextRole::bodyLarge, body, "business-changed");
            changedLine->setAlignment(Qt::AlignCenter);
            column->addSpacing(40);
            column->addWidget(changedLine);
        });
        return;
    }
    // The text serves as both the content and the part's state, so a different error or notice
    // under the same key counts as a change.
    const auto lineAt = [&](const QString &partKey, const QString &text, const QString &key) {
        parts.add(partKey, text, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(account_pages::line(text, key, body));
        });
    };
    account_pages::addBusyBar(parts, "business-progress", m_busy);
    if (m_error)
        lineAt(QString::fromUtf8("error"), *m_error, QString::fromUtf8("business-error"));
    if (m_notice)
        lineAt(QString::fromUtf8("notice"), *m_notice, QString::fromUtf8("business-notice"));

    const auto heading = [](QVBoxLayout *column, QWidget *body, const QString &text) {
        column->addSpacing(8);
        column->addWidget(design::textLabel(text, design::TextRole::titleMedium, body));
    };
    // Makes a button whose action uses the page as context, so the connection ends with the page.
    // `enabled` is the state apart from m_busy; enableUnlessBusy() deals with the busy side.
    const auto button = [this](QWidget *body, const QString &label, const QString &key,
                               bool enabled, std::function<void()> action) {
        QPushButton *made = account_pages::pageButton(label, key, false, body);
        account_pages::enableUnlessBusy(made, enabled);
        connect(made, &QPushButton::clicked, this, std::move(action));
        return made;
    };
    // Usable for this pass only. Handlers below copy the id or look the connector up again at the
    // click.
    const Connector *selected = connection();

    // 1. The role.
    parts.add(QString::fromUtf8("role"), m_role, [&](QVBoxLayout *column, QWidget *body) {
        heading(column, body, QString::fromUtf8("1. Define responsibility"));
        auto *chips = new QHBoxLayout;
        for (const BusinessRole &role : kBusinessRoles) {
            const QString value = QString::fromUtf8(role.value);
            const bool chosen = m_role == value;
            QPushButton *chip = account_pages::pageButton(
                QString::fromUtf8(role.chip), QString::fromUtf8("business-role-") + value, chosen,
                body);
            chip->setCheckable(true);
            chip->setChecked(chosen);
            account_pages::enableUnlessBusy(chip, true);
            // Choosing a role sends nothing to the server. It changes tool(), so the next render
            // works out again whether the briefing in step 4 can be scheduled.
            connect(chip, &QPushButton::clicked, this, [this, value] {
                m_role = value;
                scheduleRender();
            });
            chips->addWidget(chip);
        }
        chips->addStretch(1);
        column->addLayout(chips);
        column->addWidget(account_pages::line(QString::fromUtf8(businessRole(m_role).description),
                                              QString::fromUtf8("business-role-description"),
                                              body));
        column->addWidget(account_pages::line(
            QString::fromUtf8("This selects the briefing focus. Edit the bot’s Instructions to "
                              "customize its responsibilities and escalation rules. Presets never "
                              "grant service access."),
            {}, body));
    });

    // 2. The connector.
    parts.add(QString::fromUtf8("connector-intro"), {}, [&](QVBoxLayout *column, QWidget *body) {
        heading(column, body, QString::fromUtf8("2. Connect the right environment"));
        column->addWidget(account_pages::line(
            QString::fromUtf8("Use a development connection for testing. Give Support and "
                              "Operations separate tokens scoped to their roles. Connections are "
                              "shared across bots in this account."),
            {}, body));
        column->addWidget(account_pages::line(
            QString::fromUtf8("If discovery cannot connect, ask your administrator to check the "
                              "endpoint and network access."),
            {}, body));
    });
    // During the first load the list is empty only because the reply has not come, so the line
    // waits until m_busy is clear.
    if (m_connectors.isEmpty() && !m_busy)
        lineAt(QString::fromUtf8("no-services"),
               QString::fromUtf8("No services registered. Ask an administrator to add ") +
                   QString::fromUtf8(build::businessServiceName) +
                   QString::fromUtf8(" development in the service registry."),
               QString::fromUtf8("business-no-services"));
    // The connectors are one painted list of choice rows, following the state in place. The rows
    // of every list are worked out only on a pass that brings the lists up to date: a pass that
    // leaves parts for a later turn would throw them away.
    parts.add(
        QString::fromUtf8("connectors"), {},
        [this](QVBoxLayout *column, QWidget *body) {
            column->addWidget(account_pages::choiceRows(
                QString::fromUtf8("business-connectors"), QString::fromUtf8("Services"), body,
                [this](const QString &id) {
                    // run() would refuse a busy page too; testing here avoids starting a coroutine
                    // that has nothing to do.
                    if (!m_busy)
                        home_tasks::detach(select(id), "choosing a service connector");
                }));
        },
        [this](QWidget *part) {
            account_pages::setRowsIn(part, QString::fromUtf8("business-connectors"),
                                     connectorFaces());
        });
    if (selected) {
        // Plain copies for the handlers below, which may run after a reload has replaced the list
        // `selected` points into.
        const QString id = selected->id;
        const bool enabled = selected->enabled;
        parts.add(
            QString::fromUtf8("connector-actions"),
            account_pages::signature({id, QString::number(enabled)}),
            [&](QVBoxLayout *column, QWidget *body) {
                auto *row = new QHBoxLayout;
                row->addWidget(button(body, QString::fromUtf8("Connect token"),
                                      QString::fromUtf8("business-connect"), enabled, [this] {
                                          home_tasks::detach(token(), "connecting a service");
                                      }));
                const auto client = m_inputs.client;
                const QString botId = m_inputs.botId;
                row->addWidget(button(
                    body, QString::fromUtf8("Discover tools"), QString::fromUtf8("business-discover"),
                    enabled, [this, client, id, botId] {
                        // Discovery itself returns nothing to the page. The presets mentioned in
                        // the notice come from the reload that run() performs afterwards.
                        home_tasks::detach(
                            run([client, id, botId] { return client->discover(id, botId); },
                                QString::fromUtf8("Tool discovery completed. Available presets "
                                                  "are shown below.")),
                            "discovering a service's tools");
                    }));
                // Enabled even when the connector is disabled, unlike the two buttons before it,
                // so a stored credential can still be removed.
                row->addWidget(button(
                    body, QString::fromUtf8("Disconnect"), QString::fromUtf8("business-disconnect"),
                    true, [this, client, id] {
                        home_tasks::detach(
                            confirmThenRun(QString::fromUtf8("Disconnect service?"),
                                           QString::fromUtf8("This removes the account credential. "
                                                             "Bots and monitors using it will lose "
                                                             "access."),
                                           [client, id] { return client->disconnect(id); },
                                           std::nullopt),
                            "disconnecting a service");
                    }));
                row->addStretch(1);
                column->addLayout(row);
            });
    }

    // 3. Monitors.
    parts.add(QString::fromUtf8("monitoring-intro"), {}, [&](QVBoxLayout *column, QWidget *body) {
        heading(column, body, QString::fromUtf8("3. Add exception monitoring"));
    });
    // False while the monitors have not been loaded as well as when the server has them off. The
    // line below tests m_monitors separately, so it appears only when the server has actually said
    // so.
    const bool checksOn = m_monitors && m_monitors->enabled;
    if (m_monitors && !m_monitors->enabled)
        lineAt(QString::fromUtf8("checks-off"),
               QString::fromUtf8("Automatic checks are disabled by the server administrator."),
               QString::fromUtf8("business-checks-off"));
    if (m_presets.isEmpty())
        lineAt(QString::fromUtf8("no-presets"),
               QString::fromUtf8("Select a service, connect and discover tools. Only approved "
                                 "read-only checks appear here. If none appear, ask your "
                                 "administrator to review the connection permissions."),
               QString::fromUtf8("business-no-presets"));
    // The presets and monitors are painted lists, following the state in place.
    const bool addable = checksOn && selected && selected->enabled;
    parts.add(
        QString::fromUtf8("presets"), {},
        [this](QVBoxLayout *column, QWidget *body) {
            // The row id is the preset's index as text, so "2" leads to addPreset(2), which checks
            // the range again.
            column->addWidget(account_pages::pageRows(
                QString::fromUtf8("business-presets"), QString::fromUtf8("Monitoring presets"),
                body, [this](const QString &id, int) { addPreset(id.toInt()); }));
        },
        [this, addable](QWidget *part) {
            // `addable` is worked out in this pass and captured by value, while the rows
            // themselves are made only when this function is called.
            account_pages::setRowsIn(part, QString::fromUtf8("business-presets"),
                                     presetFaces(addable));
        });
    parts.add(
        QString::fromUtf8("monitors"), {},
        [this](QVBoxLayout *column, QWidget *body) {
            account_pages::PageRowStyle cards;
            cards.title = design::TextRole::titleSmall;
            cards.subtitle = design::TextRole::bodyMedium;
            cards.subtitleColor = design::Role::text;
            cards.cards = true;
            // `action` is the position of the button in the row's actions list: 0 is Pause or
            // Resume, 1 is Remove. monitorFaces() and monitorAction() must agree on this order.
            column->addWidget(account_pages::pageRows(
                QString::fromUtf8("business-monitors"), QString::fromUtf8("Monitors"), body,
                [this](const QString &id, int action) { monitorAction(id, action); }, cards));
        },
        [this](QWidget *part) {
            account_pages::setRowsIn(part, QString::fromUtf8("business-monitors"), monitorFaces());
        });

    // 4. The briefing.
    const QString zoneText =
        QString::fromUtf8("Summaries include source links or record IDs, coverage, urgent "
                          "exceptions and decisions needed. Time zone: ") +
        (m_briefings ? m_briefings->timeZone : QString::fromUtf8("unavailable")) +
        QString::fromUtf8(" (follows account).");
    parts.add(QString::fromUtf8("briefing-intro"), zoneText,
              [&](QVBoxLayout *column, QWidget *body) {
                  heading(column, body, QString::fromUtf8("4. Schedule a daily briefing"));
                  column->addWidget(
                      account_pages::line(zoneText, QString::fromUtf8("business-time-zone"), body));
              });
    const bool toolReady = hasBriefingTool();
    if (!toolReady)
        lineAt(QString::fromUtf8("missing-tool"),
               QString::fromUtf8("Choose a connected service with an approved tool for this role "
                                 "before scheduling."),
               QString::fromUtf8("business-missing-tool"));
    // Needs loaded and enabled briefings, a preset with the role's tool, and a service that is
    // available. Adding a monitor looks at the connector's `enabled` flag instead.
    const bool schedulable =
        m_briefings && m_briefings->enabled && toolReady && selected && selected->available;
    // Both values that change this row are in its state: the time on the first button and whether
    // the second can be pressed.
    parts.add(QString::fromUtf8("briefing-actions"),
              account_pages::signature({clock(), QString::number(schedulable)}),
              [&](QVBoxLayout *column, QWidget *body) {
                  auto *briefRow = new QHBoxLayout;
                  briefRow->addWidget(button(body, QString::fromUtf8("Time: ") + clock(),
                                             QString::fromUtf8("business-time"), true, [this] {
                                                 home_tasks::detach(chooseTime(),
                                                                    "choosing the briefing time");
                                             }));
                  briefRow->addWidget(button(body, QString::fromUtf8("Schedule briefing"),
                                             QString::fromUtf8("business-schedule"), schedulable,
                                             [this] {
                                                 home_tasks::detach(briefing(),
                                                                    "scheduling a daily briefing");
                                             }));
                  briefRow->addStretch(1);
                  column->addLayout(briefRow);
              });
    if (m_briefings && !m_briefings->enabled)
        lineAt(QString::fromUtf8("repeats-off"),
               QString::fromUtf8("Repeating tasks are disabled by the server administrator."),
               QString::fromUtf8("business-repeats-off"));
    parts.add(
        QString::fromUtf8("briefings"), {},
        [this](QVBoxLayout *column, QWidget *body) {
            // A briefing row has at most one action, so the action number is ignored and the id
            // alone decides what is cancelled.
            column->addWidget(account_pages::pageRows(
                QString::fromUtf8("business-briefings"), QString::fromUtf8("Daily briefings"), body,
                [this](const QString &id, int) { cancelBriefing(id); }));
        },
        [this](QWidget *part) {
            account_pages::setRowsIn(part, QString::fromUtf8("business-briefings"),
                                     briefingFaces());
        });
}

QList<account_pages::PageRowFace> BusinessSetupPage::connectorFaces() const
{
    const Connector *selected = connection();
    QList<account_pages::PageRowFace> faces;
    for (const Connector &connector : m_connectors) {
        account_pages::PageRowFace face;
        face.key = QString::fromUtf8("business-connector-") + connector.id;
        face.id = connector.id;
        face.title = connector.label;
        // Two lines: the endpoint, then the state. An enabled connector with no known status or
        // tool count reads "Enabled · Unknown · 0 tools".
        face.subtitle =
            connector.endpoint + QLatin1Char('\n') +
            (connector.enabled ? QString::fromUtf8("Enabled") : QString::fromUtf8("Disabled")) +
            QString::fromUtf8(" · ") +
            connector.credentialStatus.value_or(QString::fromUtf8("Unknown")) +
            QString::fromUtf8(" · ") + QString::number(connector.toolCount.value_or(0)) +
            QString::fromUtf8(" tools");
        face.chosen = selected && selected->id == connector.id;
        face.choosable = !m_busy;
        faces.append(std::move(face));
    }
    return faces;
}

// Builds one row per preset. Presets are identified by position, so a row's id has meaning only
// for the m_presets it was made from.
QList<account_pages::PageRowFace> BusinessSetupPage::presetFaces(bool addable) const
{
    QList<account_pages::PageRowFace> faces;
    for (qsizetype i = 0; i < m_presets.size(); ++i) {
        const Json &preset = m_presets.at(i);
        const QString name = businessText(preset, "name");
        account_pages::PageRowFace face;
        face.key = QString::fromUtf8("business-preset-%1").arg(i);
        face.id = QString::number(i);
        face.title = name;
        face.subtitle = QString::fromUtf8("Every ") + QString::number(businessMinutes(preset)) +
                        QString::fromUtf8(" minutes · ") + businessText(preset, "tool");
        // The longer text includes the preset's name, so that buttons all showing "Add" can be
        // told apart.
        face.actions = {
            {{}, QString::fromUtf8("Add ") + name, addable && !m_busy, QString::fromUtf8("Add")}};
        faces.append(std::move(face));
    }
    return faces;
}

// Asks before creating a monitor from a preset. The index comes from a painted row that may be
// older than m_presets, which is why it is checked against the present size.
void BusinessSetupPage::addPreset(int index)
{
    const Connector *selected = connection();
    if (m_busy || !selected || index < 0 || index >= m_presets.size())
        return;
    // A copy, so the monitor created is the one described in the dialog even if a reload replaces
    // m_presets before the answer.
    const Json preset = m_presets.at(index);
    const QString name = businessText(preset, "name");
    const QString presetTool = businessText(preset, "tool");
    const QString minutes = QString::number(businessMinutes(preset));
    const auto client = m_inputs.client;
    const QString botId = m_inputs.botId;
    const QString connectorId = selected->id;
    const QString message = name + QString::fromUtf8(" on ") + m_inputs.botName +
                            QString::fromUtf8(". Read ") + presetTool +
                            QString::fromUtf8(" every ") + minutes +
                            QString::fromUtf8(" minutes. Alert when the monitored condition "
                                              "changes. Unchanged results remain quiet.");
    home_tasks::detach(confirmThenRun(
                           QString::fromUtf8("Create monitor?"), message,
                           [client, botId, connectorId, preset] {
                               return client->createMonitor(botId, connectorId, preset);
                           },
                           QString::fromUtf8("Monitor configured. Its first check will report "
                                             "the connection status.")),
                       "creating a monitor");
}

// Builds one row per monitor, or no rows before the first successful load.
QList<account_pages::PageRowFace> BusinessSetupPage::monitorFaces() const
{
    QList<account_pages::PageRowFace> faces;
    if (!m_monitors)
        return faces;
    for (const BusinessMonitor &monitor : m_monitors->monitors) {
        const Json &object = monitor.json();
        const QString name = businessText(object, "name");
        const bool paused = json::isTrue(json::member(object, "paused"));
        account_pages::PageRowFace face;
        face.key = QString::fromUtf8("business-monitor-") + monitor.id();
        face.id = monitor.id();
        face.title = name;
        face.subtitle = monitorStatus(object) + QString::fromUtf8(" · ") +
                        checkedAt(json::member(object, "last_at"));
        const Json &error = json::member(object, "last_error");
        // Tested apart from the status text, so a paused monitor with an old error reads "Paused"
        // and still shows the hint below it.
        if (!json::isAbsent(error) && !error.is_null())
            face.subtitle += QLatin1Char('\n') + kBusinessFailureHint;
        const QString toggle = paused ? QString::fromUtf8("Resume") : QString::fromUtf8("Pause");
        // The positions are what monitorAction() receives: the toggle must stay first and Remove
        // second.
        face.actions = {
            {{}, toggle + QLatin1Char(' ') + name, !m_busy, toggle},
            {{}, QString::fromUtf8("Remove ") + name, !m_busy, QString::fromUtf8("Remove")}};
        faces.append(std::move(face));
    }
    return faces;
}

// Pause and Resume go straight to run(), as the other button undoes them; Remove asks first.
void BusinessSetupPage::monitorAction(const QString &id, int action)
{
    if (m_busy || !m_monitors)
        return;
    // Looked up by id because the list may have been reloaded since the row was painted. A monitor
    // that has disappeared makes the click do nothing.
    const auto found =
        std::find_if(m_monitors->monitors.cbegin(), m_monitors->monitors.cend(),
                     [&id](const BusinessMonitor &monitor) { return monitor.id() == id; });
    if (found == m_monitors->monitors.cend())
        return;
    // The copy is what the client receives, so it does not depend on m_monitors staying unchanged
    // during the dialog or the request.
    const BusinessMonitor monitor = *found;
    const auto client = m_inputs.client;
    const QString botId = m_inputs.botId;
    if (action == 0) {
        // The state is read at the click and its opposite is sent: a paused monitor passes false
        // and resumes, a running one passes true.
        const bool paused = json::isTrue(json::member(monitor.json(), "paused"));
        home_tasks::detach(
            run([client, botId, monitor, paused] { return client->pause(botId, monitor, !paused); },
                std::nullopt),
            "pausing a monitor");
        return;
    }
    const QString name = businessText(monitor.json(), "name");
    home_tasks::detach(confirmThenRun(
                           QString::fromUtf8("Remove monitor?"), name,
                           [client, botId, monitor] { return client->remove(botId, monitor); },
                           std::nullopt),
                       "removing a monitor");
}

// Lists the series that are recognised as daily briefings; other repeating tasks are left out.
QList<account_pages::PageRowFace> BusinessSetupPage::briefingFaces() const
{
    QList<account_pages::PageRowFace> faces;
    if (!m_briefings)
        return faces;
    for (const BusinessBriefing &series : m_briefings->series) {
        // The opening sentence of the prompt is the only mark that separates the two kinds, so
        // changing that wording where prompts are made would drop new briefings from this list.
        const bool support = series.prompt.startsWith(QString::fromUtf8("Daily support briefing."));
        if (!support && !series.prompt.startsWith(QString::fromUtf8("Daily operations briefing.")))
            continue;
        account_pages::PageRowFace face;
        face.key = QString::fromUtf8("business-briefing-") + series.id;
        face.id = series.id;
        face.title = support ? QString::fromUtf8("Support briefing")
                             : QString::fromUtf8("Operations briefing");
        face.subtitle = series.state + QString::fromUtf8(" · ") + series.time + QLatin1Char(' ') +
                        series.timeZone;
        // A series in another state is still listed, but without a Cancel button.
        if (series.state == QLatin1String("active") || series.state == QLatin1String("paused"))
            face.actions = {{{},
                             QString::fromUtf8("Cancel ") + face.title,
                             !m_busy,
                             QString::fromUtf8("Cancel")}};
        faces.append(std::move(face));
    }
    return faces;
}

// Stops one series after a confirmation. As with monitors, the id is looked up in the present list
// and the series is copied, so a reload during the dialog cannot change what is cancelled.
void BusinessSetupPage::cancelBriefing(const QString &id)
{
    if (m_busy || !m_briefings)
        return;
    const auto found =
        std::find_if(m_briefings->series.cbegin(), m_briefings->series.cend(),
                     [&id](const BusinessBriefing &series) { return series.id == id; });
    if (found == m_briefings->series.cend())
        return;
    const BusinessBriefing series = *found;
    const auto client = m_inputs.client;
    const QString botId = m_inputs.botId;
    home_tasks::detach(
        confirmThenRun(
            QString::fromUtf8("Cancel daily briefing?"),
            QString::fromUtf8("Stop this recurring briefing for ") + m_inputs.botName +
                QString::fromUtf8("?"),
            [client, botId, series] { return client->cancelBriefing(botId, series); },
            std::nullopt),
        "cancelling a daily briefing");
}

} // namespace orvo
