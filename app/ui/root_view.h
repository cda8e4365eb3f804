#pragma once

#include <QWidget>

namespace orvo {

// The root of everything App draws inside the main window.
class RootView : public QWidget {
    Q_OBJECT
public:
    explicit RootView(QWidget *parent = nullptr);
};

} // namespace orvo
