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
set(CPACK_PACKAGE_INSTALL_DIRECTORY Pipetto)
set(CPACK_NSIS_DISPLAY_NAME Pipetto)
set(CPACK_NSIS_PACKAGE_NAME Pipetto)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON ${PIPETTO_ICON})
set(CPACK_NSIS_MUI_UNIICON ${PIPETTO_ICON})
set(CPACK_NSIS_INSTALLED_ICON_NAME Pipetto.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The Start-menu entry: Pipetto.exe under the name Pipetto.
set(CPACK_PACKAGE_EXECUTABLES Pipetto Pipetto)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
