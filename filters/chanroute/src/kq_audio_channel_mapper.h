// The channel mapper's settings interface, as applications call it. Method order is part of the
// interface's binary contract.
#pragma once

#include <dshow.h>

namespace chanroute {

// {D1ACE6DD-A8F9-451D-9C92-7C31072CFE2E}
DEFINE_GUID(IID_IKQAudioChannelMapper, 0xD1ACE6DD, 0xA8F9, 0x451D, 0x9C, 0x92, 0x7C, 0x31, 0x07, 0x2C, 0xFE,
            0x2E);

struct IKQAudioChannelMapper : IUnknown {
  // 1 to 16 output channels; 0 takes the channel count of the next input connection.
  STDMETHOD(SetOutputChannelCount)(int count) PURE;
  // Output channel destination (0 to 15) takes input channel source (0 to 15).
  STDMETHOD(SetChannelRoute)(int source, int destination) PURE;
  // Gain of output channel destination (0 to 15); a finite number.
  STDMETHOD(SetChannelGain)(int destination, float gain) PURE;

 protected:
  ~IKQAudioChannelMapper() = default;
};

}  // namespace chanroute

COM_DECLARE_IID(chanroute::IKQAudioChannelMapper, chanroute::IID_IKQAudioChannelMapper);
