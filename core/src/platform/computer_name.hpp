#pragma once
// The computer's name as others should see it when we join: COMPUTERNAME, else (Linux) the
// host name. Nothing when neither is set or the text is not valid UTF-8.
#include <optional>
#include <string>

namespace glw {

std::optional<std::string> computer_name();

}  // namespace glw
