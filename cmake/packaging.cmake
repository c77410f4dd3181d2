# Debian packages, built with `cpack` in the build folder:
#   moravel         the desktop client: executable, manual page, desktop entry, icons, licences
#   moravel-signal  the signalling server and its manual page, with its systemd unit and
#                   /etc/default flags
# Each is one install component; the client's install rules sit in host/CMakeLists.txt.
include(GNUInstallDirs)

set(MORAVEL_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MORAVEL_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${MORAVEL_PACKAGING_OUT})

# Debian wants a copyright file and a compressed changelog in each package's doc folder.
function(moravel_package_docs component)
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${component})
  configure_file(${MORAVEL_PACKAGING_DIR}/${component}.copyright
                 ${MORAVEL_PACKAGING_OUT}/${component}/copyright @ONLY)
  configure_file(${MORAVEL_PACKAGING_DIR}/changelog.in
                 ${MORAVEL_PACKAGING_OUT}/${component}/changelog @ONLY)
  execute_process(COMMAND gzip -n -9 -f -k ${MORAVEL_PACKAGING_OUT}/${component}/changelog)
  install(FILES ${MORAVEL_PACKAGING_OUT}/${component}/copyright
                ${MORAVEL_PACKAGING_OUT}/${component}/changelog.gz
          DESTINATION ${doc} COMPONENT ${component})
endfunction()

# A manual page made from the program's own --help, so the two list the same flags. The
# client's text names the configuration file under the user's home: "~" there, not the builder's.
find_program(MORAVEL_HELP2MAN help2man)
function(moravel_manual_page program summary)
  if(NOT MORAVEL_HELP2MAN)
    message(STATUS "help2man missing: the ${program} package has no manual page")
    return()
  endif()
  set(page ${MORAVEL_PACKAGING_OUT}/${program}/${program}.1)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_CONFIG_HOME HOME=~ ${MORAVEL_HELP2MAN}
            --no-info --no-discard-stderr --version-string=${PROJECT_VERSION} --name=${summary}
            --output=${page} $<TARGET_FILE:${program}>
    COMMAND gzip -n -9 -f ${page}
    DEPENDS ${program}
    COMMENT "Manual page of ${program} from its --help"
    VERBATIM)
  add_custom_target(${program}-manual-page ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${program})
endfunction()

if(TARGET moravel)
  set(MORAVEL_PACKAGE_NAME moravel)
  moravel_package_docs(moravel)
  moravel_manual_page(moravel "private group chat and file sharing")
endif()

if(TARGET moravel-signal)
  set(MORAVEL_PACKAGE_NAME moravel-signal)
  install(TARGETS moravel-signal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT moravel-signal)
  # Where Debian 12's own packages put their units.
  install(FILES ${MORAVEL_PACKAGING_DIR}/moravel-signal.service
          DESTINATION /lib/systemd/system COMPONENT moravel-signal)
  install(FILES ${MORAVEL_PACKAGING_DIR}/moravel-signal.default
          DESTINATION /etc/default RENAME moravel-signal COMPONENT moravel-signal)
  install(FILES ${MORAVEL_PACKAGING_DIR}/README.Debian
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/moravel-signal COMPONENT moravel-signal)
  moravel_package_docs(moravel-signal)
  moravel_manual_page(moravel-signal "signalling server for Moravel group chat")
endif()

string(REGEX REPLACE " *<.*$" "" MORAVEL_MAKER "${MORAVEL_AUTHORS}")
set(CPACK_GENERATOR DEB)
# CPack's own default summary: CPackDeb then takes each package's synopsis from the first line
# of its description below instead of putting one shared summary above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_NAME moravel)
set(CPACK_PACKAGE_VENDOR "${MORAVEL_MAKER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${MORAVEL_AUTHORS}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL moravel moravel-signal)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MORAVEL_AUTHORS}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://moravel.app")
# The libraries the executables link, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_MORAVEL_PACKAGE_NAME moravel)
set(CPACK_DEBIAN_MORAVEL_PACKAGE_SECTION net)
# The web engine's helper process and its resources are not linked, so shlibdeps cannot see them.
set(CPACK_DEBIAN_MORAVEL_PACKAGE_DEPENDS
    "libqt6webenginecore6-bin, libqt6webengine6-data, qt6-qpa-plugins")
set(CPACK_DEBIAN_MORAVEL_DESCRIPTION
    "private group chat and file sharing\nMoravel is a desktop client for small private groups: chat messages and\nfiles travel directly between the members' computers; a signalling\nserver only introduces them.")

set(CPACK_DEBIAN_MORAVEL-SIGNAL_PACKAGE_NAME moravel-signal)
set(CPACK_DEBIAN_MORAVEL-SIGNAL_PACKAGE_SECTION net)
set(CPACK_DEBIAN_MORAVEL-SIGNAL_PACKAGE_CONTROL_EXTRA ${MORAVEL_PACKAGING_DIR}/conffiles)
set(CPACK_DEBIAN_MORAVEL-SIGNAL_DESCRIPTION
    "signalling server for Moravel group chat\nRegisters Moravel users, keeps rooms, forwards invitations and relays the\npeers' connection set-up. Messages and files never pass through it.")

include(CPack)
