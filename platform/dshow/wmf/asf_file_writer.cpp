/*
 * Records video and audio into an ASF file through the libav libraries. Video is encoded as WMV2
 * from YUY2 or bottom-up RGB frames, and audio as WMA v2 from interleaved 16-bit little-endian
 * PCM. Open builds the container, streams, encoders and pixel converter and writes the header.
 * WriteVideo and WriteAudio, each serialized by its own stream lock, encode and hand packets to
 * the muxer under m_muxLock. The first mux error is latched in m_error and returned by every later
 * write. Close drains the encoders, writes the trailer and frees everything, after which Open may
 * be called again.
 */
#include "dshow/wmf/asf_file_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <numeric>

#include "win32/debug.h"
#include "win32/text.h"

namespace wmf {

namespace {

// System error codes from the I/O layer become the nearest HRESULT. Anything unlisted is reported
// as a write fault.
HRESULT FromAvError(int averror) {
  switch (averror) {
    case AVERROR(ENOSPC):
    case AVERROR(EDQUOT):
    case AVERROR(EFBIG):
      return E_DISK_FULL;
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EROFS):
    case AVERROR(EISDIR):
      return E_ACCESS_DENIED;
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR):
      return E_PATH_NOT_FOUND;
    case AVERROR(ENOMEM):
      return E_OUTOFMEMORY;
    case AVERROR(EINVAL):
      return E_INVALIDARG;
    default:
      return E_WRITE_FAULT;
  }
}

// RGB rows are padded to a multiple of 4 bytes. For example, width 3 at 3 bytes per pixel gives 9
// bytes, padded to 12.
std::size_t RgbStride(int width, int bytesPerPixel) {
  return (static_cast<std::size_t>(width) * bytesPerPixel + 3) & ~static_cast<std::size_t>(3);
}

// The codec library's complaints go to the program's debug output (silent
// unless asked for), not to the terminal of whoever runs the program.
void ForwardAvLog(void* avcl, int level, const char* format, va_list args) {
  // Only errors and more severe messages are forwarded, since those have lower level numbers.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 1;
  av_log_format_line2(avcl, level, format, args, line, sizeof(line), &prefix);
  OutputDebugStringW((L"[ffmpeg] " + win32::FromUtf8(line)).c_str());
}

}  // namespace

std::size_t VideoInput::FrameBytes() const {
  // Non-positive dimensions give a frame size of 0.
  if (width <= 0 || height <= 0) return 0;
  switch (format) {
    // YUY2 uses 2 bytes per pixel with unpadded rows, so 640x480 gives 614400 bytes. RGB24 at 640
    // wide has a stride of 1920 and gives 921600 bytes.
    case VideoInputFormat::kYuy2: return static_cast<std::size_t>(width) * 2 * height;
    case VideoInputFormat::kRgb24: return RgbStride(width, 3) * height;
    case VideoInputFormat::kRgb32: return RgbStride(width, 4) * height;
  }
  return 0;
}

AsfFileWriter::~AsfFileWriter() { Close(); }

HRESULT AsfFileWriter::Open(const std::string& path, const AsfProfile& profile, const VideoInput* video,
                            const AudioInput* audio) {
  // A writer that is already open must be closed before it can be opened again.
  if (m_fmt) return E_WRONG_STATE;
  if (path.empty()) return E_INVALIDARG;
  static std::once_flag logOnce;
  // The log callback is installed once per process, on the first Open.
  std::call_once(logOnce, [] { av_log_set_callback(ForwardAvLog); });
  if (!video && !audio) return E_INVALIDARG;
  // Clears the error and header state left from any previous file.
  m_error = S_OK;
  m_headerWritten = false;
  int rc = avformat_alloc_output_context2(&m_fmt, nullptr, "asf", path.c_str());
  // On failure m_fmt is left null, so the writer stays closed.
  if (rc < 0 || !m_fmt) {
    m_fmt = nullptr;
    return E_FAIL;
  }
  HRESULT hr = S_OK;
  // The video stream is created before the audio one. Audio is not set up if video failed.
  if (video) hr = OpenVideo(profile, *video);
  if (SUCCEEDED(hr) && audio) hr = OpenAudio(profile, *audio);
  if (SUCCEEDED(hr)) {
    rc = avio_open(&m_fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) hr = FromAvError(rc);
  }
  if (SUCCEEDED(hr)) {
    // Each packet reaches the file at once, and neither stream waits more
    // than half a second for the other: a killed process loses little.
    m_fmt->flags |= AVFMT_FLAG_FLUSH_PACKETS;
    // max_interleave_delta is in microseconds, so 500000 is the half second mentioned above.
    m_fmt->max_interleave_delta = 500000;
    rc = avformat_write_header(m_fmt, nullptr);
    if (rc < 0) {
      hr = FromAvError(rc);
    } else {
      avio_flush(m_fmt->pb);
      // The header is flushed now, and an I/O error is caught here rather than at the first frame.
      if (m_fmt->pb->error < 0) hr = FromAvError(m_fmt->pb->error);
    }
  }
  if (FAILED(hr)) {
    // Every failure frees whatever was partly built, which returns the writer to the closed state
    // so Open can be tried again.
    FreeAll();
    return hr;
  }
  m_headerWritten = true;
  return S_OK;
}

