// Allowed: a program part uses a seam header.
#include "platform/clock.hpp"
