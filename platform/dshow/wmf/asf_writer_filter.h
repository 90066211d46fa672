// The ASF writer filter: one input pin per stream of its profile ("Video
// Input 01" takes YUY2 or bottom-up RGB24/RGB32 video-info frames, "Audio
// Input 01" takes 16-bit PCM), writing the file named through
// IFileSinkFilter with AsfFileWriter.
//
// Samples are copied into a queue (about a second of 640 x 480 video) and
// encoded on the writer's own thread; a streaming thread waits only when the
// queue is full. The file is created when the filter leaves the stopped state (an
// unwritable path fails the Pause/Run with the writer's code) and closed
// when it stops, after the queue is written. A write error ends the
// recording: the filter posts EC_ERRORABORT with the code once and refuses
// further samples with it; what was written stays readable.
//
// Sample times are stream times (the time-stamp filters in front of the
// writer set them); a sample without one takes the filter's stream time.
// The encoded frame size is the connected input's; the frame rate is the
// input's frame interval, else the profile's.
#pragma once

#include "dshow/base.h"

namespace wmf {

// Creates the writer with one reference on its non-delegating unknown's
// interface `riid`.
HRESULT CreateAsfWriterFilter(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace wmf