HRESULT AsfFileWriter::OpenVideo(const AsfProfile& profile, const VideoInput& input) {
  // Both dimensions must be even, because YUV 4:2:0 halves the chroma in each direction.
  if (input.width <= 0 || input.height <= 0 || (input.width & 1) || (input.height & 1)) {
    return E_INVALIDARG;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMV2);
  if (!codec) return E_FAIL;
  m_videoInput = input;
  m_videoStream = avformat_new_stream(m_fmt, nullptr);
  m_videoCodec = avcodec_alloc_context3(codec);
  m_videoFrame = av_frame_alloc();
  // On these early returns the partly built pieces are freed by Open's FreeAll.
  if (!m_videoStream || !m_videoCodec || !m_videoFrame) return E_OUTOFMEMORY;

  // avgTimePerFrame is in 100 ns units. The default of 333333 gives about 30 frames per second
  // through av_d2q.
  std::int64_t perFrame = profile.video.avgTimePerFrame > 0 ? profile.video.avgTimePerFrame : 333333;
  AVRational rate = av_d2q(10'000'000.0 / static_cast<double>(perFrame), 1000);
  m_videoCodec->width = input.width;
  m_videoCodec->height = input.height;
  m_videoCodec->pix_fmt = AV_PIX_FMT_YUV420P;
  // Video timestamps are in milliseconds, matching the pts that WriteVideo computes.
  m_videoCodec->time_base = AVRational{1, 1000};
  m_videoCodec->framerate = rate;
  m_videoCodec->bit_rate = profile.video.bitRate;
  m_videoCodec->rc_max_rate = profile.video.maxBitRate;
  m_videoCodec->rc_buffer_size = static_cast<int>(profile.video.maxBitRate);
  // The key-frame interval is keyFrameSeconds times the frame rate, rounded, and at least 1. For
  // example, 2 seconds at 30 fps gives 60.
  m_videoCodec->gop_size =
      std::max(1, static_cast<int>(profile.video.keyFrameSeconds * av_q2d(rate) + 0.5));
  // With no B-frames the encoder does not reorder, so packets come out in the order the frames
  // went in.
  m_videoCodec->max_b_frames = 0;
  if (m_fmt->oformat->flags & AVFMT_GLOBALHEADER) m_videoCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int rc = avcodec_open2(m_videoCodec, codec, nullptr);
  if (rc < 0) return FromAvError(rc);
  rc = avcodec_parameters_from_context(m_videoStream->codecpar, m_videoCodec);
  if (rc < 0) return FromAvError(rc);
  m_videoStream->time_base = m_videoCodec->time_base;
  m_videoStream->avg_frame_rate = rate;

  m_videoFrame->format = AV_PIX_FMT_YUV420P;
  m_videoFrame->width = input.width;
  m_videoFrame->height = input.height;
  rc = av_frame_get_buffer(m_videoFrame, 0);
  if (rc < 0) return FromAvError(rc);

  // Both RGB inputs are in B, G, R byte order. The padding byte of RGB32 is ignored through BGR0.
  AVPixelFormat src = AV_PIX_FMT_YUYV422;
  if (input.format == VideoInputFormat::kRgb24) src = AV_PIX_FMT_BGR24;
  if (input.format == VideoInputFormat::kRgb32) src = AV_PIX_FMT_BGR0;
  // The converter changes only the pixel format; the picture keeps its size.
  m_sws = sws_getContext(input.width, input.height, src, input.width, input.height, AV_PIX_FMT_YUV420P,
                         SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!m_sws) return E_FAIL;
  // Starting at -1 lets the first frame take millisecond 0.
  m_lastVideoMs = -1;
  m_lastVideoTime = 0;
  m_videoWritten = 0;
  m_videoDropped = 0;
  return S_OK;
}

