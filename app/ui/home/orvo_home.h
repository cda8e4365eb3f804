#pragma once

#include "ui/session_handover.h"

#include <QWidget>

namespace orvo {

class OrvoHomeState;
struct OrvoHomeEnvironment;

// The home workspace of one signed-in session. It owns the home state, which runs from the
// home's creation to its destruction; the gate keys it by account and server and hands over new
// session values with setInputs().
class OrvoHome : public QWidget {
    Q_OBJECT
public:
    OrvoHome(OrvoHomeInputs inputs, OrvoHomeEnvironment environment, QWidget *parent = nullptr);
    // With the standard environment.
    explicit OrvoHome(OrvoHomeInputs inputs, QWidget *parent = nullptr);
    ~OrvoHome() override;
    Q_DISABLE_COPY(OrvoHome)

    void setInputs(OrvoHomeInputs inputs);
    OrvoHomeState *state() const { return m_state; }

private:
    void rebuild();

    OrvoHomeState *m_state = nullptr;
    QWidget *m_frame = nullptr;
};

// The home builder the root view gives the sign-in gate.
QWidget *buildOrvoHome(const OrvoHomeInputs &inputs, QWidget *parent);

} // namespace orvo
