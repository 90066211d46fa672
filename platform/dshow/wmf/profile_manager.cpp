// The profile manager, profiles and stream configurations over the
// program's own recording profiles.
#include <cstring>
#include <vector>

#include "com/object.h"
#include "dshow/wmf/wmf.h"

namespace wmf {

namespace {

// Stream numbers are fixed by kind: video is always stream 1 and audio stream 2, and a profile
// holds at most one of each. RemoveStream and ReconfigStream find a stream by this number.
constexpr WORD kVideoStreamNumber = 1;
constexpr WORD kAudioStreamNumber = 2;

// Builds the video media type from the profile's video settings. The source and target rectangles
// both span the whole frame at 24 bits, and the sample size is the DIB size, e.g. 320x240 gives
// 960 bytes per row times 240 = 230400.
CMediaType VideoMediaType(const AsfProfile& p) {
  CMediaType mt(&WMMEDIATYPE_Video);
  mt.SetSubtype(&WMMEDIASUBTYPE_WMV2);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  // If the format block cannot be allocated, the type keeps its major type and subtype but has no
  // format, and temporal compression is still set.
  if (vih) {
    vih->rcSource = RECT{0, 0, p.video.width, p.video.height};
    vih->rcTarget = vih->rcSource;
    vih->dwBitRate = static_cast<DWORD>(p.video.bitRate);
    vih->AvgTimePerFrame = p.video.avgTimePerFrame;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = p.video.width;
    vih->bmiHeader.biHeight = p.video.height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    vih->bmiHeader.biCompression = 0x32564D57;  // "WMV2"
    vih->bmiHeader.biSizeImage = DIBSIZE(vih->bmiHeader);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  }
  mt.SetTemporalCompression(TRUE);
  return mt;
}

// Builds the audio media type. Channels and sample rate come from the profile, and the byte rate
// is the bit rate divided by 8, e.g. 64000 gives 8000. Block align 1 and 16 bits per sample are
// fixed whatever the profile holds.
CMediaType AudioMediaType(const AsfProfile& p) {
  CMediaType mt(&WMMEDIATYPE_Audio);
  mt.SetSubtype(&WMMEDIASUBTYPE_WMAudioV8);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  if (wf) {
    wf->wFormatTag = WAVE_FORMAT_WMAUDIO2;
    wf->nChannels = static_cast<WORD>(p.audio.channels);
    wf->nSamplesPerSec = static_cast<DWORD>(p.audio.sampleRate);
    wf->nAvgBytesPerSec = static_cast<DWORD>(p.audio.bitRate / 8);
    wf->nBlockAlign = 1;
    wf->wBitsPerSample = 16;
  }
  return mt;
}

// One stream of a profile: its number, type, bit rate and media type.
struct StreamRecord {
  WORD number = 0;
  GUID type{};
  DWORD bitRate = 0;
  CMediaType mediaType;
};

// Holds its own StreamRecord, so SetMediaType changes only this object until a profile's
// ReconfigStream writes the record back.
class CStreamConfig final : public com::Implements<IWMStreamConfig, IWMMediaProps> {
 public:
  explicit CStreamConfig(StreamRecord r) : m_r(std::move(r)) {}
  const StreamRecord& record() const { return m_r; }

  HRESULT GetStreamType(GUID* type) override {
    if (!type) return E_POINTER;
    *type = m_r.type;
    return S_OK;
  }
  HRESULT GetStreamNumber(WORD* number) override {
    if (!number) return E_POINTER;
    *number = m_r.number;
    return S_OK;
  }
  HRESULT GetBitrate(DWORD* bits) override {
    if (!bits) return E_POINTER;
    *bits = m_r.bitRate;
    return S_OK;
  }
  // The media-props type is the stream's major type.
  HRESULT GetType(GUID* type) override { return GetStreamType(type); }
  HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (!size) return E_POINTER;
    // The WM_MEDIA_TYPE header plus its format block, which is laid out directly after the header
    // in the caller's buffer.
    DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + m_r.mediaType.cbFormat);
    if (!type) {
      *size = needed;
      return S_OK;
    }
    if (*size < needed) {
      *size = needed;
      return ASF_E_BUFFERTOOSMALL;
    }
    std::memcpy(type, static_cast<const AM_MEDIA_TYPE*>(&m_r.mediaType), sizeof(WM_MEDIA_TYPE));
    // pUnk is cleared so the copy carries no interface pointer, and pbFormat is pointed at the
    // bytes right after the header.
    type->pUnk = nullptr;
    type->pbFormat = reinterpret_cast<BYTE*>(type + 1);
    if (m_r.mediaType.cbFormat) std::memcpy(type->pbFormat, m_r.mediaType.pbFormat, m_r.mediaType.cbFormat);
    *size = needed;
    return S_OK;
  }
  HRESULT SetMediaType(WM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    // Only a type of the stream's own major type is taken, so a stream cannot change kind.
    if (!(type->majortype == m_r.type)) return E_INVALIDARG;
    m_r.mediaType = *type;
    // For a VideoInfo format big enough to read, the bit rate follows its dwBitRate; any other
    // type leaves the recorded bit rate as it was.
    if (type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER)) {
      m_r.bitRate = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat)->dwBitRate;
    }
    return S_OK;
  }

 private:
  StreamRecord m_r;
};

