# kelp_write_if_changed(<path> <content>), for scripts run with cmake -P:
# writes the file only when its content differs, so that an unchanged
# generated file keeps its time stamp and nothing that depends on it rebuilds.
function(kelp_write_if_changed path content)
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
