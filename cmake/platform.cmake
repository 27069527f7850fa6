# GLW_WINDOWS / GLW_LINUX select the backend under core/src/platform/.
if(WIN32)
  set(GLW_WINDOWS ON)
  set(GLW_PLATFORM_DIR win)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  # One self-contained executable: only system DLLs at run time.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # The NVIDIA driver libraries' calling convention (the same as the default on x86-64).
  add_compile_definitions(GLW_NVENCAPI=__stdcall)
else()
  set(GLW_LINUX ON)
  set(GLW_PLATFORM_DIR linux)
  add_compile_definitions(GLW_NVENCAPI=)
  # gold links GCC's sanitized debug programs in half the time of the default linker (clang's
  # sanitizer runtime makes it warn on every link, so clang keeps the default).
  find_program(GLW_GOLD ld.gold)
  if(GLW_GOLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_link_options(-fuse-ld=gold)
  endif()
endif()

if(GLW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(GLW_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(GLW_BUILD_FUZZ)
  # Instrument everything the fuzz targets call, not only their own files.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  # libstdc++ 12 offers std::expected only when __cpp_concepts says 202002; clang 16 implements
  # what it needs (copies and destructors that are trivial only under a constraint) but still
  # reports 201907.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L> -Wno-macro-redefined)
  add_link_options(-fsanitize=address,undefined)
endif()
