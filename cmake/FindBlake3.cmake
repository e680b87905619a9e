# Builds the upstream BLAKE3 C implementation that Debian ships inside the
# librust-blake3-dev package, as the static library Blake3::blake3.
set(_blake3_hint_dirs)
file(GLOB _blake3_hint_dirs LIST_DIRECTORIES true /usr/share/cargo/registry/blake3-*/c)
find_path(BLAKE3_SOURCE_DIR NAMES blake3.c blake3.h blake3_dispatch.c
          HINTS ${_blake3_hint_dirs} NO_DEFAULT_PATH)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Blake3
  REQUIRED_VARS BLAKE3_SOURCE_DIR
  REASON_FAILURE_MESSAGE
    "the BLAKE3 C sources were not found under /usr/share/cargo/registry/blake3-*/c (run scripts/install-deps to install librust-blake3-dev)")

if(Blake3_FOUND AND NOT TARGET Blake3::blake3)
  add_library(blake3 STATIC
    ${BLAKE3_SOURCE_DIR}/blake3.c
    ${BLAKE3_SOURCE_DIR}/blake3_dispatch.c
    ${BLAKE3_SOURCE_DIR}/blake3_portable.c
    ${BLAKE3_SOURCE_DIR}/blake3_sse2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_sse41_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx2_x86-64_unix.S
    ${BLAKE3_SOURCE_DIR}/blake3_avx512_x86-64_unix.S)
  set_target_properties(blake3 PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_compile_options(blake3 PRIVATE -w)
  target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_SOURCE_DIR})
  add_library(Blake3::blake3 ALIAS blake3)
endif()
