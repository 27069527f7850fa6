/*
 * Gives the tally's loss in per mille, from the clamped lost count.
 */
#include "host/loss_tally.hpp"

#include "host/host_state.hpp"

namespace glw {

std::uint32_t LossTally::per_mille() const { return loss_per_mille(shown_lost(), datagrams); }

}  // namespace glw
