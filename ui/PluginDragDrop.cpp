#include "ui/PluginCell.h"

// Dragging plugins between cells.

void PluginCell::mouseDrag (const juce::MouseEvent&) {}

bool PluginCell::isInterestedInDragSource (const SourceDetails&)
{
    return false;
}

void PluginCell::itemDragEnter (const SourceDetails&) {}
void PluginCell::itemDragMove (const SourceDetails&) {}
void PluginCell::itemDragExit (const SourceDetails&) {}
void PluginCell::itemDropped (const SourceDetails&) {}
