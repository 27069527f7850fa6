/*
 * Fills each Functions field through SDL_GL_GetProcAddress in list order, stopping at the first
 * missing entry point and returning its name.
 */
#include "platform/linux/gl_functions.hpp"

#include <SDL2/SDL.h>

namespace glw::gl {

const char* load_functions(Functions& f) {
#define GLW_GL_LOAD(type, name)                                                     \
  f.name = reinterpret_cast<type>(SDL_GL_GetProcAddress("gl" #name));               \
  if (f.name == nullptr) return "gl" #name;
  GLW_GL_FUNCTIONS(GLW_GL_LOAD)
#undef GLW_GL_LOAD
  return nullptr;
}

}  // namespace glw::gl
