# The Debian layout for `cmake --install` and the .deb that `package` (CPack) builds from it:
# /usr/bin/vormel-host, /usr/lib/vormel/{Vormel,Kandri}.so, the man page, the documents, and
# the service's unit, defaults and logrotate files. VORMEL_INSTALL_MODULEDIR is set beside
# the host, which builds its default --module path from it.
set(debian_dir ${CMAKE_CURRENT_SOURCE_DIR}/debian)

install(TARGETS vormel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS Vormel Kandri LIBRARY DESTINATION ${VORMEL_INSTALL_MODULEDIR})

# The man page, compressed as Debian ships them (-n: no timestamp, so builds repeat).
configure_file(${debian_dir}/vormel-host.1.in ${CMAKE_CURRENT_BINARY_DIR}/vormel-host.1 @ONLY)
set(man_gz ${CMAKE_CURRENT_BINARY_DIR}/vormel-host.1.gz)
add_custom_command(OUTPUT ${man_gz}
  COMMAND gzip -9nc ${CMAKE_CURRENT_BINARY_DIR}/vormel-host.1 > ${man_gz}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/vormel-host.1)
add_custom_target(vormel-man ALL DEPENDS ${man_gz})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/docs/deploy.md
  ${CMAKE_SOURCE_DIR}/docs/gallery.png ${CMAKE_SOURCE_DIR}/docs/manager.png
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/vormel)

# The service: absolute paths, where Debian keeps them whatever the prefix.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/systemd/vormel.service DESTINATION /lib/systemd/system)
install(FILES ${debian_dir}/default DESTINATION /etc/default RENAME vormel)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/logrotate/vormel DESTINATION /etc/logrotate.d)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vormel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "web hit counter served as images")
set(CPACK_PACKAGE_DESCRIPTION
  "Vormel draws hit counters, the date and the clock as GIF images for web pages to embed,\n\
and keeps the counters on a password-protected manager page. This package runs it as a\n\
systemd service (vormel-host) on 127.0.0.1:8080, to be put behind a TLS proxy.")
set(CPACK_PACKAGE_CONTACT "Vormel <dev@vormel.invalid>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${debian_dir}/postinst ${debian_dir}/prerm ${debian_dir}/postrm ${debian_dir}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
