# Installing Zentrav and the Debian package (cpack -G DEB, or scripts/package):
# both programs, the report templates, the desktop entry with its icon, the
# manual pages, and the package's copyright and changelog.
include(GNUInstallDirs)
# `cmake --install` and cpack install what is built; scripts/package builds the programs first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS zentrav zentrav-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The templates are compiled in; the installed copies are where the program
# looks for an organisation's own versions (share/zentrav/templates beside bin/).
install(DIRECTORY ${CMAKE_SOURCE_DIR}/templates/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zentrav/templates
        FILES_MATCHING PATTERN "*.json" PATTERN "README.md")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/zentrav.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/src/app/icons/applications-office.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME zentrav.png)

# Manual pages and the changelog, compressed as Debian wants them (no name, no time stamp).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(ZENTRAV_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
set(ZENTRAV_COMPRESSED "")
# zh_CN/zentrav-cli.1 is the Chinese page, installed under share/man/zh_CN.
foreach(page zentrav.1 zentrav-cli.1 zh_CN/zentrav-cli.1 changelog)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${page} ${ZENTRAV_PACKAGING_OUT}/${page} @ONLY)
  add_custom_command(OUTPUT ${ZENTRAV_PACKAGING_OUT}/${page}.gz
                     COMMAND ${GZIP_PROGRAM} -9nf -k ${ZENTRAV_PACKAGING_OUT}/${page}
                     DEPENDS ${ZENTRAV_PACKAGING_OUT}/${page} VERBATIM)
  list(APPEND ZENTRAV_COMPRESSED ${ZENTRAV_PACKAGING_OUT}/${page}.gz)
endforeach()
add_custom_target(zentrav_packaging_files ALL DEPENDS ${ZENTRAV_COMPRESSED})
install(FILES ${ZENTRAV_PACKAGING_OUT}/zentrav.1.gz ${ZENTRAV_PACKAGING_OUT}/zentrav-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${ZENTRAV_PACKAGING_OUT}/zh_CN/zentrav-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/zh_CN/man1)
install(FILES ${ZENTRAV_PACKAGING_OUT}/changelog.gz ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentrav)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentrav)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Zentrav developers")
set(CPACK_PACKAGE_CONTACT "The Zentrav developers <zentrav-dev@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "register of an organisation's long-lived items")
set(CPACK_PACKAGE_DESCRIPTION "Zentrav keeps one ledger row per physical item and records every movement
of an item as a bill (acquisition, transfer, loan and return, repair and
completion, write-off) that is tallied once. It offers queries, statistical
lists and printed forms, exports lists to Excel and CSV, and backs up and
restores its SQLite register. Its windows are in Chinese. A PostgreSQL server
may hold a register shared by several machines.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so not found among the linked libraries: the database
# drivers, the platform plugins, the picture formats, Qt's own Chinese texts,
# and a font with Chinese characters.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, libqt6sql6-psql, qt6-qpa-plugins, qt6-image-formats-plugins, qt6-translations-l10n, fonts-noto-cjk")
# pg_dump for the backup commands; mdbtools' programs read the old program's .mdb for 导入旧数据库.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "postgresql-client, mdbtools")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
