# Installation layout and the Debian package (cpack -G DEB, see scripts/package.sh).
#
#   /usr/bin/peltosms                 launcher: prepares the user's folders and database, then starts
#   /usr/bin/peltosms-tool            -> ../lib/peltosms/peltosms-tool
#   /usr/bin/peltosms-phonesim        -> ../lib/peltosms/phonesim
#   /usr/lib/peltosms/                the program folder: the programs, and beside them (as links into
#                                     /usr/share/peltosms) img/, help/, temp/export_list.xls, exl_uno.py
#   /usr/share/peltosms/              images, help, workbook template, spreadsheet helper, schema.sql
#   /usr/share/applications/peltosms.desktop, /usr/share/mime/packages/peltosms.xml,
#   /usr/share/icons/hicolor/*/apps/peltosms.{png,svg},
#   /usr/share/man/man1/peltosms.1.gz, peltosms-tool.1.gz, peltosms-phonesim.1.gz
#   /usr/share/doc/peltosms/          README.md, copyright, changelog.gz
#
# The programs find their files beside themselves, as they do in the build tree; the links keep the
# architecture-independent files under /usr/share.

include(GNUInstallDirs)

set(PELTO_PROGRAM_DIR lib/peltosms)
set(PELTO_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/peltosms)
set(res ${PROJECT_SOURCE_DIR}/resources)
set(stage ${PROJECT_BINARY_DIR}/install-stage)

install(TARGETS peltosms peltosms-tool phonesim RUNTIME DESTINATION ${PELTO_PROGRAM_DIR})
install(DIRECTORY ${res}/img ${res}/help ${res}/temp DESTINATION ${PELTO_SHARE_DIR})
install(FILES ${res}/exl_uno.py ${res}/schema.sql DESTINATION ${PELTO_SHARE_DIR})

file(MAKE_DIRECTORY ${stage}/program ${stage}/bin)
foreach(name img help temp exl_uno.py)
  file(CREATE_LINK ../../share/peltosms/${name} ${stage}/program/${name} SYMBOLIC)
  install(FILES ${stage}/program/${name} DESTINATION ${PELTO_PROGRAM_DIR})
endforeach()

install(PROGRAMS ${res}/desktop/peltosms-launcher.sh DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME peltosms)
file(CREATE_LINK ../lib/peltosms/peltosms-tool ${stage}/bin/peltosms-tool SYMBOLIC)
file(CREATE_LINK ../lib/peltosms/phonesim ${stage}/bin/peltosms-phonesim SYMBOLIC)
install(FILES ${stage}/bin/peltosms-tool ${stage}/bin/peltosms-phonesim DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${res}/desktop/peltosms.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${res}/desktop/peltosms-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  RENAME peltosms.xml)
install(FILES ${res}/desktop/peltosms.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 48 128 256)
  install(FILES ${res}/desktop/icons/peltosms-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME peltosms.png)
endforeach()

# The manual pages and the package's change log, compressed as Debian keeps them.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(${res}/desktop/changelog.in ${PROJECT_BINARY_DIR}/pkgdoc/changelog @ONLY)
set(compressed)
foreach(src ${res}/man/peltosms.1 ${res}/man/peltosms-tool.1 ${res}/man/peltosms-phonesim.1
            ${PROJECT_BINARY_DIR}/pkgdoc/changelog)
  get_filename_component(name ${src} NAME)
  set(gz ${PROJECT_BINARY_DIR}/pkgdoc/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${src} > ${gz}
    DEPENDS ${src} VERBATIM)
  list(APPEND compressed ${gz})
endforeach()
add_custom_target(peltosms_pkgdoc ALL DEPENDS ${compressed})
list(POP_BACK compressed changelog_gz)
install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${changelog_gz} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/peltosms)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${res}/desktop/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/peltosms)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME peltosms)
set(CPACK_PACKAGE_VENDOR "The PeltoSMS developers")
set(CPACK_PACKAGE_CONTACT "The PeltoSMS developers <dev@peltosms.example>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ペルトSMS: bulk SMS through the operator's own Android phones")
set(CPACK_PACKAGE_DESCRIPTION "Sends prepared SMS jobs through Android phones that run the companion app,
over Wi-Fi or a Bluetooth serial port: destinations from CSV, schedules,
daily limits per line, a do-not-send list, run history, send-log export
and failure mail. The program's texts are Japanese.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps; these are used without being linked:
# the embedded database engine (a plug-in of the client library), the fonts for the Japanese
# texts and Qt's Japanese translation (qtbase_ja: the texts of Qt's own file dialogs). The X11
# platform plug-in comes with the Qt GUI library; Wayland sessions may add qt6-wayland.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "firebird3.0-server-core, firebird3.0-common, fonts-noto-cjk, qt6-translations-l10n")
# The spreadsheet export drives LibreOffice Calc through its Python bridge.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libreoffice-calc-nogui | libreoffice-calc, python3-uno, python3, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "firebird3.0-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
