# kelp_embed_files(<target> <namespace-symbol> <base-dir> file...)
# Compiles the listed files (paths relative to <base-dir>, which are also the
# names they are found under at run time) into a generated source that defines
#   extern const kelp::EmbeddedFile <symbol>[]; extern const std::size_t <symbol>Count;
# VERBATIM passes the file list to the generator as one argument, so that
# several files embed correctly.
function(kelp_embed_files target symbol base)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.cpp")
  set(inputs)
  foreach(f ${ARGN})
    list(APPEND inputs "${base}/${f}")
  endforeach()
  add_custom_command(OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DSYMBOL=${symbol} -DBASE=${base} "-DFILES=${ARGN}"
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${inputs} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
            ${PROJECT_SOURCE_DIR}/cmake/write_if_changed.cmake
    COMMENT "Embedding ${symbol}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
