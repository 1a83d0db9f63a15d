# The Debian package: `cpack -G DEB` in the build folder makes kestrin_<version>_<arch>.deb.
# The libraries the programs link are found by dpkg-shlibdeps; only what no binary links is
# named here: the Korean font the whole interface needs and the face cascades of opencv-data
# that the face help reads at run time.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrin")
set(CPACK_PACKAGE_CONTACT "Kestrin <support@kestrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ID photo print sheets: make, order, save (Kestrin 증명사진)")
set(CPACK_PACKAGE_DESCRIPTION
    "Makes ID photo print sheets (5 x 7 inch at 300 ppi) from your photos in seven sizes, with an\neditor, and orders them from the photo shop or saves them as JPEG, PNG or PDF. The command\nkestrin-sheet makes the same sheets without a window.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-nanum, opencv-data")
include(CPack)
