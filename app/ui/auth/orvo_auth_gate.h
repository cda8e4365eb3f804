#pragma once

#include <QWidget>

namespace orvo {

// The only page of the root view: owns the signed-in session of one account.
class OrvoAuthGate : public QWidget {
    Q_OBJECT
public:
    explicit OrvoAuthGate(QWidget *parent = nullptr);
};

} // namespace orvo
