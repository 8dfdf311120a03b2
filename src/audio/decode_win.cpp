// Media Foundation: the system's own codecs read what the in-process decoders cannot.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdio>
#include <memory>
#include <string>

#include "audio/decoders.h"
#include "audio/mf_pcm.h"
#include "base/error.h"

namespace lirra::decoders {

namespace {

constexpr DWORD FIRST_AUDIO = static_cast<DWORD>(MF_SOURCE_READER_FIRST_AUDIO_STREAM);
constexpr DWORD ALL_STREAMS = static_cast<DWORD>(MF_SOURCE_READER_ALL_STREAMS);

void check(HRESULT hr, const char* what) {
  if (hr >= 0) return;
  char code[16];
  std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
  throw Error(std::string("Media Foundation ") + what + " failed (hr=0x" + code + ")");
}

struct Releaser {
  void operator()(IUnknown* p) const { p->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, Releaser>;

// COM for this thread for the length of one decode; a thread already in another apartment
// keeps it, and COM is then left alone.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, 0);
    owned_ = hr == S_OK || hr == S_FALSE;
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool owned_ = false;
};

class MfScope {
 public:
  MfScope() { check(MFStartup(MF_VERSION, MFSTARTUP_LITE), "MFStartup"); }
  ~MfScope() { MFShutdown(); }
  MfScope(const MfScope&) = delete;
  MfScope& operator=(const MfScope&) = delete;
};

UINT32 uint32_or(IMFMediaType& type, const GUID& key, UINT32 fallback) {
  UINT32 value = 0;
  return type.GetUINT32(key, &value) >= 0 ? value : fallback;
}

mf_pcm::StreamRead read_one(IMFSourceReader& reader) {
  DWORD flags = 0;
  LONGLONG timestamp = 0;
  IMFSample* raw_sample = nullptr;
  check(reader.ReadSample(FIRST_AUDIO, 0, nullptr, &flags, &timestamp, &raw_sample), "ReadSample");
  const ComPtr<IMFSample> sample(raw_sample);
  if (flags & MF_SOURCE_READERF_ENDOFSTREAM) return {true, std::nullopt};
  if (!sample) return {false, std::nullopt};

  IMFMediaBuffer* raw_buffer = nullptr;
  check(sample->ConvertToContiguousBuffer(&raw_buffer), "ConvertToContiguousBuffer");
  const ComPtr<IMFMediaBuffer> buffer(raw_buffer);
  BYTE* data = nullptr;
  DWORD max_length = 0;
  DWORD current_length = 0;
  check(buffer->Lock(&data, &max_length, &current_length), "Lock");
  std::string bytes(reinterpret_cast<const char*>(data), current_length);
  buffer->Unlock();
  return {false, std::move(bytes)};  // the buffer is released before the sample
}

}  // namespace

AudioClip system(const std::filesystem::path& path) {
  // Declaration order is release order reversed: the types, then the reader, then
  // MFShutdown, then CoUninitialize.
  const ComScope com;
  const MfScope mf;

  IMFSourceReader* raw_reader = nullptr;
  check(MFCreateSourceReaderFromURL(std::filesystem::absolute(path).wstring().c_str(), nullptr,
                                    &raw_reader),
        "CreateSourceReaderFromURL");
  const ComPtr<IMFSourceReader> reader(raw_reader);
  reader->SetStreamSelection(ALL_STREAMS, FALSE);
  reader->SetStreamSelection(FIRST_AUDIO, TRUE);

  IMFMediaType* raw_partial = nullptr;
  check(MFCreateMediaType(&raw_partial), "CreateMediaType");
  const ComPtr<IMFMediaType> partial(raw_partial);
  check(partial->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio), "SetGUID(major)");
  check(partial->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM), "SetGUID(subtype)");
  check(reader->SetCurrentMediaType(FIRST_AUDIO, nullptr, partial.get()), "SetCurrentMediaType");

  IMFMediaType* raw_negotiated = nullptr;
  check(reader->GetCurrentMediaType(FIRST_AUDIO, &raw_negotiated), "GetCurrentMediaType");
  const ComPtr<IMFMediaType> negotiated(raw_negotiated);

  const UINT32 channels = uint32_or(*negotiated, MF_MT_AUDIO_NUM_CHANNELS, 1);
  UINT32 rate = 0;
  check(negotiated->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate), "GetUINT32");
  const UINT32 bits = uint32_or(*negotiated, MF_MT_AUDIO_BITS_PER_SAMPLE, 16);

  const std::string bytes = mf_pcm::collect([&] { return read_one(*reader); });
  return mf_pcm::to_clip(bytes, static_cast<int>(bits), static_cast<int>(channels),
                         static_cast<int>(rate));
}

}  // namespace lirra::decoders
