/*
 * Draws a page on which a user turns the recording of app errors on or off, reads the recorded
 * reports, sends or copies one, and deletes local or submitted ones. The constructor starts
 * opening the store; once that ends, in success or failure, a render is scheduled, and later
 * changes in the store schedule more. build() lays the page out from the store and from the page's
 * own sets of expanded and sent ids. Clicks start detached coroutines that go through runChange,
 * so anything they need after a suspension is held by value or through a QPointer.
 */
#include "ui/account_pages/diagnostics_page.h"

#include "core/errors.h"
#include "core/json.h"
#include "services/diagnostics/app_diagnostics.h"
#include "services/diagnostics/diagnostic_store.h"
#include "ui/design/expandable_button.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/home/home_tasks.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// One path serves both calls: POST submits a single report, DELETE clears the account's submitted
// ones.
const QString kDiagnosticsPath = QString::fromUtf8("/v1/account/diagnostics");

QString diagnosticsRecordedText(const AppDiagnostic &report)
{
    return account_pages::localDateTimeText(report.recordedAt());
}

// reportCard uses this text for the body on screen and for the clipboard, so a copied report
// matches what was read.
QString diagnosticsJsonText(const Json &report)
{
    return QString::fromUtf8(json::dumpPretty(report));
}

} // namespace

// A class constant is a literal: a program that holds this layer twice (the App library and a
// bench or test linking it again) runs both copies' start and exit code on one object, and a
// literal holds no memory to free twice.
const QString DiagnosticsPage::kUnavailable =
    QStringLiteral("Local diagnostics could not be opened. Reopen Orvo and try again.");

// m_inputs must be filled before the body runs, because openStore() starts at once and reads it
// before its first suspension.
DiagnosticsPage::DiagnosticsPage(DiagnosticsPageInputs inputs, QWidget *parent)
    : KeptPage(900, parent), m_inputs(std::move(inputs)),
      m_dialogs([this] { return current(); })
{
    setObjectName(QString::fromUtf8("diagnostics-page"));
    // Drawn when first shown, at its column's width (see AccountUsagePage).
    home_tasks::detach(openStore(), "opening the diagnostics store for its page");
}

// The store is shared and can outlive the page. QObject's own destructor would drop the connection
// too, but only after this class's members are gone, so it is cut here while they still exist.
DiagnosticsPage::~DiagnosticsPage()
{
    if (m_store)
        disconnect(m_store.get(), nullptr, this, nullptr);
}

// Only the first show draws directly; once renders() is above 0, drawing is left to
// scheduleRender().
void DiagnosticsPage::showEvent(QShowEvent *event)
{
    KeptPage::showEvent(event);
    if (renders() == 0)
        renderNow();
}

// A missing guard counts as not current, so a page built without isCurrent draws nothing and drops
// the store it opened.
bool DiagnosticsPage::current() const
{
    return m_inputs.isCurrent && m_inputs.isCurrent();
}

// Ends in one of two states that build() tells apart: m_store set, or m_error set. Until then
// neither is set and build() shows the spinner.
QCoro::Task<> DiagnosticsPage::openStore()
{
    // The page can be destroyed while the store is opening, so after the co_await members are
    // reached only through this pointer, once it has been checked.
    QPointer<DiagnosticsPage> self(this);
    try {
        QCoro::Task<std::shared_ptr<DiagnosticStore>> opening =
            m_inputs.openStore ? m_inputs.openStore() : AppDiagnostics::shared();
        std::shared_ptr<DiagnosticStore> store = co_await std::move(opening);
        // A store that arrives after the page has gone or the account has changed is let go, with
        // no connection made and no render.
        if (!self || !self->current())
            co_return;
        self->m_store = std::move(store);
        // The page is the connection's context object, so the raw pointer in the lambda is not
        // called after the page is destroyed.
        connect(self->m_store.get(), &DiagnosticStore::changed, self,
                [page = self.data()] { page->scheduleRender(); });
    } catch (...) {
        // Opening can fail after the page is gone, so the pointer is checked here as well before
        // the error is stored.
        if (!self)
            co_return;
        self->m_error = kUnavailable;
    }
    self->scheduleRender();
}

// Needs m_store to be set; build() adds the switch only then. The lambda holds its own reference
// to the store, so the write can finish even if the page is destroyed meanwhile.
QCoro::Task<> DiagnosticsPage::setRecording(bool on)
{
    const std::shared_ptr<DiagnosticStore> store = m_store;
    QCoro::Task<> running = runChange([store, on] { return store->setEnabled(on); });
    co_await std::move(running);
}

// Needs m_store as well, which is why the button that calls it is disabled until the store is
// open.
QCoro::Task<> DiagnosticsPage::clearLocal()
{
    const std::shared_ptr<DiagnosticStore> store = m_store;
    QCoro::Task<> running = runChange([store] { return store->clear(); });
    co_await std::move(running);
}

