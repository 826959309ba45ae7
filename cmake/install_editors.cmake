# Run by `cmake --install` (see packaging.cmake): puts the editor tools of the
# editors build in place when that build has made them, and says so either
# way. All of them or none:
#
#   share/varlok/vscode/varlok-VERSION.vsix   the VS Code extension
#   share/varlok/lsp/                         the language server (one script, its core beside it)
#   share/varlok/dap/                         the debug adapter, the same, and varlok-debug's scripts
#   bin/varlok-debug                          the debugging command line
#
# VARLOK_EDITORS_BUILD_DIR, VARLOK_VERSION, VARLOK_SOURCE_DIR, VARLOK_BINARY_DIR
# (the installing build) and the install folders are set by the install code
# before this script.

set(lsp_out "${VARLOK_EDITORS_BUILD_DIR}/editors/lsp")
set(vsix "${lsp_out}/vsix/varlok-${VARLOK_VERSION}.vsix")
set(server_files
  "${lsp_out}/server/varlok-language-server.js"
  "${lsp_out}/server/varlok-core.js"
  "${lsp_out}/server/varlok-core.wasm")
# The adapter as the .vsix packs it: one script with the core beside it.
set(adapter_files
  "${lsp_out}/vsix/extension/debugger/varlok-debug-adapter.js"
  "${lsp_out}/vsix/extension/debugger/varlok-debug-core.js"
  "${lsp_out}/vsix/extension/debugger/varlok-debug-core.wasm")
# varlok-debug's core.js with the host layer's scripts in it (build-vsix.mjs).
set(command_core "${lsp_out}/vsix/command/core.js")

set(missing "")
foreach(f IN ITEMS "${vsix}" ${server_files} ${adapter_files} "${command_core}")
  if(NOT EXISTS "${f}")
    list(APPEND missing "${f}")
  endif()
endforeach()
if(missing)
  list(GET missing 0 first)
  message(STATUS "Editor tools left out: the editors build (cmake --workflow --preset editors) "
                 "has not made ${first}")
  return()
endif()

set(share "${CMAKE_INSTALL_PREFIX}/${VARLOK_INSTALL_DATADIR}/varlok")
file(INSTALL "${vsix}" DESTINATION "${share}/vscode")
file(INSTALL ${server_files} DESTINATION "${share}/lsp")
# varlok-debug runs on the adapter's core (core.js finds it beside itself).
file(INSTALL ${adapter_files}
     "${VARLOK_SOURCE_DIR}/editors/dap/js/cli.js"
     "${command_core}"
     DESTINATION "${share}/dap")

# The command, written with the way from bin/ to the scripts, so that any
# prefix (and a package's staging folder) works.
file(RELATIVE_PATH to_dap "/${VARLOK_INSTALL_BINDIR}" "/${VARLOK_INSTALL_DATADIR}/varlok/dap")
set(command_dir "${VARLOK_BINARY_DIR}/varlok-debug-command")
file(WRITE "${command_dir}/varlok-debug"
"#!/usr/bin/env node
// The debugging command line, installed: the scripts in ${VARLOK_INSTALL_DATADIR}/varlok/dap.
'use strict';
const path = require('node:path');
require(path.join(path.dirname(require('node:fs').realpathSync(__filename)), '${to_dap}', 'cli.js'));
")
file(INSTALL "${command_dir}/varlok-debug" DESTINATION "${CMAKE_INSTALL_PREFIX}/${VARLOK_INSTALL_BINDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
