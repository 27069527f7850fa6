// One area's header, named on the command line, included from another area: it compiles when
// that area is below this one and is "file not found" otherwise.
#include GLW_PROBE_HEADER
