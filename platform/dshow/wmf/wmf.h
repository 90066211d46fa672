// The Windows Media calls the recording graph makes: the profile manager and
// its profiles, stream configurations with their media types, and the ASF
// writer filter's configuration interface; plus the registration of the
// writer and of the audio capture filters with the media layer.
//
// A profile here is one of the program's own (dshow/wmf/asf_profiles.h),
// loaded by one of the three system profile identifiers. Its streams carry
// media types as the graph edits them: video as FORMAT_VideoInfo with the
// WMV8 compression code, audio as FORMAT_WaveFormatEx with the WMA2 tag.
#pragma once

#include "dshow/interfaces.h"
#include "dshow/media_types.h"
#include "dshow/wmf/asf_profiles.h"

using WM_MEDIA_TYPE = AM_MEDIA_TYPE;

inline constexpr GUID WMMEDIATYPE_Video = MEDIATYPE_Video;
inline constexpr GUID WMMEDIATYPE_Audio = MEDIATYPE_Audio;
inline constexpr GUID WMMEDIASUBTYPE_WMV2 = FourccSubtype(0x32564D57);  // "WMV2"
inline constexpr GUID WMMEDIASUBTYPE_WMAudioV8 = FourccSubtype(0x161);
constexpr WORD WAVE_FORMAT_WMAUDIO2 = 0x161;

constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002Bu);
constexpr HRESULT NS_E_NOT_CONFIGURED = static_cast<HRESULT>(0xC00D0043u);
constexpr HRESULT NS_E_INVALID_STREAM = static_cast<HRESULT>(0xC00D0099u);
constexpr HRESULT ASF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D07F0u);
constexpr HRESULT NS_E_PROFILE_NOT_FOUND = static_cast<HRESULT>(0xC00D0BB9u);

struct IWMMediaProps : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = {0x7681A4C9, 0xF99A, 0x4F69, {0x9F, 0xFA, 0xF1, 0xA8, 0xA2, 0x17, 0x34, 0xC2}};
  virtual HRESULT GetType(GUID* type) = 0;
  // Copies the media type with its format block right behind it into
  // `type` (pbFormat points there). With a null `type`, or a `*size` too
  // small (ASF_E_BUFFERTOOSMALL), *size tells the bytes needed.
  virtual HRESULT GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) = 0;
  virtual HRESULT SetMediaType(WM_MEDIA_TYPE* type) = 0;
};

struct IWMStreamConfig : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = {0x69BDFFB7, 0x8176, 0x4BB1, {0xA3, 0x49, 0xD7, 0x82, 0x8F, 0x38, 0xFD, 0x9C}};
  virtual HRESULT GetStreamType(GUID* type) = 0;
  virtual HRESULT GetStreamNumber(WORD* number) = 0;
  virtual HRESULT GetBitrate(DWORD* bitsPerSecond) = 0;
};

struct IWMProfile : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = {0xFC2ACCDB, 0x5038, 0x45B6, {0xAC, 0x10, 0xE8, 0x34, 0x81, 0xF5, 0x12, 0x0D}};
  virtual HRESULT GetStreamCount(DWORD* count) = 0;
  // A copy of the stream's configuration; edits reach the profile through
  // ReconfigStream.
  virtual HRESULT GetStream(DWORD index, IWMStreamConfig** config) = 0;
  virtual HRESULT RemoveStream(IWMStreamConfig* config) = 0;
  virtual HRESULT ReconfigStream(IWMStreamConfig* config) = 0;
};

struct IWMProfileManager : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = {0x98B48CE7, 0x7CD0, 0x49A2, {0x83, 0x11, 0xB4, 0x67, 0x0C, 0xC4, 0x9D, 0x3A}};
  // NS_E_PROFILE_NOT_FOUND for an identifier that is not a system profile.
  virtual HRESULT LoadProfileByID(REFGUID id, IWMProfile** profile) = 0;
};

struct IConfigAsfWriter : public IUnknown {
  using Base = IUnknown;
  static constexpr IID kIid = {0x27BEBACB, 0x28A3, 0x4F4A, {0x93, 0xAD, 0x11, 0x2E, 0x3E, 0x2E, 0x66, 0x0F}};
  // Recreates the writer's input pins from the profile's streams (one video
  // pin, one audio pin); VFW_E_NOT_STOPPED while running, VFW_E_ALREADY_-
  // CONNECTED while a pin is connected.
  virtual HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) = 0;
  virtual HRESULT ConfigureFilterUsingProfileGuid(REFGUID id) = 0;
  virtual HRESULT GetCurrentProfile(IWMProfile** profile) = 0;
};

inline constexpr const IID& IID_IWMMediaProps = IWMMediaProps::kIid;
inline constexpr const IID& IID_IWMStreamConfig = IWMStreamConfig::kIid;
inline constexpr const IID& IID_IWMProfile = IWMProfile::kIid;
inline constexpr const IID& IID_IWMProfileManager = IWMProfileManager::kIid;
inline constexpr const IID& IID_IConfigAsfWriter = IConfigAsfWriter::kIid;

// The class behind every audio-input moniker.
inline constexpr CLSID CLSID_ZorcamAudioCapture = {
    0xFCAF3BEB, 0xDCDB, 0x4D1D, {0x8A, 0x4A, 0xB3, 0x51, 0xEA, 0x68, 0x54, 0xAC}};

HRESULT WMCreateProfileManager(IWMProfileManager** manager);

namespace wmf {

// A profile object for `profile` (one reference).
HRESULT CreateProfile(const AsfProfile& profile, IWMProfile** out);
// The program's profile a profile object describes now (after the graph's
// edits: stream removal, frame size).
HRESULT ReadProfile(IWMProfile* profile, AsfProfile* out);

// Registers, once per process: CLSID_WMAsfWriter in the built-in class
// registry and the provider of the audio-input category (one audio capture
// filter per sound-server source that is not a monitor).
HRESULT RegisterWmfFilters();

}  // namespace wmf
