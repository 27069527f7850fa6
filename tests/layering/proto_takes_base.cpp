// Allowed: the wire format and the pure helpers below it.
#include "base/whole_number.hpp"
#include "proto/prefix.hpp"