HRESULT AsfFileWriter::OpenAudio(const AsfProfile& profile, const AudioInput& input) {
  // Accepts 1 or 2 channels at 8 to 48 kHz. Anything else is rejected before any allocation.
  if (input.channels < 1 || input.channels > 2 || input.sampleRate < 8000 || input.sampleRate > 48000) {
    return E_INVALIDARG;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_WMAV2);
  if (!codec) return E_FAIL;
  m_audioInput = input;
  m_audioStream = avformat_new_stream(m_fmt, nullptr);
  m_audioCodec = avcodec_alloc_context3(codec);
  m_audioFrame = av_frame_alloc();
  if (!m_audioStream || !m_audioCodec || !m_audioFrame) return E_OUTOFMEMORY;
  // The encoder takes planar float, which EncodeAudioBlocks builds from the PCM that WriteAudio
  // converts.
  m_audioCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  m_audioCodec->sample_rate = input.sampleRate;
  av_channel_layout_default(&m_audioCodec->ch_layout, input.channels);
  m_audioCodec->bit_rate = profile.audio.bitRate;
  // A time base of one sample makes audio pts simple sample counts.
  m_audioCodec->time_base = AVRational{1, input.sampleRate};
  if (m_fmt->oformat->flags & AVFMT_GLOBALHEADER) m_audioCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int rc = avcodec_open2(m_audioCodec, codec, nullptr);
  if (rc < 0) return FromAvError(rc);
  rc = avcodec_parameters_from_context(m_audioStream->codecpar, m_audioCodec);
  if (rc < 0) return FromAvError(rc);
  m_audioStream->time_base = m_audioCodec->time_base;

  m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
  // Each audio frame holds exactly the encoder's frame_size samples per channel.
  m_audioFrame->nb_samples = m_audioCodec->frame_size;
  m_audioFrame->sample_rate = input.sampleRate;
  rc = av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioCodec->ch_layout);
  if (rc < 0) return FromAvError(rc);
  rc = av_frame_get_buffer(m_audioFrame, 0);
  if (rc < 0) return FromAvError(rc);
  m_audioFifo.clear();
  // -1 marks that no audio has arrived yet. WriteAudio fixes the start from the first buffer's
  // time.
  m_audioStartSample = -1;
  m_audioNextPts = 0;
  m_audioWritten = 0;
  return S_OK;
}

HRESULT AsfFileWriter::Fail(int averror) {
  // Caller holds m_muxLock.
  if (SUCCEEDED(m_error)) m_error = FromAvError(averror);
  return m_error;
}

HRESULT AsfFileWriter::EncodeAndMux(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
  int rc = avcodec_send_frame(codec, frame);
  // EOF from sending is tolerated, as when a drained encoder is flushed again. Other send failures
  // return E_FAIL without latching m_error.
  if (rc < 0 && rc != AVERROR_EOF) return E_FAIL;
  AVPacket* pkt = av_packet_alloc();
  if (!pkt) return E_OUTOFMEMORY;
  HRESULT hr = S_OK;
  for (;;) {
    rc = avcodec_receive_packet(codec, pkt);
    // EAGAIN means the encoder wants more input. EOF means it is fully drained after a null frame.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      hr = E_FAIL;
      break;
    }
    // The mux lock is held for each packet only, so video and audio packets interleave in the
    // file.
    std::lock_guard<std::mutex> mux(m_muxLock);
    // Once any stream has failed, further packets are discarded and the latched error is returned.
    if (FAILED(m_error)) {
      hr = m_error;
      av_packet_unref(pkt);
      break;
    }
    // The muxer may have changed the stream's time base when it wrote the header, so packet times
    // are converted here.
    av_packet_rescale_ts(pkt, codec->time_base, stream->time_base);
    pkt->stream_index = stream->index;
    rc = av_interleaved_write_frame(m_fmt, pkt);  // takes the packet's data
    // A write reported as successful still fails if the I/O context has recorded an error.
    if (rc >= 0 && m_fmt->pb->error < 0) rc = m_fmt->pb->error;
    if (rc < 0) {
      hr = Fail(rc);
      break;
    }
  }
  av_packet_free(&pkt);
  return hr;
}