namespace {

// A free function with by-value parameters: the coroutine frame owns the report and the callbacks,
// so nothing is read from a page that may vanish during the request. Both request and isCurrent
// must be set, as they are called without a check.
QCoro::Task<> diagnosticsSend(QPointer<DiagnosticsPage> page,
                              std::function<QCoro::Task<Json>(QString, QString,
                                                              std::optional<Json>)> request,
                              std::function<bool()> isCurrent, Json report,
                              std::function<void(QString)> confirmed)
{
    const QString id = json::toQString(report["id"]);
    QCoro::Task<Json> sending = request(QString::fromUtf8("POST"), kDiagnosticsPath, report);
    const Json reply = co_await std::move(sending);
    // Comes before the reply is judged, so a page that has gone or changed account gets neither an
    // error nor a confirmation.
    if (!page || !isCurrent())
        co_return;
    // The server must accept the report and echo its id. For a report with id "a1", a reply with
    // accepted true and id "a1" passes, while id "b2" or accepted false throws. The type checks
    // come first so that the id is indexed only when it is a present string.
    if (!reply.is_object() || !json::isTrue(json::member(reply, "accepted")) ||
        !json::member(reply, "id").is_string() || json::toQString(reply["id"]) != id)
        throw StateError(QString::fromUtf8("Report submission was not confirmed."));
    confirmed(id);
}

// Unlike sending, the reply is judged before the page is checked, so an unconfirmed deletion
// throws even when the page has gone.
QCoro::Task<> diagnosticsDelete(QPointer<DiagnosticsPage> page,
                                std::function<QCoro::Task<Json>(QString, QString,
                                                                std::optional<Json>)> request,
                                std::function<bool()> isCurrent, std::function<void()> confirmed)
{
    QCoro::Task<Json> deleting = request(QString::fromUtf8("DELETE"), kDiagnosticsPath, std::nullopt);
    const Json reply = co_await std::move(deleting);
    if (!reply.is_object() || !json::isTrue(json::member(reply, "cleared")))
        throw StateError(QString::fromUtf8("Report deletion was not confirmed."));
    // After an account change the deletion still stands on the server, but this page's sent marks
    // and notice are left alone.
    if (page && isCurrent())
        confirmed();
}

} // namespace

// Takes the report by value, since the click that starts it does not wait for the request to
// finish.
QCoro::Task<> DiagnosticsPage::send(Json report)
{
    const QPointer<DiagnosticsPage> self(this);
    const auto request = m_inputs.request;
    const auto isCurrent = m_inputs.isCurrent;
    const auto confirmed = [self](QString id) {
        if (!self)
            return;
        // The id turns the card's button into a disabled "Sent". The set lives only in this page
        // object, so a newly created page offers the report for sending again.
        self->m_sent.insert(id);
        self->m_notice = QString::fromUtf8("Report sent. Reference: ") + id;
    };
    QCoro::Task<> running = runChange([self, request, isCurrent, report, confirmed] {
        return diagnosticsSend(self, request, isCurrent, report, confirmed);
    });
    co_await std::move(running);
}

// Asks first and sends the DELETE only on a clear yes. It does nothing while another change is
// running or when the account guard fails.
QCoro::Task<> DiagnosticsPage::deleteSubmitted()
{
    if (m_busy || !current())
        co_return;
    const QPointer<DiagnosticsPage> self(this);
    QWidget *content = nullptr;
    QVBoxLayout *column = nullptr;
    QBoxLayout *buttons = nullptr;
    QDialog *dialog = account_pages::pageDialog(
        this, QString::fromUtf8("diagnostics-delete-dialog"),
        QString::fromUtf8("Delete submitted reports?"),
        QString::fromUtf8("This deletes diagnostic reports submitted to the server by this account."),
        440, &content, &column, &buttons);
    account_pages::answerButtons(dialog, buttons, content,
                                 QString::fromUtf8("diagnostics-delete-cancel"),
                                 QString::fromUtf8("Delete reports"),
                                 QString::fromUtf8("diagnostics-delete-confirm"));
    QCoro::Task<std::optional<bool>> asking = m_dialogs.open(dialog, content);
    const std::optional<bool> answer = co_await std::move(asking);
    // The dialog can stay open for any length of time, so the page and the account are checked
    // again before m_inputs is read. A dismissed dialog gives no value and counts as a no.
    if (!self || !answer.value_or(false) || !self->current())
        co_return;
    const auto request = m_inputs.request;
    const auto isCurrent = m_inputs.isCurrent;
    const auto confirmed = [self] {
        if (!self)
            return;
        // With the submitted copies gone, the reports still kept locally can be sent again.
        self->m_sent.clear();
        self->m_notice = QString::fromUtf8("Submitted reports deleted.");
    };
    QCoro::Task<> running = runChange([self, request, isCurrent, confirmed] {
        return diagnosticsDelete(self, request, isCurrent, confirmed);
    });
    co_await std::move(running);
}

