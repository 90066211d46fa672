/*
 * Implements the capability choice: when the camera offers YUY2, only YUY2 is taken; otherwise an
 * MJPG capability is taken and sets MJPEG.
 */
#include "capture/graph_rules.h"

#include "win32/media_guids.h"

bool TakesCapability(DWORD compression, int hasYuy2, int hasMjpg, int* useMjpeg) {
  if (hasYuy2) {
    if (compression != MEDIASUBTYPE_YUY2.Data1) return false;
    *useMjpeg = 0;
    return true;
  }
  if (hasMjpg && compression == MEDIASUBTYPE_MJPG.Data1) {
    *useMjpeg = 1;
    return true;
  }
  return false;
}