HRESULT AsfFileWriter::WriteVideo(const std::uint8_t* data, std::size_t bytes, std::int64_t time100ns) {
  std::lock_guard<std::mutex> lock(m_videoLock);
  // Fails if the writer is not open, or was opened without video.
  if (!m_headerWritten || !m_videoCodec) return E_WRONG_STATE;
  {
    std::lock_guard<std::mutex> mux(m_muxLock);
    if (FAILED(m_error)) return m_error;
  }
  // A frame must be exactly FrameBytes long; a partial frame is rejected.
  if (!data || bytes != m_videoInput.FrameBytes()) return E_INVALIDARG;
  // The file keeps milliseconds. Frames that arrive within one millisecond
  // of each other (a busy machine hands them over in a burst) each get the
  // next free millisecond; only a frame stamped before the one written
  // earlier is out of order and dropped.
  if (time100ns < 0 || time100ns < m_lastVideoTime) {
    ++m_videoDropped;
    return S_FALSE;
  }
  // For example, with the last frame written at ms 40, a frame stamped 405000 (40.5 ms) gets ms
  // 41.
  const std::int64_t ms = std::max(time100ns / 10000, m_lastVideoMs + 1);
  int rc = av_frame_make_writable(m_videoFrame);
  if (rc < 0) return FromAvError(rc);
  const std::uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
  int srcStride[4] = {0, 0, 0, 0};
  const int h = m_videoInput.height;
  if (m_videoInput.format == VideoInputFormat::kYuy2) {
    srcStride[0] = m_videoInput.width * 2;
  } else {
    // Bottom-up rows: start at the last stored row and walk backwards.
    int bpp = m_videoInput.format == VideoInputFormat::kRgb24 ? 3 : 4;
    std::size_t stride = RgbStride(m_videoInput.width, bpp);
    // Pointing at the last stored row with a negative stride turns the bottom-up RGB image
    // upright. For example, RGB24 at width 3 and height 2 starts at data+12 with stride -12.
    src[0] = data + stride * (h - 1);
    srcStride[0] = -static_cast<int>(stride);
  }
  // YUY2 frames are read top-down as stored.
  sws_scale(m_sws, src, srcStride, 0, h, m_videoFrame->data, m_videoFrame->linesize);
  m_videoFrame->pts = ms;
  HRESULT hr = EncodeAndMux(m_videoCodec, m_videoStream, m_videoFrame);
  if (FAILED(hr)) return hr;
  // The clock only advances after a successful encode, so a failed frame does not use up a
  // millisecond.
  m_lastVideoMs = ms;
  m_lastVideoTime = time100ns;
  ++m_videoWritten;
  return S_OK;
}

HRESULT AsfFileWriter::EncodeAudioBlocks(bool flushTail) {
  const int channels = m_audioInput.channels;
  // One block is frame_size samples for each channel, stored interleaved in the FIFO.
  const std::size_t block = static_cast<std::size_t>(m_audioCodec->frame_size) * channels;
  std::size_t used = 0;
  HRESULT hr = S_OK;
  // Only whole blocks are encoded, except that with flushTail a final partial block goes out too,
  // padded with silence.
  while (SUCCEEDED(hr) && (m_audioFifo.size() - used >= block || (flushTail && m_audioFifo.size() > used))) {
    int rc = av_frame_make_writable(m_audioFrame);
    if (rc < 0) return FromAvError(rc);
    // Counts the samples per channel in this block. For example, with a frame_size of 2048 in
    // stereo and 1000 floats left, available is 500 and the rest becomes zeros.
    std::size_t available = std::min(block, m_audioFifo.size() - used) / channels;
    for (int c = 0; c < channels; ++c) {
      float* plane = reinterpret_cast<float*>(m_audioFrame->data[c]);
      for (int i = 0; i < m_audioCodec->frame_size; ++i) {
        // De-interleaves the FIFO into one plane per channel.
        plane[i] = static_cast<std::size_t>(i) < available ? m_audioFifo[used + i * channels + c] : 0.0f;
      }
    }
    used += available * channels;
    // Audio pts is the start sample plus the samples already encoded, counted in the one-sample
    // time base.
    m_audioFrame->pts = m_audioStartSample + m_audioNextPts;
    m_audioNextPts += m_audioCodec->frame_size;
    hr = EncodeAndMux(m_audioCodec, m_audioStream, m_audioFrame);
  }
  // Consumed samples are erased once, after the loop, rather than once per block.
  m_audioFifo.erase(m_audioFifo.begin(), m_audioFifo.begin() + static_cast<std::ptrdiff_t>(used));
  return hr;
}

