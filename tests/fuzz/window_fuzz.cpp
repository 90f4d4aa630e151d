// Fuzzes the window datagram (what another process sends to the window's socket) and the installer
// event text it may carry into the track record.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/window_port.h"
#include "report/track_store.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  platform::WindowMessage m;
  std::string why;
  if (platform::DecodeWindowDatagram(bytes, m, &why)) {
    Check(m.copyData.size() <= platform::kMaxCopyDataBytes);
    const std::string text = m.CopyDataText();
    report::TrackStore store;
    if (store.AddInstallerEvent(text)) Check(store.Snapshot().installerEvents.size() == 1);
  } else {
    Check(!why.empty());
  }
  // The event text on its own, as the copy-data payload carries it.
  report::TrackStore fresh;
  const std::string text(bytes);
  if (fresh.AddInstallerEvent(text)) {
    const auto events = fresh.Snapshot().installerEvents;
    Check(events.size() == 1 && events[0].front() == '{');
  }
  return 0;
}
