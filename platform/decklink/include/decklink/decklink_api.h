// The capture card driver's COM API, as far as the capture source calls it: the card iterator,
// the card, its input with callbacks, its attributes, display modes, captured video frames and
// audio packets. Method names, argument order and result codes follow the driver's documented
// interface; every result is S_OK on success.
#pragma once

#include <cstdint>

#include <objbase.h>

using BMDTimeValue = int64_t;
using BMDTimeScale = int64_t;
using BMDDisplayMode = uint32_t;
using BMDPixelFormat = uint32_t;
using BMDVideoInputFlags = uint32_t;
using BMDAudioSampleRate = uint32_t;
using BMDAudioSampleType = uint32_t;
using BMDFrameFlags = uint32_t;
using BMDVideoInputFormatChangedEvents = uint32_t;
using BMDDetectedVideoInputFormatFlags = uint32_t;
using BMDDeckLinkAttributeID = uint32_t;
using BMDFieldDominance = uint32_t;
using BMDDisplayModeFlags = uint32_t;

// The driver's four-character codes, first character in the most significant byte.
constexpr uint32_t DeckLinkFourCC(const char (&code)[5]) {
  // Each character is widened through uint8_t first, so a char above 0x7F cannot sign-extend into
  // the higher bytes; "abcd" packs to 0x61626364, and the terminator in the fifth slot is not
  // read.
  return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
         (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

// Display modes.
inline constexpr BMDDisplayMode bmdModeNTSC = DeckLinkFourCC("ntsc");
inline constexpr BMDDisplayMode bmdModePAL = DeckLinkFourCC("pal ");
inline constexpr BMDDisplayMode bmdModeHD720p50 = DeckLinkFourCC("hp50");
inline constexpr BMDDisplayMode bmdModeHD1080i50 = DeckLinkFourCC("Hi50");
inline constexpr BMDDisplayMode bmdModeHD1080p25 = DeckLinkFourCC("Hp25");
inline constexpr BMDDisplayMode bmdModeHD1080p30 = DeckLinkFourCC("Hp30");
// Like every mode above, a packed code; modes compare as plain 32-bit integers.
inline constexpr BMDDisplayMode bmdModeUnknown = DeckLinkFourCC("iunk");

// Pixel formats.
inline constexpr BMDPixelFormat bmdFormat8BitYUV = DeckLinkFourCC("2vuy");
inline constexpr BMDPixelFormat bmdFormat10BitYUV = DeckLinkFourCC("v210");
// Unlike the other pixel formats, a small integer rather than a packed code.
inline constexpr BMDPixelFormat bmdFormat8BitARGB = 32;
inline constexpr BMDPixelFormat bmdFormat8BitBGRA = DeckLinkFourCC("BGRA");
inline constexpr BMDPixelFormat bmdFormat10BitRGB = DeckLinkFourCC("r210");

// Input flags.
inline constexpr BMDVideoInputFlags bmdVideoInputFlagDefault = 0;
// A single bit ORed into the flags given to EnableVideoInput; the default sets no bits.
inline constexpr BMDVideoInputFlags bmdVideoInputEnableFormatDetection = 1u << 0;

// Audio.
inline constexpr BMDAudioSampleRate bmdAudioSampleRate48kHz = 48000;
// The sample type values equal the bit counts in their names, and the rate is in plain hertz.
inline constexpr BMDAudioSampleType bmdAudioSampleType16bitInteger = 16;
inline constexpr BMDAudioSampleType bmdAudioSampleType32bitInteger = 32;

// Frame flags.
inline constexpr BMDFrameFlags bmdFrameFlagDefault = 0;
// The top bit, tested against a video frame's GetFlags.
inline constexpr BMDFrameFlags bmdFrameHasNoInputSource = 1u << 31;

// Format detection.
inline constexpr BMDVideoInputFormatChangedEvents bmdVideoInputDisplayModeChanged = 1u << 0;
// The change events are separate bits, so one VideoInputFormatChanged call can report several,
// such as 1 | 2 = 3 for a mode and a field-dominance change.
inline constexpr BMDVideoInputFormatChangedEvents bmdVideoInputFieldDominanceChanged = 1u << 1;
inline constexpr BMDVideoInputFormatChangedEvents bmdVideoInputColorspaceChanged = 1u << 2;
// Detected-signal bits arrive as the third argument of VideoInputFormatChanged.
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputYCbCr422 = 1u << 0;
inline constexpr BMDDetectedVideoInputFormatFlags bmdDetectedVideoInputRGB444 = 1u << 1;

// Attributes.
inline constexpr BMDDeckLinkAttributeID BMDDeckLinkSupportsInputFormatDetection = DeckLinkFourCC("infd");
// Attribute ids are passed to IDeckLinkAttributes::GetFlag or GetInt.
inline constexpr BMDDeckLinkAttributeID BMDDeckLinkMaximumAudioChannels = DeckLinkFourCC("mach");

// Returned by IDeckLinkDisplayMode::GetFieldDominance.
inline constexpr BMDFieldDominance bmdProgressiveFrame = DeckLinkFourCC("prog");
inline constexpr BMDFieldDominance bmdUpperFieldFirst = DeckLinkFourCC("uppr");
inline constexpr BMDFieldDominance bmdLowerFieldFirst = DeckLinkFourCC("lowr");

// The class to create for the card iterator, which is used through IDeckLinkIterator.
DEFINE_GUID(CLSID_CDeckLinkIterator, 0x1F2E109A, 0x8F4F, 0x49E4, 0x92, 0x03, 0x13, 0x55, 0x95, 0xCB, 0x6F,
            0xA5);
DEFINE_GUID(IID_IDeckLinkIterator, 0x50FB36CD, 0x3063, 0x4B73, 0xBD, 0xBB, 0x95, 0x80, 0x87, 0xF2, 0xD8,
            0xBA);
DEFINE_GUID(IID_IDeckLinkInput, 0xAF22762B, 0xDFAC, 0x4846, 0xAA, 0x79, 0xFA, 0x88, 0x83, 0x56, 0x09, 0x95);
DEFINE_GUID(IID_IDeckLinkAttributes, 0xABC11843, 0xD966, 0x44CB, 0x96, 0xE2, 0xA1, 0xCB, 0x5D, 0x31, 0x35,
            0xC4);
DEFINE_GUID(IID_IDeckLinkInputCallback, 0xDD04E5EC, 0x7415, 0x42AB, 0xAE, 0x4A, 0xE8, 0x0C, 0x4D, 0xFC, 0x04,
            0x4A);
// The callback interface of the previous driver generation, answered by the same callbacks.
DEFINE_GUID(IID_IDeckLinkInputCallback_v7, 0xB002A1EC, 0x070D, 0x4288, 0x82, 0x89, 0xBD, 0x5D, 0x36, 0xE5,
            0xFF, 0x0D);
// Identities of this platform's driver for the interfaces the capture source only receives.
DEFINE_GUID(IID_IDeckLink, 0x6E9C2B53, 0x6B7F, 0x4B6A, 0x9B, 0x0C, 0x51, 0x2E, 0x2D, 0x7A, 0x11, 0x01);
// This identity and the four after it share every byte with IID_IDeckLink except the last, which
// runs 0x02 through 0x06 in declaration order.
DEFINE_GUID(IID_IDeckLinkDisplayModeIterator, 0x6E9C2B53, 0x6B7F, 0x4B6A, 0x9B, 0x0C, 0x51, 0x2E, 0x2D, 0x7A,
            0x11, 0x02);
DEFINE_GUID(IID_IDeckLinkDisplayMode, 0x6E9C2B53, 0x6B7F, 0x4B6A, 0x9B, 0x0C, 0x51, 0x2E, 0x2D, 0x7A, 0x11,
            0x03);
DEFINE_GUID(IID_IDeckLinkVideoInputFrame, 0x6E9C2B53, 0x6B7F, 0x4B6A, 0x9B, 0x0C, 0x51, 0x2E, 0x2D, 0x7A,
            0x11, 0x04);
DEFINE_GUID(IID_IDeckLinkAudioInputPacket, 0x6E9C2B53, 0x6B7F, 0x4B6A, 0x9B, 0x0C, 0x51, 0x2E, 0x2D, 0x7A,
            0x11, 0x05);
DEFINE_GUID(IID_IDeckLinkScreenPreviewCallback, 0x6E9C2B53, 0x6B7F, 0x4B6A, 0x9B, 0x0C, 0x51, 0x2E, 0x2D,
            0x7A, 0x11, 0x06);

// A mode as the driver describes it; GetDisplayMode returns one of the bmdMode values above.
struct IDeckLinkDisplayMode : IUnknown {
  // By COM convention the caller frees the returned BSTR with SysFreeString.
  STDMETHOD(GetName)(BSTR* name) PURE;
  STDMETHOD_(BMDDisplayMode, GetDisplayMode)() PURE;
  STDMETHOD_(long, GetWidth)() PURE;
  STDMETHOD_(long, GetHeight)() PURE;
  // The duration counts in units of 1/timeScale seconds: a duration of 1000 at a scale of 25000 is
  // 25 frames per second.
  STDMETHOD(GetFrameRate)(BMDTimeValue* frameDuration, BMDTimeScale* timeScale) PURE;
  STDMETHOD_(BMDFieldDominance, GetFieldDominance)() PURE;
  STDMETHOD_(BMDDisplayModeFlags, GetFlags)() PURE;

 protected:
  // A protected destructor stops callers from deleting through the interface, so lifetime goes
  // only through Release; every interface below does the same.
  ~IDeckLinkDisplayMode() = default;
};
COM_DECLARE_IID(IDeckLinkDisplayMode, IID_IDeckLinkDisplayMode);

// Handed out by IDeckLinkInput::GetDisplayModeIterator.
struct IDeckLinkDisplayModeIterator : IUnknown {
  // S_FALSE and a null mode after the last one.
  STDMETHOD(Next)(IDeckLinkDisplayMode** deckLinkDisplayMode) PURE;

 protected:
  ~IDeckLinkDisplayModeIterator() = default;
};
COM_DECLARE_IID(IDeckLinkDisplayModeIterator, IID_IDeckLinkDisplayModeIterator);

struct IDeckLinkVideoInputFrame : IUnknown {
  STDMETHOD_(long, GetWidth)() PURE;
  STDMETHOD_(long, GetHeight)() PURE;
  // The byte stride between rows, so row y starts at y * GetRowBytes() from the GetBytes pointer.
  STDMETHOD_(long, GetRowBytes)() PURE;
  // One of the bmdFormat values above.
  STDMETHOD_(BMDPixelFormat, GetPixelFormat)() PURE;
  STDMETHOD_(BMDFrameFlags, GetFlags)() PURE;
  STDMETHOD(GetBytes)(void** buffer) PURE;
  // The caller picks the time scale that frameTime and frameDuration are returned in.
  STDMETHOD(GetStreamTime)(BMDTimeValue* frameTime, BMDTimeValue* frameDuration, BMDTimeScale timeScale) PURE;

 protected:
  ~IDeckLinkVideoInputFrame() = default;
};
COM_DECLARE_IID(IDeckLinkVideoInputFrame, IID_IDeckLinkVideoInputFrame);

struct IDeckLinkAudioInputPacket : IUnknown {
  // The count of sample frames; its byte size depends on the channel count and sample type passed
  // to EnableAudioInput, so 1920 frames of 2 channels at 16 bits are 7680 bytes.
  STDMETHOD_(long, GetSampleFrameCount)() PURE;
  STDMETHOD(GetBytes)(void** buffer) PURE;
  // As with video frames, the caller picks the time scale of packetTime.
  STDMETHOD(GetPacketTime)(BMDTimeValue* packetTime, BMDTimeScale timeScale) PURE;

 protected:
  ~IDeckLinkAudioInputPacket() = default;
};
COM_DECLARE_IID(IDeckLinkAudioInputPacket, IID_IDeckLinkAudioInputPacket);

// Implemented by the application; the driver calls it on a thread of its own. The frame and
// packet are valid for the duration of the call (AddRef to keep them longer).
struct IDeckLinkInputCallback : IUnknown {
  // notificationEvents carries the bmdVideoInput...Changed bits, and detectedSignalFlags the
  // bmdDetectedVideoInput bits.
  STDMETHOD(VideoInputFormatChanged)
  (BMDVideoInputFormatChangedEvents notificationEvents, IDeckLinkDisplayMode* newDisplayMode,
   BMDDetectedVideoInputFormatFlags detectedSignalFlags) PURE;
  // Delivers a captured video frame together with its audio packet.
  STDMETHOD(VideoInputFrameArrived)
  (IDeckLinkVideoInputFrame* videoFrame, IDeckLinkAudioInputPacket* audioPacket) PURE;

 protected:
  ~IDeckLinkInputCallback() = default;
};
COM_DECLARE_IID(IDeckLinkInputCallback, IID_IDeckLinkInputCallback);

struct IDeckLinkScreenPreviewCallback : IUnknown {
  // Receives frames for preview once registered through IDeckLinkInput::SetScreenPreviewCallback.
  STDMETHOD(DrawFrame)(IDeckLinkVideoInputFrame* theFrame) PURE;

 protected:
  ~IDeckLinkScreenPreviewCallback() = default;
};
COM_DECLARE_IID(IDeckLinkScreenPreviewCallback, IID_IDeckLinkScreenPreviewCallback);

// A card's capture input: modes are listed, video and audio are enabled with the constants above,
// and frames reach the registered IDeckLinkInputCallback.
struct IDeckLinkInput : IUnknown {
  STDMETHOD(GetDisplayModeIterator)(IDeckLinkDisplayModeIterator** iterator) PURE;
  STDMETHOD(SetScreenPreviewCallback)(IDeckLinkScreenPreviewCallback* previewCallback) PURE;
  // The display mode, pixel format and flags take the bmdMode, bmdFormat and bmdVideoInput values
  // above.
  STDMETHOD(EnableVideoInput)
  (BMDDisplayMode displayMode, BMDPixelFormat pixelFormat, BMDVideoInputFlags flags) PURE;
  STDMETHOD(DisableVideoInput)() PURE;
  // The sample rate and sample type take the audio constants above.
  STDMETHOD(EnableAudioInput)
  (BMDAudioSampleRate sampleRate, BMDAudioSampleType sampleType, unsigned int channelCount) PURE;
  STDMETHOD(DisableAudioInput)() PURE;
  STDMETHOD(StartStreams)() PURE;
  STDMETHOD(StopStreams)() PURE;
  STDMETHOD(PauseStreams)() PURE;
  STDMETHOD(FlushStreams)() PURE;
  // The driver keeps a reference on the callback until it is replaced or cleared.
  STDMETHOD(SetCallback)(IDeckLinkInputCallback* theCallback) PURE;

 protected:
  ~IDeckLinkInput() = default;
};
COM_DECLARE_IID(IDeckLinkInput, IID_IDeckLinkInput);

struct IDeckLinkAttributes : IUnknown {
  // GetFlag answers a BOOL and GetInt a 64-bit integer for an attribute id such as the two above.
  STDMETHOD(GetFlag)(BMDDeckLinkAttributeID cfgID, BOOL* value) PURE;
  STDMETHOD(GetInt)(BMDDeckLinkAttributeID cfgID, int64_t* value) PURE;

 protected:
  ~IDeckLinkAttributes() = default;
};
COM_DECLARE_IID(IDeckLinkAttributes, IID_IDeckLinkAttributes);

// A card, reached through IDeckLinkIterator::Next; both names come back as BSTRs that the caller
// frees.
struct IDeckLink : IUnknown {
  STDMETHOD(GetModelName)(BSTR* modelName) PURE;
  STDMETHOD(GetDisplayName)(BSTR* displayName) PURE;

 protected:
  ~IDeckLink() = default;
};
COM_DECLARE_IID(IDeckLink, IID_IDeckLink);

// The object created from CLSID_CDeckLinkIterator; each Next call hands out one card.
struct IDeckLinkIterator : IUnknown {
  // S_FALSE and a null card after the last one.
  STDMETHOD(Next)(IDeckLink** deckLinkInstance) PURE;

 protected:
  ~IDeckLinkIterator() = default;
};
COM_DECLARE_IID(IDeckLinkIterator, IID_IDeckLinkIterator);
