// The window system's side of the media graph: events that the graph posts
// to a notify window (SetNotifyWindow) become posted window messages, and
// the video renderer's drawing surface for an owner window is that window's
// picture (window_picture.h). Library ui_media.
#pragma once

namespace ui {

// Installs both seams; call once at start-up (tests may call it again).
void InstallMediaSeams();

}  // namespace ui
