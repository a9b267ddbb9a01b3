#include "ui/DragScrollViewport.h"
bool DragScrollViewport::scrolling = false;
bool DragScrollViewport::controlHasGesture = false;
