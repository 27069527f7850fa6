#include "platform/computer_name.hpp"

#include "platform/system.hpp"

namespace glw {

// env_var gives nothing for text that is not valid Unicode.
std::optional<std::string> computer_name() { return env_var("COMPUTERNAME"); }

}  // namespace glw