// m_base keeps the settings the profile was made from, and m_streams holds the editable streams;
// Current() merges them back.
class CProfile final : public com::Implements<IWMProfile> {
 public:
  explicit CProfile(const AsfProfile& p) : m_base(p) {
    if (p.hasVideo) {
      // Video is pushed before audio, so when both exist index 0 is video and index 1 audio.
      m_streams.push_back({kVideoStreamNumber, WMMEDIATYPE_Video, static_cast<DWORD>(p.video.bitRate),
                           VideoMediaType(p)});
    }
    if (p.hasAudio) {
      m_streams.push_back({kAudioStreamNumber, WMMEDIATYPE_Audio, static_cast<DWORD>(p.audio.bitRate),
                           AudioMediaType(p)});
    }
  }

  HRESULT GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(m_streams.size());
    return S_OK;
  }
  HRESULT GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    if (index >= m_streams.size()) return E_INVALIDARG;
    *config = new CStreamConfig(m_streams[index]);
    return S_OK;
  }
  HRESULT RemoveStream(IWMStreamConfig* config) override {
    WORD number = 0;
    if (!config) return E_POINTER;
    // Any IWMStreamConfig works here because only its stream number is read. A number with no
    // stream gives NS_E_INVALID_STREAM.
    HRESULT hr = config->GetStreamNumber(&number);
    if (FAILED(hr)) return hr;
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
      if (it->number == number) {
        m_streams.erase(it);
        return S_OK;
      }
    }
    return NS_E_INVALID_STREAM;
  }
  HRESULT ReconfigStream(IWMStreamConfig* config) override {
    if (!config) return E_POINTER;
    // Only configurations handed out by a profile can be read back here.
    auto* ours = dynamic_cast<CStreamConfig*>(config);
    if (!ours) return E_INVALIDARG;
    for (auto& s : m_streams) {
      if (s.number == ours->record().number) {
        // The whole record, bit rate and media type included, replaces the stream with the same
        // number.
        s = ours->record();
        return S_OK;
      }
    }
    return NS_E_INVALID_STREAM;
  }

  // The program's profile as edited.
  AsfProfile Current() const {
    AsfProfile p = m_base;
    // The presence flags are rebuilt from the streams left, so a removed stream clears its flag
    // while its other settings still come from m_base.
    p.hasVideo = p.hasAudio = false;
    for (const auto& s : m_streams) {
      if (s.type == WMMEDIATYPE_Video) {
        p.hasVideo = true;
        p.video.bitRate = s.bitRate;
        if (const BITMAPINFOHEADER* bi = dshow::BitmapHeader(s.mediaType)) {
          p.video.width = bi->biWidth;
          // A negative (top-down) height is stored as its magnitude, e.g. -240 becomes 240.
          p.video.height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
        }
        // Only a positive frame interval replaces m_base's value.
        if (REFERENCE_TIME t = dshow::FrameInterval(s.mediaType); t > 0) p.video.avgTimePerFrame = t;
      } else if (s.type == WMMEDIATYPE_Audio) {
        p.hasAudio = true;
        // Audio fields are read only when the format block holds a full WAVEFORMATEX; otherwise
        // m_base's audio settings stay.
        if (s.mediaType.formattype == FORMAT_WaveFormatEx && s.mediaType.cbFormat >= sizeof(WAVEFORMATEX)) {
          const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(s.mediaType.pbFormat);
          p.audio.channels = wf->nChannels;
          p.audio.sampleRate = static_cast<int>(wf->nSamplesPerSec);
          // Widened before multiplying; 8000 bytes per second becomes 64000 bits per second.
          p.audio.bitRate = static_cast<std::int64_t>(wf->nAvgBytesPerSec) * 8;
        }
      }
    }
    return p;
  }

 private:
  AsfProfile m_base;
  std::vector<StreamRecord> m_streams;
};

class CProfileManager final : public com::Implements<IWMProfileManager> {
 public:
  HRESULT LoadProfileByID(REFGUID id, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    AsfProfile p;
    // An identifier that is not a system profile leaves *profile null.
    if (!ProfileForSystemId(id, &p)) return NS_E_PROFILE_NOT_FOUND;
    return CreateProfile(p, profile);
  }
};

}  // namespace

HRESULT CreateProfile(const AsfProfile& profile, IWMProfile** out) {
  if (!out) return E_POINTER;
  *out = new CProfile(profile);
  return S_OK;
}

HRESULT ReadProfile(IWMProfile* profile, AsfProfile* out) {
  if (!profile || !out) return E_POINTER;
  // Only profiles made by CreateProfile can be read; any other IWMProfile gives E_INVALIDARG.
  auto* ours = dynamic_cast<CProfile*>(profile);
  if (!ours) return E_INVALIDARG;
  *out = ours->Current();
  return S_OK;
}

}  // namespace wmf

HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  *manager = new wmf::CProfileManager();
  return S_OK;
}
