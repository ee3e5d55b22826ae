# Installing ptbatch and making a Debian package of it: `cpack -G DEB` in a Release build.
#
# The program keeps its shipped imagedata.db in its own folder (app/misc_fn_un.cpp), so both
# live in the private folder /usr/lib/ptbatch and /usr/bin/ptbatch is a symbolic link to the
# program: the executable's folder is found through the link, and /usr/bin holds no data file.

set(PT_PACKAGE_MAINTAINER "Pictarra <ptbatch@pictarra.example>"
    CACHE STRING "Maintainer field of the Debian package")

# The database beside the build's program is where that program keeps the records of whoever
# ran it from the build tree, so the package gets one of its own, made fresh from the schema.
set(PT_PACKAGE_DIR ${CMAKE_BINARY_DIR}/packaging)
set(PT_PACKAGE_DATABASE ${PT_PACKAGE_DIR}/imagedata.db)
add_custom_command(
  OUTPUT ${PT_PACKAGE_DATABASE}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PT_PACKAGE_DATABASE}
  COMMAND create_imagedata_db ${PT_SCHEMA_FILE} ${PT_PACKAGE_DATABASE}
  DEPENDS create_imagedata_db ${PT_SCHEMA_FILE}
  COMMENT "Making the package's fresh imagedata.db"
  VERBATIM)

# The SVG is the one drawing of the icon; the PNG for desktops without SVG support is made from it.
find_program(PT_RSVG_CONVERT rsvg-convert REQUIRED)
set(PT_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/ptbatch.svg)
set(PT_ICON_PNG ${PT_PACKAGE_DIR}/ptbatch.png)
add_custom_command(
  OUTPUT ${PT_ICON_PNG}
  COMMAND ${PT_RSVG_CONVERT} --width 128 --height 128 --output ${PT_ICON_PNG} ${PT_ICON_SVG}
  DEPENDS ${PT_ICON_SVG}
  COMMENT "Drawing the 128x128 icon from ptbatch.svg"
  VERBATIM)

# The release date follows SOURCE_DATE_EPOCH when that is set, for a reproducible package.
string(TIMESTAMP PT_RELEASE_DATE "%Y-%m-%d" UTC)
set(PT_METAINFO ${PT_PACKAGE_DIR}/org.pictarra.ptbatch.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/packaging/org.pictarra.ptbatch.metainfo.xml.in ${PT_METAINFO}
               @ONLY)

add_custom_target(ptbatch_package_files ALL DEPENDS ${PT_PACKAGE_DATABASE} ${PT_ICON_PNG})

# Directories the package creates must not depend on the umask of whoever runs cpack.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ptbatch RUNTIME DESTINATION lib/ptbatch COMPONENT ptbatch)
install(FILES ${PT_PACKAGE_DATABASE} DESTINATION lib/ptbatch COMPONENT ptbatch)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/agency-rules.default.json
        DESTINATION lib/ptbatch COMPONENT ptbatch)
install(CODE [[
  set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/ptbatch")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(REMOVE "${link}")
  file(CREATE_LINK ../lib/ptbatch/ptbatch "${link}" SYMBOLIC)
  message(STATUS "Installing: ${link} -> ../lib/ptbatch/ptbatch")
]] COMPONENT ptbatch)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/ptbatch.desktop
        DESTINATION share/applications COMPONENT ptbatch)
install(FILES ${PT_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps COMPONENT ptbatch)
install(FILES ${PT_ICON_PNG} DESTINATION share/icons/hicolor/128x128/apps COMPONENT ptbatch)
install(FILES ${PT_METAINFO} DESTINATION share/metainfo COMPONENT ptbatch)

set(CPACK_GENERATOR DEB)
# Only the program's own files, whatever else in the tree may gain install rules.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ptbatch;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME ptbatch)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Pictarra)
set(CPACK_PACKAGE_CONTACT ${PT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch uploader of JPEG photographs to Pictarra")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "A desktop program for photographers who sell their pictures through the Pictarra\n"
  "stock-photo service: gather a batch of JPEG files, give each picture a description,\n"
  "keywords, a price and model-release information (starting from the IPTC caption and\n"
  "keywords in the file), and upload the batch to a Pictarra account, with progress, a log,\n"
  "and pause-and-retry when the server has a temporary problem.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; certificates are what an https upload needs, and the
# Wayland plugin lets the window run natively on a Wayland desktop instead of through XWayland;
# the spell check has nothing to check against without a dictionary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, qt6-wayland, hunspell-en-us")

include(CPack)
