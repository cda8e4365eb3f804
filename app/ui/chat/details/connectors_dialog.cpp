/*
 * Shows the list of a server's connectors inside a panel, read through a loader that the caller
 * passes in. The first show event starts the load, and the Retry button starts it again after a
 * failure. The load records its outcome in the loading flag, the error and the optional list, then
 * calls the refresh step, which derives from those three which parts are visible and rebuilds the
 * rows. Code that changes any of the three has to refresh afterwards, or the panel keeps showing
 * the earlier state.
 */
#include "ui/chat/details/connectors_dialog.h"

#include "services/control_plane/gateway/control_plane_exception.h"
#include "ui/chat/details/details_metrics.h"
#include "ui/chat/details/details_parts.h"
#include "ui/design/progress_indicator.h"
#include "ui/home/home_tasks.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace orvo {
namespace {

namespace cnm = chat_details::metrics;

// A status that is absent reads "Not reported", while one that is present but not recognised reads
// "Unknown", so the two cases stay distinguishable. "required" becomes "Missing" because lines()
// already states separately whether a credential is needed.
QString connectorCredentialName(const std::optional<QString> &status)
{
    if (!status)
        return QStringLiteral("Not reported");
    if (*status == u"configured")
        return QStringLiteral("Configured");
    if (*status == u"required")
        return QStringLiteral("Missing");
    if (*status == u"not_required")
        return QStringLiteral("Not required");
    return QStringLiteral("Unknown");
}

} // namespace

ConnectorsDialog::ConnectorsDialog(ConnectorsLoader loader, QWidget *parent)
    : QWidget(parent), m_loader(std::move(loader))
{
    setObjectName(QStringLiteral("connectors-panel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *note = chat_details::dimmed(
        QStringLiteral("Connector configuration and credentials are managed in the server "
                       "dashboard."),
        this, "connectors-note");
    note->setContentsMargins(0, 0, 0, cnm::connectorsNoteBelow);
    column->addWidget(note);

    m_barBox = new QWidget(this);
    auto *barBox = new QVBoxLayout(m_barBox);
    barBox->setContentsMargins(0, cnm::connectorsBarAround, 0, cnm::connectorsBarAround);
    barBox->addWidget(design::thinProgressBar(m_barBox, "connectors-progress"));
    column->addWidget(m_barBox);

    m_errorRow = new QWidget(this);
    auto *errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    m_errorText = chat_details::errorText(m_errorRow, "connectors-error");
    errorLine->addWidget(m_errorText, 1);
    auto *retry = chat_details::textButton(QStringLiteral("Retry"), QString(), m_errorRow,
                                           QStringLiteral("connectors-retry"));
    errorLine->addWidget(retry);
    column->addWidget(m_errorRow);
    // A click while a load is running is dropped, so two loads started from here cannot overlap
    // and overwrite each other's result.
    connect(retry, &QPushButton::clicked, this, [this] {
        if (!m_loading)
            home_tasks::detach(load(), "loading the connectors");
    });

    m_empty = chat_details::dimmed(QStringLiteral("No connectors are configured by the server."),
                                   this, "connectors-empty");
    column->addWidget(m_empty);
    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addWidget(m_rows);
    // Settles the visibility of the parts built above, which would otherwise all appear together.
    refresh();
}

// Combines two optional values, so either may be missing. With a count of 3, no status gives "3
// tools · status not reported", "discovered" gives "3 tools", and an unrecognised status gives
// "Unknown · 3 tools". "not_discovered" ignores the count.
QString ConnectorsDialog::capabilities(const Connector &connector)
{
    const std::optional<std::int64_t> &count = connector.toolCount;
    const QString tools = count ? QString::number(*count) + QStringLiteral(" tools") : QString();
    const std::optional<QString> &status = connector.discoveryStatus;
    if (!status)
        return count ? tools + QStringLiteral(" · status not reported")
                     : QStringLiteral("Not reported");
    if (*status == u"discovered")
        return count ? tools : QStringLiteral("Discovered");
    if (*status == u"not_discovered")
        return QStringLiteral("Not discovered");
    return count ? QStringLiteral("Unknown · ") + tools : QStringLiteral("Unknown");
}

QStringList ConnectorsDialog::lines(const Connector &connector)
{
    // Disabled takes precedence: a connector with enabled false and available true still reads
    // "Disabled".
    const QString availability = !connector.enabled    ? QStringLiteral("Disabled")
                                 : connector.available ? QStringLiteral("Available")
                                                       : QStringLiteral("Unavailable");
    return {
        QStringLiteral("Availability: ") + availability,
        QStringLiteral("Credential required: ") +
            (connector.authRequired ? QStringLiteral("Required") : QStringLiteral("Not required")) +
            QStringLiteral(" · Status: ") + connectorCredentialName(connector.credentialStatus),
        QStringLiteral("Capabilities: ") + capabilities(connector)};
}

void ConnectorsDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events arrive each time the widget is shown again; only the first one loads.
    if (m_started)
        return;
    m_started = true;
    home_tasks::detach(load(), "loading the connectors");
}

QCoro::Task<> ConnectorsDialog::load()
{
    // The widget may be destroyed while the loader is awaited, so every path that resumes checks
    // this pointer before touching a member.
    QPointer<ConnectorsDialog> self(this);
    m_loading = true;
    m_error.reset();
    // Runs before the first suspension, so an old error disappears as soon as a retry begins.
    refresh();
    try {
        // An empty loader takes the same path as a failed request and ends up in the error row.
        if (!m_loader)
            throw ControlPlaneException(QStringLiteral("Could not load connectors."));
        QCoro::Task<QList<Connector>> loading = m_loader();
        QList<Connector> listed = co_await std::move(loading);
        if (!self)
            co_return;
        m_connectors = std::move(listed);
        m_loading = false;
    } catch (const ControlPlaneException &failure) {
        if (!self)
            co_return;
        m_loading = false;
        // This exception type carries a message meant for display; other exceptions get a fixed
        // sentence instead.
        m_error = failure.message();
    } catch (const std::exception &) {
        if (!self)
            co_return;
        m_loading = false;
        m_error = QStringLiteral("Could not load connectors.");
    }
    refresh();
}

void ConnectorsDialog::refresh()
{
    // The bar appears only while no list is held; loading again over an existing list leaves its
    // rows in place.
    const bool barShown = m_loading && !m_connectors;
    m_barBox->setVisible(barShown);
    m_errorRow->setVisible(!barShown && m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    m_errorText->setVisible(m_error.has_value());
    const bool listed = !barShown && !m_error && m_connectors && !m_connectors->isEmpty();
    // Covers an empty list as well as no list at all, provided nothing is loading for the first
    // time and no error is set.
    m_empty->setVisible(!barShown && !m_error && !listed);
    m_rows->setVisible(listed);
    // takeAt() hands over the layout item but not its widget, which stays a child of m_rows, so
    // both are deleted. This runs before the early return so that stale rows never outlive their
    // list.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!listed)
        return;
    for (const Connector &connector : *m_connectors) {
        auto *row = new DetailsRow(QStringLiteral("hub"), false, connector.label, lines(connector),
                                   false, m_rows);
        row->setObjectName(QStringLiteral("connector-row-") + connector.id);
        m_rowsLayout->addWidget(row);
    }
}

} // namespace orvo
