# The Debian package, made by `cpack -G DEB` (scripts/package.sh), and the
# files that only the Linux install carries.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/varnel RENAME copyright)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/varnel)
# Debian wants the changelog compressed, the same bytes from every build.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/changelog.gz
  COMMAND sh -c "gzip -9nc '${PROJECT_SOURCE_DIR}/res/changelog' > '${CMAKE_BINARY_DIR}/changelog.gz'"
  DEPENDS ${PROJECT_SOURCE_DIR}/res/changelog VERBATIM)
add_custom_target(changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION share/doc/varnel)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnel)
set(CPACK_PACKAGE_VENDOR "the Varnel developers")
set(CPACK_PACKAGE_CONTACT "Varnel developers <maintainers@varnel.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packs a tree of Lua 5.0 scripts for shipping")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Varnel mirrors every .lua file of a workspace's source folder into its data"
  "folder, then compiles each script there that is not yet a Lua 5.0 chunk, in"
  "place. It comes as a window (varnel), a command-line program for build"
  "scripts (varnel-pack) and its own Lua 5.0 compiler (luac50), which writes"
  "chunks in the classic 32-bit layout that 32-bit programs load.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Varnel developers <maintainers@varnel.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# dpkg-shlibdeps (package dpkg-dev) names the libraries the programs link,
# Qt's among them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
