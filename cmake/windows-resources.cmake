# The resources a Windows user expects in an executable: the version Explorer shows, the
# manifest the loader reads (common controls version 6) and the program's icon group.
# The version comes from project(), the icon from icons/icon.ico.
function(kestrow_windows_resources target)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
  set(KESTROW_VERSION_QUAD ${PROJECT_VERSION}.0)
  string(REPLACE "." "," KESTROW_VERSION_COMMAS ${KESTROW_VERSION_QUAD})
  set(KESTROW_ICON ${PROJECT_SOURCE_DIR}/icons/icon.ico)
  set(KESTROW_RESOURCE_IDS ${PROJECT_SOURCE_DIR}/app/src/desktop/win32/resource.h)
  set(KESTROW_MANIFEST ${dir}/${target}.exe.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrow.exe.manifest.in ${KESTROW_MANIFEST}
                 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/kestrow.rc.in ${dir}/${target}.rc @ONLY)
  # windres reports no dependencies: a new icon or manifest must still rebuild the resources.
  set_source_files_properties(${dir}/${target}.rc PROPERTIES OBJECT_DEPENDS
                                                             "${KESTROW_ICON};${KESTROW_MANIFEST};${KESTROW_RESOURCE_IDS}")
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()
