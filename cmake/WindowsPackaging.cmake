# The Windows program as a folder that runs where it is unpacked: Pipetto.exe,
# the Qt libraries and plugins it loads, the MinGW runtime and Qt's German
# texts; packed as a .zip and as an NSIS installer.

set(qt_bin ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
install(FILES
    $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
    ${qt_bin}/libstdc++-6.dll ${qt_bin}/libgcc_s_seh-1.dll ${qt_bin}/libwinpthread-1.dll
    DESTINATION .)
# Qt looks for plugins in folders next to the program.
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles)
# Qt's German texts come from the build machine's Qt, the same 6.4 release.
find_file(PIPETTO_QTBASE_DE qtbase_de.qm
    PATHS ${QT_HOST_PATH}/share/qt6/translations /usr/share/qt6/translations
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
install(FILES ${PIPETTO_QTBASE_DE} DESTINATION translations)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_SYSTEM_NAME win64)
# The installer gets a name of its own (pipetto-<version>-win64-setup.exe).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/WindowsPackageNames.cmake)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Pipetto)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Pipetto)
set(CPACK_NSIS_DISPLAY_NAME Pipetto)
set(CPACK_NSIS_PACKAGE_NAME Pipetto)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
# The texts below go through CPack's configuration file as they stand: NSIS
# strings in single quotes, "\\" for a backslash, "\${" for NSIS's "${".
# A 64-bit installer, so that its registry entries are where 64-bit Windows
# looks; a version resource for the file's properties and SmartScreen; Qt 6
# needs Windows 10, so older systems are refused first thing.
string(CONFIGURE [=[
  Target amd64-unicode
  !include WinVer.nsh
  !include FileFunc.nsh
  VIProductVersion @PROJECT_VERSION@.0
  VIFileVersion @PROJECT_VERSION@.0
  VIAddVersionKey /LANG=1031 ProductName 'Pipetto'
  VIAddVersionKey /LANG=1031 CompanyName 'Pipetto-Projekt'
  VIAddVersionKey /LANG=1031 LegalCopyright 'Pipetto-Projekt'
  VIAddVersionKey /LANG=1031 FileDescription 'Pipetto Setup'
  VIAddVersionKey /LANG=1031 FileVersion '@PROJECT_VERSION@.0'
  VIAddVersionKey /LANG=1031 ProductVersion '@PROJECT_VERSION@.0'
  !macro PipettoRequireWindows10
    \${IfNot} \${AtLeastWin10}
      MessageBox MB_OK|MB_ICONSTOP 'Pipetto braucht Windows 10 oder 11.' /SD IDOK
      Abort
    \${EndIf}
  !macroend
]=] CPACK_NSIS_DEFINES @ONLY)
# The folder and the size that "Apps & Features" shows.
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS [=[
  WriteRegStr SHCTX 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Pipetto' InstallLocation '$INSTDIR'
  \${GetSize} '$INSTDIR' '/S=0K' $0 $1 $2
  WriteRegDWORD SHCTX 'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Pipetto' EstimatedSize $0
]=])
# Nothing of the vendor's key is left once the program's own is gone.
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS [=[
  DeleteRegKey SHCTX 'Software\\Pipetto-Projekt\\Pipetto'
  DeleteRegKey /ifempty SHCTX 'Software\\Pipetto-Projekt'
]=])
# CPack's installer script, with the Windows check at the start of .onInit.
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in nsis_template)
string(REPLACE "Function .onInit\n" "Function .onInit\n  !insertmacro PipettoRequireWindows10\n" nsis_patched
    "${nsis_template}")
if(nsis_patched STREQUAL nsis_template)
    message(FATAL_ERROR "CPack's NSIS template has no .onInit for the Windows check")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/nsis/NSIS.template.in "${nsis_patched}")
list(APPEND CMAKE_MODULE_PATH ${CMAKE_BINARY_DIR}/nsis)
set(CPACK_NSIS_MUI_ICON ${PIPETTO_ICON})
set(CPACK_NSIS_MUI_UNIICON ${PIPETTO_ICON})
set(CPACK_NSIS_INSTALLED_ICON_NAME Pipetto.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Start-menu entry: Pipetto.exe under the name Pipetto.
set(CPACK_PACKAGE_EXECUTABLES Pipetto Pipetto)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
