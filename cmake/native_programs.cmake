# The command-line varlokc and varlok that the JavaScript tests (the page's,
# the language server's, the debug adapter's) compare with, for the
# WebAssembly build: VARLOK_TEST_NATIVE_DIR is the folder that holds them.
#
# VARLOK_NATIVE_BIN_DIR names a folder that has them: by default the release
# build of the quick start in the editors build, and none in the page's. With
# none, they are built here with the host's compiler, in a release build of
# their own under native/.
include_guard(GLOBAL)

if(VARLOK_BUILD_EDITORS)
  set(varlok_native_default "${PROJECT_SOURCE_DIR}/build/release")
else()
  set(varlok_native_default "")
endif()
set(VARLOK_NATIVE_BIN_DIR "${varlok_native_default}" CACHE PATH
    "Where the command-line varlokc and varlok are, for the JavaScript tests (empty: built here)")

if(VARLOK_NATIVE_BIN_DIR)
  set(VARLOK_TEST_NATIVE_DIR "${VARLOK_NATIVE_BIN_DIR}")
else()
  include(ExternalProject)
  set(VARLOK_TEST_NATIVE_DIR "${CMAKE_BINARY_DIR}/native")
  ExternalProject_Add(varlok_native
    SOURCE_DIR "${PROJECT_SOURCE_DIR}"
    BINARY_DIR "${VARLOK_TEST_NATIVE_DIR}"
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DVARLOK_BUILD_TESTS=OFF
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target varlokc varlok
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS "${VARLOK_TEST_NATIVE_DIR}/varlokc" "${VARLOK_TEST_NATIVE_DIR}/varlok")
endif()
