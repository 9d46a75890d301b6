# What `make install` puts under the prefix, and the Debian package packs
# under /usr: the program, its kubectl plugin name, the manual pages and the
# completion scripts (both made at build time by the program's own command
# tree, so that they say what its help says), and the README.
include(GNUInstallDirs)

install(TARGETS kelpctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# kubectl runs "kubectl kelp ..." as the program kubectl-kelp on the search
# path: a relative link beside the program.
file(CREATE_LINK kelpctl ${CMAKE_BINARY_DIR}/kubectl-kelp SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/kubectl-kelp DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A cross-built program cannot run here to write its pages and scripts.
if(CMAKE_CROSSCOMPILING)
  return()
endif()

set(kelp_share ${CMAKE_BINARY_DIR}/share)
set(kelp_man_dir ${kelp_share}/man1)
add_custom_command(OUTPUT ${kelp_share}/man1.stamp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${kelp_man_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${kelp_man_dir}
  COMMAND kelp_gen_man ${kelp_man_dir}
  # -n keeps the name and time out of the archives, so builds are the same.
  COMMAND sh -c "gzip -9nf '${kelp_man_dir}'/*.1"
  COMMAND ${CMAKE_COMMAND} -E touch ${kelp_share}/man1.stamp
  DEPENDS kelp_gen_man
  COMMENT "Writing the manual pages")

set(kelp_completions)
foreach(shell bash zsh fish)
  set(out ${kelp_share}/completion.${shell})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:kelpctl> "-DARGS=completion ${shell}" -DOUT=${out}
            -P ${PROJECT_SOURCE_DIR}/cmake/run_to_file.cmake
    DEPENDS kelpctl ${PROJECT_SOURCE_DIR}/cmake/run_to_file.cmake
    COMMENT "Writing the ${shell} completion script")
  list(APPEND kelp_completions ${out})
endforeach()
add_custom_target(kelp_install_files ALL DEPENDS ${kelp_share}/man1.stamp ${kelp_completions})

# "man kubectl-kelp" shows the program's page. The link is made when the
# build is configured, before anything has made the folder.
file(MAKE_DIRECTORY ${kelp_share})
file(CREATE_LINK kelpctl.1.gz ${kelp_share}/kubectl-kelp.1.gz SYMBOLIC)
install(FILES ${kelp_share}/kubectl-kelp.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(DIRECTORY ${kelp_man_dir}/ DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 FILES_MATCHING PATTERN "*.1.gz")
install(FILES ${kelp_share}/completion.bash DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME kelpctl)
install(FILES ${kelp_share}/completion.fish DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d
  RENAME kelpctl.fish)
# zsh looks in share/zsh/site-functions below /usr/local; Debian's zsh looks
# below /usr in share/zsh/vendor-completions instead. The prefix is known
# only when installing (CPack installs below a staging directory ending in
# /usr).
# file(INSTALL) puts DESTDIR in front by itself.
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(kelp_zsh_dir vendor-completions)
  else()
    set(kelp_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/zsh/\${kelp_zsh_dir}\"
    TYPE FILE RENAME _kelpctl FILES \"${kelp_share}/completion.zsh\")
")