// The report's id ties the card together: it is the key into m_expanded and m_sent and the suffix
// of the widgets' object names.
QWidget *DiagnosticsPage::reportCard(const Json &report, const QString &subtitle, QWidget *parent)
{
    const QString id = json::toQString(json::member(report, "id"));
    const QString errorType = json::toQString(json::member(report, "error_type"));
    QVBoxLayout *column = nullptr;
    QWidget *box = account_pages::card(parent, &column, QString::fromUtf8("diagnostic-") + id);
    const bool expanded = m_expanded.contains(id);
    auto *header = new QToolButton(box);
    header->setObjectName(QString::fromUtf8("diagnostic-toggle-") + id);
    header->setText(errorType + QLatin1Char('\n') + subtitle);
    header->setAccessibleName(errorType + QString::fromUtf8(", ") + subtitle);
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    header->setAutoRaise(true);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    design::setExpanded(header, expanded);
    column->addWidget(header);
    // The click changes only the set; the card takes its new form in the next render. The id is
    // captured by value because the handler runs long after this method returns.
    connect(header, &QToolButton::clicked, this, [this, id] {
        if (m_expanded.contains(id))
            m_expanded.remove(id);
        else
            m_expanded.insert(id);
        scheduleRender();
    });
    // A collapsed card is just its header: the JSON is not formatted, and the send and copy
    // buttons do not exist until it is expanded.
    if (!expanded)
        return box;
    const QString text = diagnosticsJsonText(report);
    QLabel *body = design::textLabel(text, design::TextRole::monospaceSmall, box);
    body->setObjectName(QString::fromUtf8("diagnostic-json-") + id);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    body->setAccessibleName(text);
    column->addWidget(body);
    auto *row = new QHBoxLayout;
    const bool sent = m_sent.contains(id);
    QPushButton *sendButton =
        account_pages::pageButton(sent ? QString::fromUtf8("Sent") : QString::fromUtf8("Send report"),
                                  QString::fromUtf8("diagnostic-send-") + id, false, box);
    account_pages::enableUnlessBusy(sendButton, !sent);
    QPushButton *copy = account_pages::pageButton(QString::fromUtf8("Copy report"),
                                                  QString::fromUtf8("diagnostic-copy-") + id, false,
                                                  box);
    row->addWidget(sendButton);
    row->addWidget(copy);
    row->addStretch(1);
    column->addLayout(row);
    // The report is copied into the handler because the parameter refers into a list that build()
    // drops when it returns.
    connect(sendButton, &QPushButton::clicked, this, [this, report] {
        home_tasks::detach(send(report), "sending a diagnostic report");
    });
    connect(copy, &QPushButton::clicked, this,
            [text] { QGuiApplication::clipboard()->setText(text); });
    return box;
}

