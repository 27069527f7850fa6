// Build-time HLSL compiler: runs under Wine with its d3dcompiler_47 and writes the shader
// bytecode the program embeds. Usage: hlsl_compile <source.hlsl> <entry> <profile> <out.cso>
#include <d3dcompiler.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// Exits with 2 on wrong usage, 1 on a read, compile or write failure, and 0 once the bytecode is
// written.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: hlsl_compile <source.hlsl> <entry> <profile> <out.cso>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "hlsl_compile: cannot read %s\n", argv[1]);
    return 1;
  }
  // The whole file is read in binary, so the compiler gets its bytes unchanged.
  const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ID3DBlob* code = nullptr;
  ID3DBlob* errors = nullptr;
  const HRESULT hr = D3DCompile(source.data(), source.size(), argv[1], nullptr, nullptr, argv[2], argv[3],
                                D3DCOMPILE_OPTIMIZATION_LEVEL3 | D3DCOMPILE_ENABLE_STRICTNESS, 0, &code, &errors);
  // The message blob can exist even when compiling succeeds, so warnings are printed before the
  // result is checked.
  if (errors != nullptr) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(errors->GetBufferSize()),
                 static_cast<const char*>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (FAILED(hr) || code == nullptr) {
    std::fprintf(stderr, "hlsl_compile: %s %s failed (0x%08lX)\n", argv[2], argv[3], static_cast<unsigned long>(hr));
    return 1;
  }
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(code->GetBufferPointer()), static_cast<std::streamsize>(code->GetBufferSize()));
  code->Release();
  // Whether the write succeeded is judged from the stream's state after writing.
  return out ? 0 : 1;
}
