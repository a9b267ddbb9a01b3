#pragma once
struct DragScrollViewport { static bool scrolling; static bool controlHasGesture; };
