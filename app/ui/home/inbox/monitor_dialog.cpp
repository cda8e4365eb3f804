/*
 * Builds the monitor popup and turns the way it closes into one awaitable answer. The constructor
 * lays out the widgets once; refresh then fills them from the content callback, at first and
 * whenever the source reports a change. Accept, reject and the destructor each complete the
 * result, so a waiting coroutine is released however the dialog ends.
 */
#include "ui/home/inbox/monitor_dialog.h"

#include "ui/design/controls.h"
#include "ui/design/typography.h"
#include "ui/home/dialogs/dialog_metrics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace orvo {
namespace {

namespace monitorMetrics = dialogs::metrics;
constexpr int kMonitorBodyGap = 16;
constexpr int kMonitorMaxContentHeight = 360;

// Plain text format shows titles and bodies literally, so markup inside a monitor's text is not
// rendered.
QLabel *monitorLabel(const char *key, design::TextRole role, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(key));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    design::applyTextStyle(label, role);
    return label;
}

} // namespace

MonitorDialog::MonitorDialog(MonitorDialogInputs inputs, QWidget *parent)
    : QDialog(parent, Qt::Popup), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("inbox-monitor-dialog"));
    design::setVariant(this, design::Variant::dialog);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(monitorMetrics::padding, monitorMetrics::padding,
                               monitorMetrics::padding, monitorMetrics::padding);
    layout->setSpacing(monitorMetrics::gap);
    m_title = monitorLabel("inbox-monitor-title", design::TextRole::dialogTitle, this);
    m_title->setFixedWidth(kContentWidth);
    layout->addWidget(m_title);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("inbox-monitor-content"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kContentWidth);
    // A long body scrolls inside this limit, which keeps the title and buttons in view.
    scroll->setMaximumHeight(kMonitorMaxContentHeight);
    // Keeps the scroll area out of the tab order, so the keyboard moves between the two buttons.
    scroll->setFocusPolicy(Qt::NoFocus);
    m_details = new QWidget(scroll);
    auto *details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(4);
    m_body = monitorLabel("inbox-monitor-body", design::TextRole::dialogText, m_details);
    details->addWidget(m_body);
    details->addSpacing(kMonitorBodyGap);
    m_bot = monitorLabel("inbox-monitor-bot", design::TextRole::dialogText, m_details);
    details->addWidget(m_bot);
    m_state = monitorLabel("inbox-monitor-state", design::TextRole::dialogText, m_details);
    details->addWidget(m_state);
    m_failure = monitorLabel("inbox-monitor-failure", design::TextRole::dialogText, m_details);
    details->addWidget(m_failure);
    details->addStretch(1);
    scroll->setWidget(m_details);
    m_scroll = scroll;
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("inbox-monitor-close"));
    close->setAccessibleName(QStringLiteral("Close"));
    design::setVariant(close, design::Variant::textButton);
    connect(close, &QPushButton::clicked, this, &MonitorDialog::reject);
    buttons->addWidget(close);
    m_openChat = new QPushButton(QStringLiteral("Open chat"), this);
    m_openChat->setObjectName(QStringLiteral("inbox-monitor-open-chat"));
    m_openChat->setAccessibleName(QStringLiteral("Open chat"));
    design::setVariant(m_openChat, design::Variant::filledButton);
    connect(m_openChat, &QPushButton::clicked, this, &MonitorDialog::accept);
    buttons->addWidget(m_openChat);
    layout->addLayout(buttons);
    setTabOrder(close, m_openChat);

    // The source is known only as a QObject, so the connection is made by signal name at run time;
    // the source must declare changed() as a signal without arguments.
    if (m_inputs.source)
        connect(m_inputs.source, SIGNAL(changed()), this, SLOT(refresh()));
    refresh();
}

MonitorDialog::~MonitorDialog()
{
    // Covers a dialog destroyed without being closed, for example along with its parent; the
    // waiter would otherwise stay suspended.
    m_result.complete(false);
}

void MonitorDialog::refresh()
{
    // Without a content callback the default content applies: empty texts, not paused, no failed
    // check.
    const MonitorDialogContent content =
        m_inputs.content ? m_inputs.content() : MonitorDialogContent{};
    m_title->setText(content.title);
    setWindowTitle(content.title);
    setAccessibleName(content.title);
    // After an account change the details and the chat button are hidden, leaving the title and
    // Close, so nothing of the earlier account stays on view.
    m_scroll->setVisible(!content.accountChanged);
    m_body->setText(content.body);
    m_body->setVisible(!content.body.isEmpty());
    m_bot->setText(QStringLiteral("Bot: ") + content.botName);
    m_state->setText(content.paused ? QStringLiteral("Monitoring is paused.")
                                    : QStringLiteral("Monitoring is active."));
    m_failure->setText(QStringLiteral(
        "The latest check failed. Review the connection or ask your bot to investigate."));
    m_failure->setVisible(content.lastCheckFailed);
    m_openChat->setVisible(!content.accountChanged);
    // Comes last because hiding or showing labels changes the height the popup needs.
    adjustSize();
}

void MonitorDialog::accept()
{
    // The answer is given before the base class closes the dialog, since closing leads to deletion
    // and the destructor completes with false.
    m_result.complete(true);
    QDialog::accept();
}

void MonitorDialog::reject()
{
    m_result.complete(false);
    QDialog::reject();
}

QCoro::Task<bool> showMonitorDialog(QWidget *parent, MonitorDialogInputs inputs)
{
    QPointer<MonitorDialog> dialog = new MonitorDialog(std::move(inputs), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once instead of running a nested event loop as exec() would; the coroutine
    // waits on the result instead. WA_DeleteOnClose frees the dialog, so nothing here deletes it.
    dialog->open();
    co_return co_await dialog->result();
}

} // namespace orvo
