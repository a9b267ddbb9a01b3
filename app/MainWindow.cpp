/*
 * Keeps one table of zoom factors and hands it out by reference.
 */
#include "app/MainWindow.h"

namespace
{
    const std::vector<float> zoomSteps{ 0.75f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f, 1.75f, 2.0f };
}

const std::vector<float>& MainWindow::zoomSteps() noexcept
{
    // Without the leading :: the name would mean this function.
    return ::zoomSteps;
}
