# `make deb`: a Debian package of what `make install` installs, under /usr.
# Needs KELP_RELEASE_VERSION and cmake/Install.cmake first.

# The Windows build ships a zip archive instead.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackage.cmake)
  return()
endif()

set(KELP_DEB_MAINTAINER "kelpctl maintainers <kelpctl@corvidcloud.com>" CACHE STRING
  "Maintainer field of the Debian package")

# Debian orders "0.0.5~beta" before "0.0.5", as a pre-release should be, and
# reads a "-" as the start of a package revision.
string(REPLACE "-" "~" kelp_deb_version "${KELP_RELEASE_VERSION}")

# A package of Debian's own format holds its copyright and its changelog
# (compressed, as policy asks) in the documentation directory. They belong to
# the package only, not to `make install`.
string(TIMESTAMP kelp_deb_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${CMAKE_BINARY_DIR}/share/changelog
  "kelpctl (${kelp_deb_version}) unstable; urgency=medium\n\n"
  "  * Release ${KELP_RELEASE_VERSION}.\n\n"
  " -- ${KELP_DEB_MAINTAINER}  ${kelp_deb_date}\n")
if(NOT CMAKE_CROSSCOMPILING)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/share/changelog.gz
    COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/share/changelog
    DEPENDS ${CMAKE_BINARY_DIR}/share/changelog
    COMMENT "Compressing the package changelog")
  add_custom_target(kelp_deb_files ALL DEPENDS ${CMAKE_BINARY_DIR}/share/changelog.gz)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/share/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelpctl)
set(CPACK_PACKAGE_VERSION ${kelp_deb_version})
set(CPACK_PACKAGE_CONTACT "${KELP_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "attach cloud-provided virtual nodes to a Kubernetes cluster")
set(CPACK_PACKAGE_DESCRIPTION "kelpctl manages virtual nodes of the tarn container-instance service
(create, update, delete, list, describe) through its signed HTTPS API,
prepares a Kubernetes cluster for them and enables its add-ons through
kubectl, and keeps a file of named contexts. It also runs as the kubectl
plugin kubectl kelp.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# One package of both the files `make install` installs and those of the
# package alone.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};kelpctl;Unspecified;/;${CMAKE_BINARY_DIR};kelpctl;deb;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# dpkg-shlibdeps finds the libraries the program links. libcurl is opened at
# run time instead (sdk/transport/curl_transport.cpp), so it is named here:
# libcurl.so.4 of the OpenSSL flavour, new enough for CURLOPT_PROTOCOLS_STR.
# kubectl is what the cluster and add-on commands run.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85.0) | libcurl4t64 (>= 7.85.0)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "kubernetes-client | kubectl")
include(CPack)
