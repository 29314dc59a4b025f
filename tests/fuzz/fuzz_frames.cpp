// The frame decoder and the request envelope on arbitrary received bytes:
// the first byte sets how the bytes arrive (chunk sizes), the rest are the
// stream. Every complete frame of command 0x100 is decoded as an envelope.
#include <cstddef>
#include <cstdint>

#include "framework/cmd_envelope.h"
#include "framework/frame_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t chunk = 1 + data[0] * 37u;  // 1 .. 9436 bytes per read
  ++data;
  --size;
  zelk::FrameDecoder decoder;
  size_t fed = 0;
  for (;;) {
    zelk::Frame frame;
    const zelk::FrameDecoder::Status status = decoder.next(frame);
    if (status == zelk::FrameDecoder::Status::Violation) return 0;
    if (status == zelk::FrameDecoder::Status::Complete) {
      if (frame.id == CCmdKorvexRequest::kId) {
        CCmdKorvexRequest request;
        PackReader in(frame.body, frame.size);
        if (request.Read(in)) {
          // What was read packs again.
          CCmdPackager out;
          request.Write(out);
        }
      }
      continue;
    }
    if (fed == size) return 0;
    const size_t n = size - fed < chunk ? size - fed : chunk;
    uint8_t* room = decoder.prepare(n);
    for (size_t i = 0; i < n; ++i) room[i] = data[fed + i];
    decoder.commit(n);
    fed += n;
  }
}