HRESULT AsfFileWriter::WriteAudio(const std::uint8_t* data, std::size_t bytes, std::int64_t time100ns) {
  std::lock_guard<std::mutex> lock(m_audioLock);
  if (!m_headerWritten || !m_audioCodec) return E_WRONG_STATE;
  {
    std::lock_guard<std::mutex> mux(m_muxLock);
    if (FAILED(m_error)) return m_error;
  }
  // One PCM frame is 2 bytes per channel, so stereo takes 4 bytes and a buffer must hold whole
  // frames.
  const std::size_t frameBytes = 2u * m_audioInput.channels;
  if (!data || bytes % frameBytes != 0) return E_INVALIDARG;
  if (m_audioStartSample < 0) {
    // Only the first buffer's time fixes the audio start, with negative times clamped to 0. For
    // example, 0.5 s at 44100 Hz gives 22050. Later timestamps are not used.
    m_audioStartSample = std::max<std::int64_t>(0, time100ns) * m_audioInput.sampleRate / 10'000'000;
  }
  const std::size_t samples = bytes / 2;
  m_audioFifo.reserve(m_audioFifo.size() + samples);
  for (std::size_t i = 0; i < samples; ++i) {
    // Each sample is read as little-endian signed 16-bit and scaled into the range from -1 up to
    // just under 1.
    auto s = static_cast<std::int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    m_audioFifo.push_back(static_cast<float>(s) / 32768.0f);
  }
  m_audioWritten += static_cast<std::int64_t>(bytes / frameBytes);
  // Encodes the whole blocks now present. The remainder waits in the FIFO for the next buffer or
  // for Close.
  return EncodeAudioBlocks(false);
}

HRESULT AsfFileWriter::Close() {
  // Both stream locks for the whole close: a frame arriving meanwhile waits
  // and then finds the writer closed.
  std::scoped_lock streams(m_videoLock, m_audioLock);
  // Closing a writer that is already closed is a no-op.
  if (!m_fmt) return S_OK;
  if (m_headerWritten) {
    // A null frame drains the encoder. Its own return value is ignored; mux errors reach the
    // result through m_error.
    if (m_videoCodec) EncodeAndMux(m_videoCodec, m_videoStream, nullptr);
    // The audio tail is flushed only when some audio arrived and the start sample was fixed.
    if (m_audioCodec && m_audioStartSample >= 0) EncodeAudioBlocks(true);
    if (m_audioCodec) EncodeAndMux(m_audioCodec, m_audioStream, nullptr);
    std::lock_guard<std::mutex> mux(m_muxLock);
    // After a write error the trailer cannot land either; the file keeps
    // what was written, readable as a recording cut short.
    if (SUCCEEDED(m_error)) {
      int rc = av_write_trailer(m_fmt);
      if (rc >= 0 && m_fmt->pb->error < 0) rc = m_fmt->pb->error;
      if (rc < 0) Fail(rc);
    }
  }
  // The earlier mux lock ended with the if block, so taking it again here does not self-deadlock.
  std::lock_guard<std::mutex> mux(m_muxLock);
  HRESULT hr = m_error;
  if (m_fmt->pb) {
    avio_flush(m_fmt->pb);
    if (SUCCEEDED(hr) && m_fmt->pb->error < 0) hr = FromAvError(m_fmt->pb->error);
  }
  // Freeing also closes the file, and leaves the writer closed whatever the result.
  FreeAll();
  return hr;
}

void AsfFileWriter::FreeAll() {
  // The file is closed before the context that refers to it is freed. Flush errors were already
  // checked in Close.
  if (m_fmt && m_fmt->pb) avio_closep(&m_fmt->pb);
  avformat_free_context(m_fmt);
  m_fmt = nullptr;
  m_videoStream = nullptr;
  m_audioStream = nullptr;
  avcodec_free_context(&m_videoCodec);
  avcodec_free_context(&m_audioCodec);
  av_frame_free(&m_videoFrame);
  av_frame_free(&m_audioFrame);
  sws_freeContext(m_sws);
  m_sws = nullptr;
  // With m_fmt null and no header, the writer is closed and Open may be called again.
  m_headerWritten = false;
}

// Each counter is read under the stream lock that its writer updates it with.
std::int64_t AsfFileWriter::videoFramesWritten() const {
  std::lock_guard<std::mutex> lock(m_videoLock);
  return m_videoWritten;
}
std::int64_t AsfFileWriter::videoFramesDropped() const {
  std::lock_guard<std::mutex> lock(m_videoLock);
  return m_videoDropped;
}
std::int64_t AsfFileWriter::audioSamplesWritten() const {
  std::lock_guard<std::mutex> lock(m_audioLock);
  return m_audioWritten;
}

}  // namespace wmf
