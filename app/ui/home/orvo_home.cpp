#include "ui/home/orvo_home.h"

#include "ui/home/home_state.h"
#include "ui/home/placeholder_home.h"

#include <QVBoxLayout>

namespace orvo {

OrvoHome::OrvoHome(OrvoHomeInputs inputs, OrvoHomeEnvironment environment, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("orvo-home"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The workspace frame is still the plain one: who is signed in, the notice and sign-out.
    m_frame = buildPlaceholderHome(inputs, this);
    layout->addWidget(m_frame);
    m_state = new OrvoHomeState(std::move(inputs), std::move(environment), this);
    connect(m_state, &OrvoHomeState::changed, this, &OrvoHome::rebuild);
    m_state->start();
    rebuild();
}

OrvoHome::OrvoHome(OrvoHomeInputs inputs, QWidget *parent)
    : OrvoHome(std::move(inputs), OrvoHomeEnvironment::standard(), parent)
{}

OrvoHome::~OrvoHome()
{
    // Before the children go, so that nothing the state ends reaches a half-destroyed view.
    disconnect(m_state, nullptr, this, nullptr);
    m_state->dispose();
}

void OrvoHome::setInputs(OrvoHomeInputs inputs)
{
    m_state->updateInputs(std::move(inputs));
}

void OrvoHome::rebuild()
{
    m_state->schedulePresenceSnapshotUpdate(m_state->botPresences());
}

QWidget *buildOrvoHome(const OrvoHomeInputs &inputs, QWidget *parent)
{
    return new OrvoHome(inputs, parent);
}

} // namespace orvo
