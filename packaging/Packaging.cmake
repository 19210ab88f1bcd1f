# What `cmake --install` puts where, the Debian package (`make package`), and the version every
# program prints, which is project()'s. Included from the top CMakeLists.txt once the programs'
# targets exist.
include(GNUInstallDirs)
# Directories the install makes are 0755 whatever the umask of the build.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(KEYUPGRADE_PROGRAMS keyupgrade keyupgrade-cli receiver-sim sample-image)
foreach(program IN LISTS KEYUPGRADE_PROGRAMS)
    target_compile_definitions(${program} PRIVATE KEYUPGRADE_VERSION="${PROJECT_VERSION}")
endforeach()

# Both are placeholders until the project has an address and a domain of its own.
set(KEYUPGRADE_MAINTAINER "keyupgrade maintainers <keyupgrade@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(KEYUPGRADE_APP_ID "org.example.keyupgrade"
    CACHE STRING "AppStream component id (reverse domain name)")

# The date the release files carry; SOURCE_DATE_EPOCH fixes it for a reproducible build.
string(TIMESTAMP KEYUPGRADE_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP KEYUPGRADE_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

find_program(HELP2MAN help2man REQUIRED)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)

set(packaging_src ${PROJECT_SOURCE_DIR}/packaging)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
set(packaged_files)

# Manual pages. Those of the programs with one list of options are made from their own --help at
# build time, so that they never fall behind it; packaging/<program>.h2m adds what --help has no
# room for. keyupgrade-cli's commands each have their options, which help2man cannot lay out: its
# page is written by hand and the test man_page_options holds it to the program's --help.
function(keyupgrade_manual_page program summary)
    set(page ${packaging_out}/man/${program}.1)
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/man
        COMMAND ${HELP2MAN} --no-info --section=1 --name=${summary} --version-option=--version
                --include=${packaging_src}/${program}.h2m --output=${page}
                $<TARGET_FILE:${program}>
        COMMAND ${GZIP} -9nf ${page}
        DEPENDS ${program} ${packaging_src}/${program}.h2m
        COMMENT "Manual page of ${program}"
        VERBATIM)
    set(packaged_files ${packaged_files} ${page}.gz PARENT_SCOPE)
endfunction()

keyupgrade_manual_page(keyupgrade "load flash images into satellite receivers (the wizard)")
keyupgrade_manual_page(receiver-sim "simulated satellite receiver boot console on a pseudo-terminal")
keyupgrade_manual_page(sample-image "write a sample flash image for keyupgrade")

configure_file(${packaging_src}/keyupgrade-cli.1.in ${packaging_out}/man/keyupgrade-cli.1 @ONLY)
add_custom_command(
    OUTPUT ${packaging_out}/man/keyupgrade-cli.1.gz
    COMMAND ${GZIP} -9nkf ${packaging_out}/man/keyupgrade-cli.1
    DEPENDS ${packaging_out}/man/keyupgrade-cli.1
    VERBATIM)
list(APPEND packaged_files ${packaging_out}/man/keyupgrade-cli.1.gz)
foreach(program IN LISTS KEYUPGRADE_PROGRAMS)
    install(FILES ${packaging_out}/man/${program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The icon: the SVG as it is, and PNGs drawn from it at build time for menus that want pixels.
set(icon_svg ${PROJECT_SOURCE_DIR}/resources/keyupgrade.svg)
install(FILES ${icon_svg} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 22 24 32 48 64 128 256)
    set(png ${packaging_out}/icons/${size}x${size}/keyupgrade.png)
    add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${packaging_out}/icons/${size}x${size}
        COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${icon_svg}
        DEPENDS ${icon_svg}
        VERBATIM)
    list(APPEND packaged_files ${png})
    install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Menu entry and AppStream metadata.
install(FILES ${PROJECT_SOURCE_DIR}/resources/keyupgrade.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${packaging_src}/keyupgrade.metainfo.xml.in
               ${packaging_out}/${KEYUPGRADE_APP_ID}.metainfo.xml @ONLY)
install(FILES ${packaging_out}/${KEYUPGRADE_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants a copyright file and a compressed changelog in the package's documentation.
configure_file(${packaging_src}/changelog.in ${packaging_out}/changelog @ONLY)
add_custom_command(
    OUTPUT ${packaging_out}/changelog.gz
    COMMAND ${GZIP} -9nkf ${packaging_out}/changelog
    DEPENDS ${packaging_out}/changelog
    VERBATIM)
list(APPEND packaged_files ${packaging_out}/changelog.gz)
install(FILES ${packaging_out}/changelog.gz ${packaging_src}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The simulator and the sample image ship with the tool: a technician checks a bench with them.
install(TARGETS ${KEYUPGRADE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Everything the install rules take, so that `scripts/package.sh` builds no more than that.
add_custom_target(packaged_files ALL DEPENDS ${packaged_files})
add_dependencies(packaged_files ${KEYUPGRADE_PROGRAMS})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME keyupgrade)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "flash loader for satellite receivers over a serial line")
# Read here: CPack would turn the description file's apostrophes into XML entities.
file(READ ${packaging_src}/description.txt CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_CONTACT ${KEYUPGRADE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
