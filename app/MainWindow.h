#pragma once

#include <vector>

/** The application's main window: the frame around the main component, with its zoom. */
class MainWindow
{
public:
    /** The zoom factors that zoom in and zoom out step through, smallest first. */
    static const std::vector<float>& zoomSteps() noexcept;
};
