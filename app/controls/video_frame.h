// The picture of a video file for its thumbnail: the first frame that the
// file's video stream decodes to, scaled (stretched) to the requested size.
// This is what the desktop's thumbnail extractor gives for a video; here it
// is made directly with FFmpeg, so it works for every format FFmpeg reads.
#pragma once

#include <QImage>

#include <string>

// A null image when the file cannot be opened, has no video stream, or no
// frame decodes. The image has format RGB32 and exactly width x height pixels.
QImage ExtractFirstVideoFrame(const std::wstring& path, int width, int height);
