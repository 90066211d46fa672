# Install layout. The programs find their files beside themselves (language
# file, picture collections, server libraries, the machine hive), as in the
# build tree's bin/. So an install keeps one private program folder,
# <prefix>/lib/zorcam, holding the programs, libzorcam-com.so, libstampix.so
# and the data files; <prefix>/bin holds links to the programs and
# <prefix>/share the desktop files. Every install rule that names
# CMAKE_INSTALL_BINDIR or CMAKE_INSTALL_LIBDIR lands in the program folder.
include(GNUInstallDirs)
set(ZORCAM_INSTALL_PROGRAM_DIR "lib/zorcam" CACHE STRING
    "The program folder under the install prefix (programs, their libraries and data files)")
set(CMAKE_INSTALL_BINDIR "${ZORCAM_INSTALL_PROGRAM_DIR}")
set(CMAKE_INSTALL_LIBDIR "${ZORCAM_INSTALL_PROGRAM_DIR}")
# Installed programs and libraries find libzorcam-com.so beside themselves.
set(CMAKE_INSTALL_RPATH "$ORIGIN")
