// Refused outside the platform layer: sockets come through a seam.
#include <sys/socket.h>
