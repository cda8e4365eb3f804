#pragma once

#include "ui/chat/details/chat_details_callbacks.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace orvo {

// The connectors the server reports for the account's bots, read-only, drawn inline under the
// chat details' "CONNECTORS" heading. It loads once when first shown, and again from "Retry"
// after a failure.
class ConnectorsDialog : public QWidget {
    Q_OBJECT
public:
    explicit ConnectorsDialog(ConnectorsLoader loader, QWidget *parent = nullptr);

    // "7 tools", "Discovered", "3 tools · status not reported", "Unknown · 2 tools", …
    static QString capabilities(const Connector &connector);
    // The three lines under the connector's label.
    static QStringList lines(const Connector &connector);

    bool isLoading() const { return m_loading; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> load();
    void refresh();

    ConnectorsLoader m_loader;
    std::optional<QList<Connector>> m_connectors;
    std::optional<QString> m_error;
    bool m_loading = false;
    bool m_started = false;

    QWidget *m_barBox = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorText = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
};

} // namespace orvo
