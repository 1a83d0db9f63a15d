# The Debian package: `cpack -G DEB` in the build folder makes kestrin_<version>_<arch>.deb.
# The libraries the programs link are found by dpkg-shlibdeps; only what no binary links is
# named here: the Korean font the whole interface needs, the face cascades of opencv-data
# that the face help reads at run time, Qt's Korean texts for its standard buttons and
# dialogs (qt6-translations-l10n: without them a message box says "OK") and Qt's Wayland
# plugin (qt6-wayland: without it, on a Wayland desktop without X the program cannot open
# its window at all; it is small, so it is a dependency rather than a recommendation).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrin")
set(CPACK_PACKAGE_CONTACT "Kestrin <support@kestrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make and order ID photo print sheets (Kestrin 증명사진)")
# Lines of the long description stay within 80 columns (Debian policy).
set(CPACK_PACKAGE_DESCRIPTION
    "Makes ID photo print sheets (5 x 7 inch at 300 ppi) from your photos in seven\n\
sizes, with an editor, and orders them from the photo shop or saves them as\n\
JPEG, PNG or PDF. The command kestrin-sheet makes the same sheets without a\n\
window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-nanum, opencv-data, qt6-wayland, qt6-translations-l10n")
# The face landmark model: without it the program measures faces less exactly and says so.
# xdg-utils opens the folder of a saved sheet ("폴더 열기") and the cart page where no
# browser is named; without it the program says where the file or the page is.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libdlib-data, xdg-utils")
include(CPack)
