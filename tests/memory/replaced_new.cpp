// Allocations in this program go through the replaced operator new, which refuses large ones
// while a test says so.
#include "support/allocation_counter.hpp"
