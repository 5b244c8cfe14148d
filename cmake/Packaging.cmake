# What is installed besides the program, and the packages: a Debian package on
# Linux; a folder that runs as it is, a .zip and an installer on Windows.

set(CPACK_PACKAGE_NAME pipetto)
set(CPACK_PACKAGE_VENDOR "Pipetto-Projekt")
set(CPACK_PACKAGE_CONTACT "Pipetto-Projekt <kontakt@pipetto.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://pipetto.example/")
set(CPACK_PACKAGE_DESCRIPTION
    "Pipetto shows the colour of the screen pixel under the mouse pointer in one of
seven notations (HTML, hex, decimal RGB and HSL, Delphi TColor, C++, chat),
with a magnifier of the area around it. Ctrl+A copies the colour text from
any application, and an HTML colour generator composes colours by hand.
The user interface is in German.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
    include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackaging.cmake)
else()
    set(PIPETTO_ICON_DIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)

    install(FILES ${PROJECT_SOURCE_DIR}/dist/${PIPETTO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${PROJECT_SOURCE_DIR}/dist/${PIPETTO_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    # The licence, machine-readable, where Debian keeps each package's.
    install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/pipetto)

    # The window icon, installed under the name the desktop entry asks for.
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/pipetto.svg
        DESTINATION ${PIPETTO_ICON_DIR}/scalable/apps)
    foreach(size 32 48)
        install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/pipetto-${size}.png
            DESTINATION ${PIPETTO_ICON_DIR}/${size}x${size}/apps
            RENAME pipetto.png)
    endforeach()

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    # Depends comes from dpkg-shlibdeps on the installed executable, plus Qt's
    # German translation, which the program loads at run time.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS qt6-translations-l10n)
endif()

include(CPack)
