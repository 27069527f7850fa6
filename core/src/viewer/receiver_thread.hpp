#pragma once
// The "receiver" thread's loop: owns the link for the watch, ticks the receiver core, hands it
// every datagram and waits until its next deadline; the goodbye runs on every way out.
#include "platform/threads.hpp"
#include "viewer/receiver_core.hpp"
#include "viewer/viewer_run.hpp"

namespace glw {

ViewerResult run_receiver(LinkPort& link, ReceiverPorts ports, ReceiverSettings settings);

}  // namespace glw
