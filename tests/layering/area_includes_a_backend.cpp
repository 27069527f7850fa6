// Refused: a backend is never included by a program part.
#include "platform/linux/randr.hpp"
