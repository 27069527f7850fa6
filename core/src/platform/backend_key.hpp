#pragma once
// Seam classes that wrap a system handle (a socket, a file, a mutex) take a BackendKey in their
// handle constructor. Only the backends can make one, so no other code can wrap an arbitrary
// integer as a handle.
namespace glw {

class BackendKey {
  BackendKey() = default;
  friend struct BackendKeyIssuer;
};

}  // namespace glw
