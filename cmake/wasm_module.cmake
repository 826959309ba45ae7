# The WebAssembly builds' shared setup: a core compiled by emscripten into a
# module (NAME.js and NAME.wasm) that JavaScript creates with a factory
# function, and the pinned npm packages of the folder that uses it.
#
#   varlok_wasm_module(<target> NAME <file name> DIRECTORY <folder>
#     EXPORT_NAME <factory> ENVIRONMENT <web,worker | node>
#     [FUNCTIONS <exported C functions...>] [RUNTIME_METHODS <...>] MODULE_API <...>
#     [LINK_OPTIMIZATION <-O level of the link>] [MALLOC <allocator>])
#
# The target's sources include from the tree's root and build with the
# project's warnings; the module's main is host/module_main.cpp. Every module
# exports, beside its own FUNCTIONS, what host/js/module.js uses: main, malloc
# and free, the result buffers (host/module_results.h) and the memory as
# HEAPU8. A module for node leaves the process's exit and its unhandled rejections to
# the scripts that host it. The link optimises at the build type's level
# unless LINK_OPTIMIZATION says otherwise (the code is compiled at the build
# type's level either way). MALLOC names emscripten's allocator (emmalloc:
# some 8 KB smaller than the default dlmalloc, a little slower).
#
#   varlok_npm_ci(<package>): `npm ci` in the current source folder at
#   configure time, unless node_modules/<package> is there already.
include_guard(GLOBAL)

function(varlok_wasm_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "NAME;DIRECTORY;EXPORT_NAME;ENVIRONMENT;LINK_OPTIMIZATION;MALLOC"
                        "FUNCTIONS;RUNTIME_METHODS;MODULE_API")
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/host/module_main.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  varlok_warnings(${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${arg_NAME}
    SUFFIX .js
    RUNTIME_OUTPUT_DIRECTORY ${arg_DIRECTORY})
  # emscripten's linker runs node scripts that need Debian's node modules;
  # the link is run with NODE_PATH naming them, whatever the caller's
  # environment holds.
  if(DEFINED ENV{NODE_PATH})
    set(node_path "$ENV{NODE_PATH}")
  else()
    set(node_path /usr/share/nodejs)
  endif()
  set_target_properties(${target} PROPERTIES
    RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env NODE_PATH=${node_path}")
  set(node_options)
  if(arg_ENVIRONMENT STREQUAL "node")
    set(node_options -sNODEJS_CATCH_EXIT=0 -sNODEJS_CATCH_REJECTION=0)
  endif()
  set(malloc_option)
  if(arg_MALLOC)
    set(malloc_option -sMALLOC=${arg_MALLOC})
  endif()
  list(PREPEND arg_FUNCTIONS _main _malloc _free _host_result _host_result_length)
  list(JOIN arg_FUNCTIONS "," functions)
  list(PREPEND arg_RUNTIME_METHODS HEAPU8)
  list(JOIN arg_RUNTIME_METHODS "," runtime_methods)
  list(JOIN arg_MODULE_API "," module_api)
  target_link_options(${target} PRIVATE
    -sMODULARIZE=1
    -sEXPORT_NAME=${arg_EXPORT_NAME}
    -sENVIRONMENT=${arg_ENVIRONMENT}
    ${node_options}
    -sALLOW_MEMORY_GROWTH=1
    -sINITIAL_MEMORY=67108864
    -sTOTAL_STACK=8388608
    -sEXPORTED_FUNCTIONS=${functions}
    -sEXPORTED_RUNTIME_METHODS=${runtime_methods}
    -sINCOMING_MODULE_JS_API=${module_api}
    -sFILESYSTEM=1
    ${malloc_option}
    ${arg_LINK_OPTIMIZATION})
endfunction()

function(varlok_npm_ci package)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/node_modules/${package})
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  message(STATUS "Installing the npm packages of ${folder} (npm ci)")
  execute_process(COMMAND npm ci --no-audit --no-fund WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
                  RESULT_VARIABLE npm_status)
  if(NOT npm_status EQUAL 0)
    message(FATAL_ERROR "npm ci in ${folder} failed")
  endif()
endfunction()
