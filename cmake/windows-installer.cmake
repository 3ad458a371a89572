# The Windows installer: kestrow-<version>-x64.msi, a per-user package built by wixl from
# packaging/windows/kestrow.wxs (target kestrow_msi, part of the default build).
find_program(KESTROW_WIXL wixl REQUIRED)

# The upgrade code never changes (the installer test knows it too); the product code is derived from it and the version, so that
# a package is the same product on every build of that version.
set(KESTROW_UPGRADE_CODE B5180F0F-51FC-4E7D-86DA-91C70AC9F97C)

# The package's own uninstall steps (ending a running Kestrow, removing its start-at-sign-in
# entry), run by Windows Installer from inside the package. Self-contained like the program: no
# compiler runtime DLLs.
add_library(kestrow_installer_actions MODULE
            ${PROJECT_SOURCE_DIR}/packaging/windows/installer_actions.cpp)
set_target_properties(kestrow_installer_actions PROPERTIES PREFIX "")
target_include_directories(kestrow_installer_actions PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(kestrow_installer_actions PRIVATE advapi32 msi)
target_link_options(kestrow_installer_actions PRIVATE -static -static-libgcc -static-libstdc++ -s)
kestrow_warnings(kestrow_installer_actions)

# kestrow_msi(<target> VERSION <version> PROGRAM <kestrow.exe> OUTPUT <msi> [DEPENDS <...>])
# wixl takes file names relative to where it runs, so the files are gathered in a directory of
# the package's own first.
function(kestrow_msi target)
  cmake_parse_arguments(MSI "" "VERSION;PROGRAM;OUTPUT" "DEPENDS" ${ARGN})
  set(stage ${CMAKE_CURRENT_BINARY_DIR}/${target}-files)
  set(wxs ${PROJECT_SOURCE_DIR}/packaging/windows/kestrow.wxs)
  set(icon ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  file(MAKE_DIRECTORY ${stage})
  string(UUID product_code NAMESPACE ${KESTROW_UPGRADE_CODE} NAME ${MSI_VERSION} TYPE SHA1 UPPER)
  add_custom_command(
    OUTPUT ${MSI_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${MSI_PROGRAM} ${stage}/kestrow.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${icon} ${stage}/icon.ico
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kestrow_installer_actions>
            ${stage}/installer_actions.dll
    COMMAND ${KESTROW_WIXL} -a x64 -D Version=${MSI_VERSION} -D ProductCode=${product_code}
            -D UpgradeCode=${KESTROW_UPGRADE_CODE}
            -D Program=kestrow.exe -D Icon=icon.ico -D InstallerActions=installer_actions.dll
            -o ${MSI_OUTPUT} ${wxs}
    WORKING_DIRECTORY ${stage}
    DEPENDS ${MSI_PROGRAM} ${wxs} ${icon} kestrow_installer_actions ${MSI_DEPENDS}
    COMMENT "Building ${MSI_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${MSI_OUTPUT})
endfunction()

kestrow_msi(kestrow_msi VERSION ${PROJECT_VERSION} PROGRAM $<TARGET_FILE:kestrow>
            OUTPUT ${CMAKE_BINARY_DIR}/kestrow-${PROJECT_VERSION}-x64.msi DEPENDS kestrow)
