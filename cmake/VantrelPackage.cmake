# The installed program's companions (desktop entry, icon, metainfo, manual pages, papers) and
# the Debian package CPack makes of them: `cpack -G DEB` in the build folder, or
# scripts/package.sh. Included from the root CMakeLists.txt after the programs are defined.
#
# The version is the CMake project version, and nothing else: it reaches `--version` through
# vantrel/version.h, the package's control file and the metainfo's release.

set(VANTREL_RELEASE_DATE 2026-12-17)  # the day PROJECT_VERSION was released; see CHANGELOG.md
set(VANTREL_APP_ID io.github.vantrel.Vantrel)
set(VANTREL_HOMEPAGE https://github.com/vantrel/vantrel)
set(VANTREL_CONTACT "Vantrel developers <vantrel@users.noreply.github.com>")
set(VANTREL_SCREENSHOT_URL ${VANTREL_HOMEPAGE}/raw/main/packaging/screenshot.png)

file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/generated/vantrel/version.h CONTENT [[
#pragma once
// Made by cmake/VantrelPackage.cmake from the CMake project version.
namespace vantrel {
inline constexpr const char kVersion[] = "@PROJECT_VERSION@";
}
]] @ONLY)
add_library(vantrel_version INTERFACE)
target_include_directories(vantrel_version INTERFACE ${PROJECT_BINARY_DIR}/generated)
foreach(_program vantrel vantrel_packaged vantrel-inspect)
  if(TARGET ${_program})
    target_link_libraries(${_program} PRIVATE vantrel_version)
  endif()
endforeach()

# Without the app there is nothing to package.
if(NOT TARGET vantrel)
  return()
endif()

add_subdirectory(${PROJECT_SOURCE_DIR}/packaging ${PROJECT_BINARY_DIR}/packaging)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vantrel developers")
set(CPACK_PACKAGE_CONTACT ${VANTREL_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "floating companion panel for DJs who play with Serato DJ")
# Debian shows the extended description as is: lines under 80 characters, paragraphs apart.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Vantrel shows one small floating panel beside Serato DJ. The panel hosts a"
  "local web page with the DJ's Serato library, the tracks on both decks and"
  "which one is playing, and suggests what to play next by musical similarity."
  "A song clicked in the panel is loaded onto a free deck."
  ""
  "Vantrel reads Serato's database V2 file, its master.sqlite database and its"
  "history session files, and reads the decks' clocks from a capture of"
  "Serato's window with Tesseract. It never writes into Serato's folders."
  ""
  "vantrel-inspect prints what each of Vantrel's readers sees, as JSON, for"
  "support and scripts.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${VANTREL_HOMEPAGE})
# The shared libraries come from dpkg-shlibdeps; Tesseract's English data is read at run time, and
# the page is set in DejaVu Sans.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tesseract-ocr-eng, fonts-dejavu-core")
# Only the program's own component: the deck simulator and the fixture writer (component
# "tools") are development tools.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};vantrel;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# A RelWithDebInfo build packaged as is would ship its debug information.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/node_modules/")
include(CPack)
