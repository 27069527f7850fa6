// Refused: the wire format never reaches the platform layer.
#include "platform/clock.hpp"
