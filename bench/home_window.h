#pragma once

// The benchmarks' home view in a window of the host's size (1280×800), laid out as the host lays
// it out: the home fills the window.

#include "ui/home/home_state.h"
#include "ui/home/orvo_home.h"

#include <QVBoxLayout>
#include <QWidget>

#include <utility>

namespace orvo::bench {

// Builds the home into `window` and shows the window; the window owns the home.
inline OrvoHome *showHomeInHostWindow(QWidget &window, OrvoHomeInputs inputs,
                                      OrvoHomeEnvironment environment)
{
    window.resize(1280, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *home = new OrvoHome(std::move(inputs), std::move(environment), &window);
    layout->addWidget(home);
    window.show();
    return home;
}

} // namespace orvo::bench
