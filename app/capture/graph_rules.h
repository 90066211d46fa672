// The small rules the camera graph and the still capture follow, kept apart
// from the graph so that they can be checked on their own: the capture
// frame interval (night mode), the recording profile of a video quality,
// which camera capability is taken, and the sizes of RGB rows and bitmaps.
#pragma once

#include "win32/guid.h"
#include "win32/types.h"

// 100-ns units per frame: 8 frames per second in night mode, else 30.
constexpr LONGLONG kNightFrameInterval = 1250000;
constexpr LONGLONG kDayFrameInterval = 333333;
constexpr LONGLONG CaptureFrameInterval(int nightMode) {
  return nightMode == 1 ? kNightFrameInterval : kDayFrameInterval;
}

// The system profiles the recordings use (video quality 0 best, 1 high,
// anything else fair).
inline constexpr GUID kRecordProfileBest = {0x048439BA, 0x309C, 0x440E,
                                            {0x9C, 0xB4, 0x3D, 0xCC, 0xA3, 0x75, 0x64, 0x23}};
inline constexpr GUID kRecordProfileHigh = {0x0F10D9D3, 0x3B04, 0x4FB0,
                                            {0xA3, 0xD3, 0x88, 0xD4, 0xAC, 0x85, 0x4A, 0xCC}};
inline constexpr GUID kRecordProfileFair = {0x3510A862, 0x5850, 0x4886,
                                            {0x83, 0x5F, 0xD7, 0x8E, 0xC6, 0xA6, 0x40, 0x42}};
constexpr const GUID& RecordProfileFor(int videoQuality) {
  return videoQuality == 0 ? kRecordProfileBest : videoQuality == 1 ? kRecordProfileHigh : kRecordProfileFair;
}

// The capture-format walk's choice for one capability with compression code
// `compression`: a camera that offers YUY2 is opened in YUY2, one that
// offers only MJPG in MJPG; anything else is passed over. Sets *useMjpeg
// when the capability is taken.
bool TakesCapability(DWORD compression, int hasYuy2, int hasMjpg, int* useMjpeg);

// Bytes per row of a grabbed RGB frame: (bytes per pixel * width + 3)
// rounded down to a multiple of 4 (1920 for 640 wide RGB24, 1928 for 642).
constexpr LONG GrabberStride(int bytesPerPixel, LONG width) { return (bytesPerPixel * width + 3) & ~3L; }

// Bytes of an uncompressed bitmap: rows padded to 32 bits times |height|.
constexpr DWORD BitmapImageSize(int bitCount, LONG width, LONG height) {
  return static_cast<DWORD>((bitCount * width + 31) / 32 * 4 * (height < 0 ? -height : height));
}
