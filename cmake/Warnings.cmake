function(zarnovel_set_warnings target)
  target_compile_options(${target} INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough -Werror)
endfunction()

# GCC 12 at -O3 (the Release build type) reports overlapping copies inside
# libstdc++'s string concatenation (`" " + std::string(...)`) that cannot
# happen: GCC bug 105651, fixed in GCC 13. Every other warning stays an error.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()

# GCC 12's flow analysis reports uninitialised reads inside libstdc++ (regex,
# optional, variant) once sanitizer instrumentation is on; they are false
# positives, and the plain build keeps the warning as an error.
if(NOT ZARNOVEL_SANITIZE STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()

if(ZARNOVEL_SANITIZE STREQUAL "address-undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(ZARNOVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZARNOVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ZARNOVEL_SANITIZE value: ${ZARNOVEL_SANITIZE}")
endif()
