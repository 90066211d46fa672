/*
 * Decodes the first frame of a file's video stream with FFmpeg and scales it into a 32-bit QImage
 * of the requested size. ExtractFirstVideoFrame opens the file, picks the best video stream and
 * its decoder, then alternates between reading packets and asking the decoder for a frame. Scale
 * converts that frame with swscale directly into the image's rows. Each FFmpeg object is held by a
 * unique_ptr with its matching deleter, so every early return releases what was opened so far.
 */
#include "controls/video_frame.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <memory>

#include "win32/text.h"

namespace {

struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// Scales bilinearly to BGRA, the byte order of Format_RGB32 on little-endian machines, writing
// straight into the image with its own row stride. If fewer than height rows come out, the result
// is a null image.
QImage Scale(const AVFrame* frame, int width, int height) {
  std::unique_ptr<SwsContext, ScalerFreer> scaler(
      sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width, height,
                     AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!scaler) return {};
  QImage image(width, height, QImage::Format_RGB32);
  uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
  if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides) != height) return {};
  return image;
}

}  // namespace

QImage ExtractFirstVideoFrame(const std::wstring& path, int width, int height) {
  if (width <= 0 || height <= 0) return {};
  AVFormatContext* raw = nullptr;
  // avformat_open_input takes the path as UTF-8.
  const std::string utf8 = win32::ToUtf8(path);
  if (avformat_open_input(&raw, utf8.c_str(), nullptr, nullptr) < 0) return {};
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return {};

  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || decoder == nullptr) return {};
  std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
  if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0) return {};
  codec->thread_count = 1;
  if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return {};

  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!frame || !packet) return {};

  // Feed packets until the decoder gives its first frame; at the end of the
  // file drain the decoder once.
  bool draining = false;
  while (true) {
    int got = avcodec_receive_frame(codec.get(), frame.get());
    if (got == 0) return Scale(frame.get(), width, height);
    // EAGAIN means the decoder needs more input. Any other code, or EAGAIN once draining, ends
    // with a null image; that includes the end of a stream with no frame.
    if (got != AVERROR(EAGAIN) || draining) return {};
    int read = av_read_frame(format.get(), packet.get());
    if (read < 0) {
      draining = true;
      // A null packet tells the decoder the input is over, so it gives up the frames it still
      // holds.
      if (avcodec_send_packet(codec.get(), nullptr) < 0) return {};
      continue;
    }
    if (packet->stream_index == stream) {
      int sent = avcodec_send_packet(codec.get(), packet.get());
      // The packet is unreferenced after every send so that av_read_frame can refill it.
      av_packet_unref(packet.get());
      if (sent < 0 && sent != AVERROR(EAGAIN)) return {};
    } else {
      av_packet_unref(packet.get());
    }
  }
}
