// Caption sizes and places that depend on the user's language: longer
// translations get smaller fonts or wrap onto two lines.
#pragma once

struct CaptionPlacement {
  int x;
  int y;  // -1: one line, vertically centred
};

// Where a tool bar button (1000..1002, 1057..1059) draws its label for a
// primary language: the business-card label wraps from (56, 4) in German,
// Spanish, Japanese and Portuguese; it and the gesture label wrap in Greek,
// French and Russian; every other label is one centred line from x 57.
CaptionPlacement ToolBarCaptionPlacement(int primaryLanguage, int controlId);

// Caption font of the capture window's Record, Capture and Setting buttons:
// 10 points in Polish, else the image button's 12.
int CaptureButtonFontPoints(int primaryLanguage);
