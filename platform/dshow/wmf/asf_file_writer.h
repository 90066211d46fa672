// Writes one ASF file with WMV8 video and WMA2 audio: the encoding and
// muxing core under the ASF writer filter.
//
// Input: video frames in YUY2 or bottom-up RGB24/RGB32 of one fixed size, and
// signed 16-bit PCM audio, each with its stream time (100-ns units, 0 = start
// of the recording). Video and audio may arrive on different threads; each
// stream has its own lock for encoding and one lock serialises the muxer.
//
// Crash safety: every muxed packet is flushed to the file at once, and
// packets are interleaved with at most half a second of delay, so a process
// killed midway leaves a file that readers play up to the last flushed
// packet. What such a file lacks is what Close writes: the header's duration,
// packet count and file size, and the seek index (see docs/design/recording.md).
//
// Failures: an unwritable path and a full disk give clear result codes. After
// a write error the writer stops writing and keeps the error; what was
// written before stays readable.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/wmf/asf_profiles.h"
#include "win32/types.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace wmf {

inline constexpr HRESULT E_DISK_FULL = static_cast<HRESULT>(0x80070070u);     // no space left
inline constexpr HRESULT E_ACCESS_DENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_PATH_NOT_FOUND = static_cast<HRESULT>(0x80070003u);
inline constexpr HRESULT E_WRITE_FAULT = static_cast<HRESULT>(0x8007001Du);  // other I/O errors
inline constexpr HRESULT E_WRONG_STATE = static_cast<HRESULT>(0x8004020Bu);  // not open / closed

enum class VideoInputFormat { kYuy2, kRgb24, kRgb32 };  // RGB rows bottom-up

struct VideoInput {
  VideoInputFormat format = VideoInputFormat::kYuy2;
  int width = 0;
  int height = 0;
  std::size_t FrameBytes() const;
};

struct AudioInput {
  int sampleRate = 44100;
  int channels = 2;  // 1 or 2; 16-bit samples
};

class AsfFileWriter {
 public:
  AsfFileWriter() = default;
  ~AsfFileWriter();
  AsfFileWriter(const AsfFileWriter&) = delete;
  AsfFileWriter& operator=(const AsfFileWriter&) = delete;

  // Creates the file and writes its header. `video` and `audio` may each be
  // null (then the file has no such stream), not both. The video stream's
  // size is the input's; rate and key frames come from the profile. Audio is
  // encoded at the input's rate and channels with the profile's bit rate.
  HRESULT Open(const std::string& path, const AsfProfile& profile, const VideoInput* video,
               const AudioInput* audio);

  // One frame of exactly FrameBytes(); a frame in the same millisecond as the
  // previous one is placed one millisecond after it, a frame stamped before
  // the previous one is dropped (counted), never written out of order.
  HRESULT WriteVideo(const std::uint8_t* data, std::size_t bytes, std::int64_t time100ns);
  // Whole sample frames; the first call's time places the audio stream, later
  // calls continue from the samples counted (the sound stays gapless).
  HRESULT WriteAudio(const std::uint8_t* data, std::size_t bytes, std::int64_t time100ns);

  // Flushes the encoders and writes the header's final values and the index.
  // Returns the first error the writer met, if any.
  HRESULT Close();

  bool isOpen() const { return m_fmt != nullptr; }
  std::int64_t videoFramesWritten() const;
  std::int64_t videoFramesDropped() const;
  std::int64_t audioSamplesWritten() const;

 private:
  HRESULT OpenVideo(const AsfProfile& profile, const VideoInput& input);
  HRESULT OpenAudio(const AsfProfile& profile, const AudioInput& input);
  // Sends `frame` (null: flush) through `codec` and muxes what comes out.
  // Takes the mux lock for each packet; the caller holds the stream's lock.
  HRESULT EncodeAndMux(AVCodecContext* codec, AVStream* stream, AVFrame* frame);
  HRESULT EncodeAudioBlocks(bool flushTail);
  HRESULT Fail(int averror);
  void FreeAll();

  mutable std::mutex m_muxLock;     // guards m_fmt writes and m_error
  mutable std::mutex m_videoLock;   // guards the video encoder and its counters
  mutable std::mutex m_audioLock;   // guards the audio encoder, its FIFO and counters
  AVFormatContext* m_fmt = nullptr;
  bool m_headerWritten = false;
  HRESULT m_error = S_OK;

  AVCodecContext* m_videoCodec = nullptr;
  AVStream* m_videoStream = nullptr;
  AVFrame* m_videoFrame = nullptr;
  SwsContext* m_sws = nullptr;
  VideoInput m_videoInput;
  std::int64_t m_lastVideoMs = -1;
  std::int64_t m_lastVideoTime = 0;  // the input time of the last frame written
  std::int64_t m_videoWritten = 0;
  std::int64_t m_videoDropped = 0;

  AVCodecContext* m_audioCodec = nullptr;
  AVStream* m_audioStream = nullptr;
  AVFrame* m_audioFrame = nullptr;
  AudioInput m_audioInput;
  std::vector<float> m_audioFifo;      // interleaved samples waiting for a block
  std::int64_t m_audioStartSample = -1;  // stream position of the first sample
  std::int64_t m_audioNextPts = 0;       // in samples
  std::int64_t m_audioWritten = 0;
};

}  // namespace wmf
