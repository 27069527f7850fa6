// Refused: backend internals stay inside the platform layer.
#include "platform/detail/udp_backend.hpp"
