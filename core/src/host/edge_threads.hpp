#pragma once
// The bodies of the share's side threads as run_host starts them: sound capture, the landing
// page and signalling, each over the real platform.
#include "host/run_host.hpp"

namespace glw {

HostResult audio_capture_thread(AudioCaptureIo io);
HostResult http_thread(HttpIo io);
HostResult signal_thread(SignalIo io);

}  // namespace glw
