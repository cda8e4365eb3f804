#pragma once

#include <QWidget>

#include <functional>

namespace orvo {

class Navigator;

// The root of everything App draws inside the main window: the themed navigator whose first page
// is the home (the sign-in gate). It keeps no state of its own.
class OrvoApplication : public QWidget {
    Q_OBJECT
public:
    using HomeBuilder = std::function<QWidget *(QWidget *parent)>;

    explicit OrvoApplication(const HomeBuilder &buildHome, QWidget *parent = nullptr);

    // Applies the program's theme and locale and makes the root view with the sign-in gate as its
    // home.
    static OrvoApplication *build(QWidget *parent = nullptr);
    // The same with another home (tests hand in a gate with their own services).
    static OrvoApplication *build(const HomeBuilder &buildHome, QWidget *parent = nullptr);

    Navigator *navigator() const { return m_navigator; }

private:
    Navigator *m_navigator;
};

} // namespace orvo
