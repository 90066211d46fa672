// The camera side of the development harness (kept apart from the window
// code: the media and user-interface headers cannot meet in one file).
#pragma once

namespace harness {
// Brings the camera side up (ZORCAM_CAMERAS), lets the graph build previews
// and chooses the first camera as the tool bar would. False when the camera
// side cannot start.
bool BringUpCameras();
// Ends the player manager and the camera side.
void TakeDownCameras();
}  // namespace harness
