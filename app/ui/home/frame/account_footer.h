#pragma once

#include "models/account_storage.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;

namespace orvo {

struct OrvoAccountFooterInputs {
    QString userName;
    std::optional<QString> displayName;
    std::function<void()> onServerSettings;
    std::function<void()> onShowProfile;
    std::function<void()> onCheckUpdates;
    std::function<void()> onSignOut;
    std::optional<QString> sessionNotice;
    std::optional<AccountStorage> storage;
    std::function<void()> onShowStorage;
};

// The storage line of the account menu: the full label over a thin bar filled to the percent.
class AccountMenuStorage : public QWidget {
    Q_OBJECT
public:
    explicit AccountMenuStorage(const AccountStorage &storage, QWidget *parent = nullptr);

    // The part of the bar that is filled: the percent clamped to 0 to 100, over 100.
    static double fillFraction(std::int64_t percent);

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The account button at the foot of the rail. Its menu tells who is signed in and how full the
// storage is, and leads to the profile, the update check, the server settings and signing out.
class OrvoAccountFooter : public QAbstractButton {
    Q_OBJECT
public:
    explicit OrvoAccountFooter(QWidget *parent = nullptr);

    // The trimmed display name when not empty, else the user name.
    static QString label(const QString &userName, const std::optional<QString> &displayName);
    // The first user-perceived character of the label in upper case; "?" when it is empty.
    static QString initial(const QString &label);

    void setInputs(OrvoAccountFooterInputs inputs);
    QString initial() const;
    // Opens the menu over the button; the menu lives until the next one opens.
    void openMenu();
    QMenu *menu() const { return m_menu; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void choose(const std::function<void()> &callback);

    OrvoAccountFooterInputs m_inputs;
    QMenu *m_menu = nullptr;
};

} // namespace orvo
