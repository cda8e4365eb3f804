/*
 * Shows the owner's alert settings in one column that is emptied and drawn again whenever the
 * state changes. setInputs stores the callbacks and starts load, which draws a spinner, awaits the
 * supplied loader and draws the outcome. render chooses between spinner, error, update line and
 * full settings by testing the loading flag, then the error, then the settings. load can resume
 * after the view is gone or after a newer load began, so it checks for both before it touches the
 * shared state.
 */
#include "ui/account_settings/alert_settings_view.h"

#include "core/text.h"
#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/design/controls.h"
#include "ui/design/metrics.h"
#include "ui/design/palette.h"
#include "ui/design/progress_indicator.h"
#include "ui/design/text_label.h"
#include "ui/home/home_tasks.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

using design::Role;
using design::TextRole;

QLabel *alertsHeading(const QString &text, QWidget *parent)
{
    QLabel *label = design::textLabel(text, TextRole::titleSmall, parent);
    label->setAccessibleName(text);
    return label;
}

QLabel *alertsLine(const QString &text, QWidget *parent, const char *key = nullptr,
                   bool muted = false)
{
    QLabel *label = design::textLabel(text, TextRole::bodyMedium, parent, key,
                                      muted ? std::optional(Role::muted) : std::nullopt);
    label->setAccessibleName(text);
    return label;
}

} // namespace

AlertSettingsView::AlertSettingsView(QWidget *parent)
    : QWidget(parent), m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
}

QString AlertSettingsView::phoneLine(const std::optional<QString> &phone)
{
    // A missing number and a blank one lead to the same prompt, so the sentence below cannot end
    // without a number.
    if (!phone || text::isBlank(*phone))
        return QStringLiteral("Add a phone number to your profile to get alert texts");
    return QStringLiteral("Alerts are texted to your profile number ") + *phone;
}

QString AlertSettingsView::pushLine(const std::optional<std::int64_t> &devices)
{
    // Absent, zero and negative counts all read as not set up; 1 gives "1 phone set up" and 3
    // gives "3 phones set up".
    if (!devices || *devices < 1)
        return QStringLiteral("Not set up yet");
    return QString::number(*devices) + QStringLiteral(" phone") +
           (*devices == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" set up");
}

void AlertSettingsView::setInputs(AlertSettingsViewInputs inputs)
{
    // Must be worked out before the move below replaces m_inputs. With an unchanged token the new
    // callbacks still take effect, but nothing is loaded or redrawn.
    const bool reload = !m_hasInputs || inputs.reloadToken != m_inputs.reloadToken;
    m_inputs = std::move(inputs);
    m_hasInputs = true;
    if (reload)
        home_tasks::detach(load(), "loading the alert settings");
}

QCoro::Task<> AlertSettingsView::load()
{
    const QPointer<AlertSettingsView> self(this);
    // Each call takes the next number, so a load that resumes holding 4 while the member says 5
    // knows that it was overtaken.
    const std::int64_t generation = ++m_generation;
    m_loading = true;
    m_loadError.reset();
    render();
    // Without a loader there is nothing to await, so the page settles at once on what m_settings
    // holds; on a first load that is empty and the update line shows.
    if (!m_inputs.load) {
        m_loading = false;
        render();
        co_return;
    }
    std::optional<OwnerAlertSettings> settings;
    std::optional<QString> failure;
    try {
        QCoro::Task<std::optional<OwnerAlertSettings>> loading = m_inputs.load();
        settings = co_await std::move(loading);
    } catch (const ControlPlaneException &error) {
        failure = error.message();
    } catch (...) {
        failure = QStringLiteral("Alert settings could not be loaded.");
    }
    // Only the newest load speaks: an older one finishing last must not cover a newer result.
    if (!self || generation != m_generation)
        co_return;
    m_loading = false;
    // A failure leaves the earlier m_settings in place, though render shows the error instead. An
    // empty result without an exception is stored like any other and leads to the update line.
    if (failure)
        m_loadError = failure;
    else
        m_settings = settings;
    render();
}

void AlertSettingsView::render()
{
    // takeAt hands over the layout item but not its widget, so each is disposed of separately;
    // spacing items have no widget. deleteLater waits for the event loop, so a widget that is
    // still handling an event is not destroyed under it.
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    if (m_loading) {
        auto *spinner = new design::ProgressIndicator(design::metrics::pageSpinnerSize, this);
        spinner->setObjectName(QStringLiteral("alerts-loading"));
        spinner->setAccessibleName(QStringLiteral("Loading"));
        m_column->addWidget(spinner, 0, Qt::AlignHCenter);
        return;
    }
    if (m_loadError) {
        m_column->addWidget(design::textLabel(*m_loadError, TextRole::bodyMedium, this,
                                              "alerts-error", Role::error));
        return;
    }
    if (!m_settings) {
        m_column->addWidget(alertsLine(QStringLiteral("Update the Orvo server to use alerts"),
                                       this, "alerts-unavailable", true));
        return;
    }
    const OwnerAlertSettings &settings = *m_settings;
    m_column->addWidget(alertsHeading(QStringLiteral("Text alerts"), this));
    m_column->addWidget(alertsLine(phoneLine(settings.phone), this, "alerts-phone"));
    if (settings.smsAvailable == false)
        m_column->addWidget(alertsLine(
            QStringLiteral("Texting from Orvo is not available yet. Alerts will be texted as "
                           "soon as it's ready."),
            this, "alerts-sms-unavailable", true));
    auto *open = new QPushButton(QStringLiteral("Change in Account profile"), this);
    open->setObjectName(QStringLiteral("alerts-open-profile"));
    open->setAccessibleName(open->text());
    design::setVariant(open, design::Variant::outlinedButton);
    // The callback is looked up at click time, so a button drawn earlier still uses the latest
    // inputs given to setInputs.
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_inputs.onOpenProfile)
            m_inputs.onOpenProfile();
    });
    m_column->addWidget(open, 0, Qt::AlignLeft);
    // Push support without a registered phone is enough to show this section; pushLine then
    // answers "Not set up yet".
    if (settings.pushDevices || settings.pushAvailable) {
        m_column->addSpacing(8);
        m_column->addWidget(alertsHeading(QStringLiteral("Phone notifications"), this));
        m_column->addWidget(
            alertsLine(QStringLiteral("Get alerts on your phone with the Orvo mobile app."), this,
                       nullptr, true));
        m_column->addWidget(alertsLine(pushLine(settings.pushDevices), this, "alerts-push"));
    }
    m_column->addSpacing(8);
    m_column->addWidget(alertsHeading(QStringLiteral("Which do I get?"), this));
    m_column->addWidget(alertsLine(QStringLiteral("Orvo sends a phone notification when it can, "
                                                  "or a text if not. Every alert is also in your "
                                                  "chat with the bot."),
                                   this, nullptr, true));
}

} // namespace orvo
