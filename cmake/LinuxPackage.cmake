# The installed layout on Linux and the Debian package made from it with CPack
# (scripts/package). `cmake --install` puts:
#   bin/                         ringside, ringside-statsd, ringside-query, ringside-replay
#   share/ringside/images/       the pictures (Ringside falls back to them, see PictureFolder.h)
#   share/ringside/overlays/     the overlay pages, when the source has overlays/
#   share/applications/, share/icons/hicolor/, share/metainfo/: desktop entry, icon, AppStream
#   share/man/man1/              manual pages made from each program's --help (help2man)
#   lib/systemd/user/            the user unit of ringside-statsd
#   share/doc/ringside/          copyright, changelog and recording.md

include(GNUInstallDirs)

set(linux_dir ${CMAKE_CURRENT_LIST_DIR}/linux)
set(programs ringside ringside-statsd ringside-query ringside-replay)

install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/images/ DESTINATION ${CMAKE_INSTALL_DATADIR}/ringside/images
        PATTERN ".drawn" EXCLUDE)
# The service's own pages are built into it; only the overlay pages are files.
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/overlays)
    install(DIRECTORY ${CMAKE_SOURCE_DIR}/overlays/
            DESTINATION ${CMAKE_INSTALL_DATADIR}/ringside/overlays)
endif()

install(FILES ${linux_dir}/ringside.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${linux_dir}/ringside.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor
        PATTERN ".drawn" EXCLUDE)

# Manual pages from --help and --version, so that new options appear without an edit, with
# the hand-written sections of docs/man/PROGRAM.h2m. The programs are run by name from PATH,
# so that the page shows no build folder.
find_program(RINGSIDE_HELP2MAN help2man)
find_program(RINGSIDE_GZIP gzip)
if(RINGSIDE_HELP2MAN AND RINGSIDE_GZIP)
    set(man_pages)
    foreach(program ${programs})
        set(include ${CMAKE_SOURCE_DIR}/docs/man/${program}.h2m)
        set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
        add_custom_command(
            OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${program}>:$ENV{PATH}"
                    QT_QPA_PLATFORM=offscreen SOURCE_DATE_EPOCH=1767225600
                    ${RINGSIDE_HELP2MAN} --no-info --section=1 --include=${include}
                    --output=${page} ${program}
            COMMAND ${RINGSIDE_GZIP} -9nf ${page}
            DEPENDS ${program} ${include}
            COMMENT "Writing the manual page of ${program}"
            VERBATIM)
        list(APPEND man_pages ${page}.gz)
    endforeach()
    add_custom_target(ringside_man_pages ALL DEPENDS ${man_pages})
    install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
    message(STATUS "help2man or gzip not found: no manual pages")
endif()

# The unit names the program by the prefix it is installed to, known only at install time
# (CPack installs to /usr).
set(unit ${CMAKE_BINARY_DIR}/ringside-statsd.service)
install(CODE "set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
              configure_file(\"${linux_dir}/ringside-statsd.service.in\" \"${unit}\" @ONLY)")
install(FILES ${unit} DESTINATION lib/systemd/user)

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ringside)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Whoever builds the package for others sets their own address here.
set(RINGSIDE_PACKAGE_CONTACT "Ringside developers <ringside@example.org>"
    CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT ${RINGSIDE_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${RINGSIDE_SUMMARY})
set(CPACK_PACKAGE_DESCRIPTION
    "Ringside attaches to the running emulator, reads the game's memory every\n\
16 ms and turns it into live per-player statistics, shown in its window,\n\
streamed to a statistics service and answered to local programs such as\n\
stream overlays. The package also holds the stand-in statistics service\n\
ringside-statsd, with a systemd user unit, the query tool ringside-query and\n\
ringside-replay, which replays recorded series and exports their figures.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed with DESTDIR, so that CMAKE_INSTALL_PREFIX is /usr while installing (the unit).
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# scripts/package builds first; the package is then made from the built tree as it stands.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap, addgroup and the pictures' fonts are used by the maintainer scripts or at run time,
# not linked.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcap2-bin, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${linux_dir}/postinst ${linux_dir}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian's copyright file and a changelog in Debian's form, gzipped as Debian wants it.
string(TIMESTAMP changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(version ${PROJECT_VERSION})
set(maintainer ${CPACK_PACKAGE_CONTACT})
set(date ${changelog_date})
configure_file(${linux_dir}/changelog.in ${CMAKE_BINARY_DIR}/doc/changelog @ONLY)
add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
    COMMAND ${RINGSIDE_GZIP} -9nkf ${CMAKE_BINARY_DIR}/doc/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
    VERBATIM)
add_custom_target(ringside_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${linux_dir}/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ringside)
# The recording format and the export's columns, which ringside-replay's manual page names.
install(FILES ${CMAKE_SOURCE_DIR}/docs/recording.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ringside)

include(CPack)
