/*
 * The list below is expanded twice, once into the fields of Functions and once into the body of
 * load_functions, so each listed entry point gets both a pointer field and a load step from this
 * one place. Callers fill a Functions with load_functions while a context is current, check the
 * returned name, and then call through the fields, as in gl.Clear(...); the surface holds the
 * table and the painter keeps a reference to it.
 */
#pragma once
// The OpenGL 3.3 core entry points the GUI painter and surface use, loaded through SDL from
// the current context.
#include <GL/glcorearb.h>

namespace glw::gl {

// Each entry pairs a pointer type from glcorearb.h with the name minus its gl prefix, and the
// loader adds the prefix back, so X(PFNGLCLEARPROC, Clear) is looked up as glClear and stored in
// the field Clear. Adding a call means adding one line here; a driver that lacks it then makes
// loading fail and return that name.
#define GLW_GL_FUNCTIONS(X)                                                   \
  X(PFNGLGETERRORPROC, GetError)                                              \
  X(PFNGLGETSTRINGPROC, GetString)                                            \
  X(PFNGLGETINTEGERVPROC, GetIntegerv)                                        \
  X(PFNGLVIEWPORTPROC, Viewport)                                              \
  X(PFNGLSCISSORPROC, Scissor)                                                \
  X(PFNGLENABLEPROC, Enable)                                                  \
  X(PFNGLDISABLEPROC, Disable)                                                \
  X(PFNGLCLEARCOLORPROC, ClearColor)                                          \
  X(PFNGLCLEARPROC, Clear)                                                    \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation)                                    \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate)                            \
  X(PFNGLPIXELSTOREIPROC, PixelStorei)                                        \
  X(PFNGLREADBUFFERPROC, ReadBuffer)                                          \
  X(PFNGLREADPIXELSPROC, ReadPixels)                                          \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer)                                \
  X(PFNGLGENTEXTURESPROC, GenTextures)                                        \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures)                                  \
  X(PFNGLBINDTEXTUREPROC, BindTexture)                                        \
  X(PFNGLACTIVETEXTUREPROC, ActiveTexture)                                    \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D)                                          \
  X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D)                                    \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri)                                    \
  X(PFNGLGENBUFFERSPROC, GenBuffers)                                          \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers)                                    \
  X(PFNGLBINDBUFFERPROC, BindBuffer)                                          \
  X(PFNGLBUFFERDATAPROC, BufferData)                                          \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData)                                    \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays)                                \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays)                          \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray)                                \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray)                \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer)                        \
  X(PFNGLCREATESHADERPROC, CreateShader)                                      \
  X(PFNGLSHADERSOURCEPROC, ShaderSource)                                      \
  X(PFNGLCOMPILESHADERPROC, CompileShader)                                    \
  X(PFNGLGETSHADERIVPROC, GetShaderiv)                                        \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog)                              \
  X(PFNGLDELETESHADERPROC, DeleteShader)                                      \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram)                                    \
  X(PFNGLATTACHSHADERPROC, AttachShader)                                      \
  X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation)                          \
  X(PFNGLLINKPROGRAMPROC, LinkProgram)                                        \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv)                                      \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog)                            \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram)                                    \
  X(PFNGLUSEPROGRAMPROC, UseProgram)                                          \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation)                          \
  X(PFNGLUNIFORM1IPROC, Uniform1i)                                            \
  X(PFNGLUNIFORM2FPROC, Uniform2f)                                            \
  X(PFNGLDRAWELEMENTSBASEVERTEXPROC, DrawElementsBaseVertex)

// A plain table of pointers with no behaviour of its own, and its fields follow the list's order;
// in a default table every field is nullptr, so no field may be called before load_functions has
// succeeded.
struct Functions {
// When loading stops, the missing field has just been set to nullptr and every later field keeps
// its old value, which is nullptr in a fresh table, so a table whose load returned a name must not
// be used.
#define GLW_GL_FIELD(type, name) type name = nullptr;
  GLW_GL_FUNCTIONS(GLW_GL_FIELD)
#undef GLW_GL_FIELD
};

// Loads every entry point from the current context; the name of the first one missing, or
// nullptr when all are there.
const char* load_functions(Functions& functions);

}  // namespace glw::gl