// Adds the parts from top to bottom, each with a key and a string standing for the state it shows.
// With the account guard failing it adds none.
void DiagnosticsPage::build(account_pages::PageParts &parts)
{
    if (!current())
        return;
    parts.add(QString::fromUtf8("heading"), {}, [](QVBoxLayout *column, QWidget *body) {
        column->addWidget(design::textLabel(QString::fromUtf8("Diagnostics"),
                                            design::TextRole::headlineLarge, body));
        column->addWidget(account_pages::line(
            QString::fromUtf8("Record unexpected app errors to help investigate problems. Reports "
                              "stay on this device until you choose Send report."),
            {}, body));
        column->addWidget(account_pages::line(
            QString::fromUtf8("Reports contain the app version, platform, error type and code "
                              "locations. They exclude exception messages, chat content and "
                              "credentials. They capture the errors that Qt and the C++ runtime "
                              "report to Orvo; native crash reports are separate from these app "
                              "reports."),
            QString::fromUtf8("diagnostics-privacy"), body));
    });
    if (m_store) {
        const QString label = QString::fromUtf8("Record app errors on this device");
        // The switch follows the store in place: a write that failed springs it back.
        const auto follow = [store = m_store](QWidget *part) {
            if (auto *toggle = part->findChild<QCheckBox *>(); toggle &&
                                                                toggle->isChecked() != store->enabled()) {
                // Without the blocker, setChecked() would emit toggled and start another
                // setRecording(). Example: the user ticks the box and the write fails, so
                // enabled() is still false; the box is unticked here without a second write.
                const QSignalBlocker quiet(toggle);
                toggle->setChecked(store->enabled());
            }
        };
        parts.add(
            QString::fromUtf8("recording"), {},
            [&](QVBoxLayout *column, QWidget *body) {
                auto *toggle = new QCheckBox(label, body);
                toggle->setObjectName(QString::fromUtf8("diagnostics-recording"));
                toggle->setAccessibleName(label);
                // Set before toggled is connected below, so showing the stored state does not
                // count as a change by the user.
                toggle->setChecked(m_store->enabled());
                account_pages::enableUnlessBusy(toggle, true);
                column->addWidget(toggle);
                column->addWidget(account_pages::line(
                    QString::fromUtf8("Off by default. Turning this off also clears local "
                                      "reports."),
                    {}, body));
                connect(toggle, &QCheckBox::toggled, this, [this](bool on) {
                    home_tasks::detach(setRecording(on), "changing the diagnostics recording");
                });
            },
            follow);
    }
    account_pages::addBusyBar(parts, "diagnostics-progress", m_busy);
    // The message itself is the part's state string, so a different error text gives a different
    // state.
    if (m_error)
        parts.add(QString::fromUtf8("error"), *m_error, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(
                account_pages::line(*m_error, QString::fromUtf8("diagnostics-error"), body));
        });
    if (m_notice)
        parts.add(QString::fromUtf8("notice"), *m_notice, [&](QVBoxLayout *column, QWidget *body) {
            column->addWidget(account_pages::line(
                *m_notice, QString::fromUtf8("diagnostics-message"), body, true));
        });
    // Covers the time between construction and the end of openStore(); either outcome removes the
    // spinner.
    if (!m_store && !m_error)
        parts.add(QString::fromUtf8("loading"), {}, [](QVBoxLayout *column, QWidget *body) {
            auto *spinner = new design::ProgressIndicator(28, body);
            spinner->setObjectName(QString::fromUtf8("diagnostics-loading"));
            column->addWidget(spinner, 0, Qt::AlignHCenter);
        });
    if (m_store) {
        // A local list that the loop below refers into, so it has to last until the last card is
        // added.
        const QList<AppDiagnostic> reports = m_store->reports();
        if (reports.isEmpty())
            parts.add(QString::fromUtf8("empty"), {}, [](QVBoxLayout *column, QWidget *body) {
                column->addWidget(account_pages::line(QString::fromUtf8("No recorded app errors."),
                                                      QString::fromUtf8("diagnostics-empty"),
                                                      body));
            });
        for (const AppDiagnostic &report : reports) {
            const Json &object = report.report();
            const QString id = json::toQString(json::member(object, "id"));
            const QString subtitle = diagnosticsRecordedText(report) + QString::fromUtf8(" · ") +
                                     json::toQString(json::member(object, "build"));
            // The state string joins the subtitle with two flags written as "0" or "1". Expanding
            // an unsent report turns its flags from 0, 0 to 1, 0, which marks the card as changed.
            // The builder refers to loop variables, so it must run before this iteration ends.
            parts.add(QString::fromUtf8("report-") + id,
                      account_pages::signature({subtitle,
                                                QString::number(m_expanded.contains(id)),
                                                QString::number(m_sent.contains(id))}),
                      [&](QVBoxLayout *column, QWidget *body) {
                          column->addWidget(reportCard(object, subtitle, body));
                      });
        }
    }
    // The state goes from "0" to "1" when the store opens, which is what lets the clear button
    // become enabled.
    parts.add(
        QString::fromUtf8("actions"), QString::number(m_store != nullptr),
        [&](QVBoxLayout *column, QWidget *body) {
            auto *row = new QHBoxLayout;
            QPushButton *clear =
                account_pages::pageButton(QString::fromUtf8("Clear local reports"),
                                          QString::fromUtf8("diagnostics-clear"), false, body);
            account_pages::enableUnlessBusy(clear, m_store != nullptr);
            QPushButton *deleting = account_pages::pageButton(
                QString::fromUtf8("Delete submitted reports"),
                QString::fromUtf8("diagnostics-delete-submitted"), false, body);
            // Deleting submitted reports goes through the account's request and needs no local
            // store, so it stays available even when the store could not be opened.
            account_pages::enableUnlessBusy(deleting, true);
            row->addWidget(clear);
            row->addWidget(deleting);
            row->addStretch(1);
            column->addLayout(row);
            connect(clear, &QPushButton::clicked, this,
                    [this] { home_tasks::detach(clearLocal(), "clearing the local diagnostics"); });
            connect(deleting, &QPushButton::clicked, this, [this] {
                home_tasks::detach(deleteSubmitted(), "deleting the submitted diagnostics");
            });
            column->addWidget(account_pages::line(
                QString::fromUtf8("Up to 20 reports are kept locally, and up to 20 on the server "
                                  "for your account. Diagnostics on this device are shared across "
                                  "its Orvo sign-ins."),
                {}, body));
        });
}

} // namespace orvo
