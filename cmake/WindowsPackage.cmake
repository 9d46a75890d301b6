# The Windows build's release archive, made with the program:
# build-windows/kelpctl-VERSION-windows-amd64.zip with kelpctl.exe and the
# README (cmake/windows_zip.cmake). Included by cmake/Package.cmake in the
# Windows build only, in place of the Debian package.
set(KELP_WINDOWS_ZIP ${CMAKE_BINARY_DIR}/kelpctl-${KELP_RELEASE_VERSION}-windows-amd64.zip)
add_custom_command(OUTPUT ${KELP_WINDOWS_ZIP}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:kelpctl> -DREADME=${PROJECT_SOURCE_DIR}/README.md
          -DOUT=${KELP_WINDOWS_ZIP} -DSTRIP=${CMAKE_STRIP} -P ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
  DEPENDS kelpctl ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/windows_zip.cmake
  COMMENT "Packing kelpctl-${KELP_RELEASE_VERSION}-windows-amd64.zip")
add_custom_target(kelp_windows_zip ALL DEPENDS ${KELP_WINDOWS_ZIP})
