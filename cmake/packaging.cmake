# Debian package (cpack -G DEB -> kestrow_<version>_amd64.deb) and the files that make the
# program a native desktop application: desktop entry, hicolor icons, AppStream metadata,
# manual page, systemd user unit for the headless start, copyright and changelog.
# The program and its desktop library install next to their targets (app/).
if(WIN32 OR NOT KESTROW_DESKTOP)
  return()
endif()

set(KESTROW_APP_ID app.kestrow.Kestrow)
set(KESTROW_DOC_DIR share/doc/kestrow)

install(FILES ${PROJECT_SOURCE_DIR}/icons/${KESTROW_APP_ID}.desktop DESTINATION share/applications)
# Every hicolor size a desktop draws an application's icon at, at 1x and at 2x (NxN@2 holds the
# 2N-pixel image), each rendered from the SVG by scripts/make-icons.sh.
set(KESTROW_ICON_SIZES 16 22 24 32 36 48 64 72 96 128 192 256 512)
foreach(size IN LISTS KESTROW_ICON_SIZES)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${KESTROW_APP_ID}.png)
  math(EXPR double "${size} * 2")
  if(EXISTS ${PROJECT_SOURCE_DIR}/icons/${double}x${double}.png)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${double}x${double}.png
            DESTINATION share/icons/hicolor/${size}x${size}@2/apps RENAME ${KESTROW_APP_ID}.png)
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/kestrow.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${KESTROW_APP_ID}.svg)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/${KESTROW_APP_ID}.metainfo.xml DESTINATION share/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/kestrow.service DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${KESTROW_DOC_DIR})

# Compressed without a name or a time stamp, so the package is the same on every build.
function(kestrow_gzip source output var)
  set(plain ${CMAKE_BINARY_DIR}/packaging/${output})
  add_custom_command(
    OUTPUT ${plain}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
    COMMAND gzip -9nf ${plain}
    DEPENDS ${source}
    VERBATIM)
  set(${var} ${plain}.gz PARENT_SCOPE)
endfunction()
kestrow_gzip(${PROJECT_SOURCE_DIR}/man/kestrow.1 kestrow.1 KESTROW_MAN_GZ)
kestrow_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog changelog KESTROW_CHANGELOG_GZ)
add_custom_target(kestrow_package_docs ALL DEPENDS ${KESTROW_MAN_GZ} ${KESTROW_CHANGELOG_GZ})
install(FILES ${KESTROW_MAN_GZ} DESTINATION share/man/man1)
install(FILES ${KESTROW_CHANGELOG_GZ} DESTINATION ${KESTROW_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrow)
set(CPACK_PACKAGE_VENDOR "Kestrow developers")
set(CPACK_PACKAGE_CONTACT "Kestrow maintainers <maintainers@kestrow.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "connector between this computer and a cloud console")
set(CPACK_PACKAGE_DESCRIPTION
    "Kestrow pairs this computer with a cloud console through a six-digit
pairing code, shows the state of that link in a tray-resident window,
lets the user unbind the computer and end the current control session on
this computer only, and keeps the link credential sealed to the user.
Local programs get the same state and actions over an HTTP interface on
127.0.0.1 only.

Without a desktop it runs headless, for instance as the systemd user
service kestrow.service.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kestrow.app/")
# Depends from the libraries the program and the desktop library actually link, and Qt's
# Wayland platform plugin, which nothing links: without it a Wayland session falls back to
# XWayland, where the window cannot be matched and activated the same way.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-wayland")
# CPack adds ldconfig calls to postinst/postrm for any shared object under /usr/lib, the
# private desktop library included; lintian notes them (maintscript-calls-ldconfig), harmless.
include(CPack)

# Builds the package, checks it, installs it on this machine, runs the installed program and
# removes the package again.
if(KESTROW_TESTS)
  add_test(NAME package_install
           COMMAND ${PROJECT_SOURCE_DIR}/scripts/test-package.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_install PROPERTIES LABELS package RUN_SERIAL TRUE TIMEOUT 900)
endif()
