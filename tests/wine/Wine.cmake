# Test programs run through a Wine wrapper that keeps one prefix per build tree.

find_program(PIPETTO_WINE wine REQUIRED)
set(PIPETTO_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(PIPETTO_QT_BIN ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS})
set(PIPETTO_WINE_RUN ${CMAKE_CURRENT_BINARY_DIR}/wine-run.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${PIPETTO_WINE_RUN}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
    @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PIPETTO_WINE_RUN})

# The program as it is shipped: the installed folder, made afresh for the
# tests that run it.
set(PIPETTO_WINDOWS_FOLDER ${CMAKE_BINARY_DIR}/Pipetto)
add_test(NAME windows_folder
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${PIPETTO_WINDOWS_FOLDER})
set_tests_properties(windows_folder PROPERTIES FIXTURES_SETUP windows_folder)
# The installer, packed afresh for the tests that run it.
set(PIPETTO_WINDOWS_SETUP ${CMAKE_BINARY_DIR}/pipetto-${PROJECT_VERSION}-win64-setup.exe)
add_test(NAME windows_installer COMMAND ${CMAKE_CPACK_COMMAND} -G NSIS WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(windows_installer PROPERTIES FIXTURES_SETUP windows_installer TIMEOUT 600)

# Reads back under Wine what Windows programs see: the version resource and
# icons of an .exe, and the display's mode and depth.
add_executable(winprobe ${CMAKE_CURRENT_LIST_DIR}/winprobe.cpp)
target_link_libraries(winprobe PRIVATE version gdi32 user32 shell32)

# Planted by the tests under the name of a DLL the program loads, where it is
# started from; in a folder of its own, where no program looks.
add_library(pipetto_planted_library MODULE ${PROJECT_SOURCE_DIR}/tests/install/planted_library.cpp)
set_target_properties(pipetto_planted_library PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/planted)
