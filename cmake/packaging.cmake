# Installation rules and packages for the two programs.
#
# `cmake --install` puts varlokc and varlok in bin/, their manual pages in
# share/man/man1/, the language guide, the README with the documents it links
# and the example programs in share/doc/varlok/, and the editor support under share/ (Vim's system-wide
# vimfiles directory and a folder that VS Code can load as an extension, and
# once the editors build has run, the .vsix, the language server and the
# debug adapter).
# CPack builds the same tree as a Debian package (installed under /usr) and as
# a .tar.gz archive.

include(GNUInstallDirs)

install(TARGETS varlokc varlok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES docs/varlokc.1 docs/varlok.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# GNUInstallDirs derives DOCDIR from the project name: share/doc/varlok.
install(FILES docs/language.md README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The documents that the README links (and those they link in turn), at the
# same places beside it as in the source tree, so that every relative link of
# the installed copies leads where it does in the source.
install(FILES docs/language.md docs/selfhost.md docs/playground.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES selfhost/README.md selfhost/compiler.vl DESTINATION ${CMAKE_INSTALL_DOCDIR}/selfhost)
install(FILES compiler/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/compiler)
install(FILES simulator/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/simulator)
install(FILES host/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/host)
install(FILES web/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/web)
install(FILES editors/lsp/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/editors/lsp)
install(FILES editors/dap/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/editors/dap)
# Object files and listings that a run left behind in the source tree are not
# part of the examples.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN "a.obj" EXCLUDE
        PATTERN "a.obj.*" EXCLUDE)

install(FILES editors/vim/syntax/varlok.vim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/syntax)
install(FILES editors/vim/ftdetect/varlok.vim
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/ftdetect)
install(FILES editors/vim/lua/varlok/dap.lua
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vim/vimfiles/lua/varlok)
# The grammar-only extension; its test in an editor host (codeserver/) stays
# in the tree.
install(DIRECTORY editors/vscode/ DESTINATION ${CMAKE_INSTALL_DATADIR}/varlok/vscode
        PATTERN codeserver EXCLUDE)

# The editor tools, where the editors build (the `editors` preset, which needs
# emscripten and node) has made them: the whole VS Code extension as a .vsix
# beside the grammar's folder, the language server and the debug adapter for
# other clients, and the debugging command line (cmake/install_editors.cmake).
set(VARLOK_EDITORS_BUILD_DIR ${PROJECT_SOURCE_DIR}/build/editors CACHE PATH
    "The editors build whose .vsix, language server and debug adapter the install step takes")
install(CODE "set(VARLOK_EDITORS_BUILD_DIR \"${VARLOK_EDITORS_BUILD_DIR}\")
set(VARLOK_VERSION \"${PROJECT_VERSION}\")
set(VARLOK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(VARLOK_BINARY_DIR \"${PROJECT_BINARY_DIR}\")
set(VARLOK_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(VARLOK_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
install(SCRIPT cmake/install_editors.cmake)

set(CPACK_PACKAGE_NAME varlok)
set(CPACK_PACKAGE_VENDOR "varlok developers")
set(CPACK_PACKAGE_CONTACT "varlok developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "varlokc compiles a program in a small parenthesised language into a text
object file and prints a listing of the compiled code trees; varlok loads such
a file and evaluates its main function. The package holds both programs, their
manual pages, a language guide, example programs and syntax highlighting for
Vim and VS Code.")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
# The archive unpacks into one folder named after the package and version.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "varlok developers")
# The programs need only the C and C++ runtime; dpkg-shlibdeps names the exact
# versions where it is installed.
find_program(VARLOK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VARLOK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

# The editor tools, where the package holds them, run on node.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nodejs)

include(CPack)
