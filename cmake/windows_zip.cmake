# Packs the Windows program with the README: run as
#
#   cmake -DEXE=kelpctl.exe -DREADME=README.md -DOUT=kelpctl-V-windows-amd64.zip \
#         [-DSTRIP=x86_64-w64-mingw32-strip] -P cmake/windows_zip.cmake
#
# The archive holds one folder named as the archive (without ".zip") with
# kelpctl.exe (stripped when STRIP is given) and README.md. Every entry
# carries the same fixed time, so the same inputs give the same bytes.
foreach(var EXE README OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows_zip.cmake needs -D${var}=...")
  endif()
endforeach()
foreach(input "${EXE}" "${README}")
  if(NOT EXISTS "${input}")
    message(FATAL_ERROR "windows_zip.cmake: ${input} does not exist")
  endif()
endforeach()

get_filename_component(out_dir "${OUT}" DIRECTORY)
get_filename_component(name "${OUT}" NAME)
string(REGEX REPLACE "\\.zip$" "" name "${name}")
set(stage "${out_dir}/${name}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${name}")
file(COPY_FILE "${EXE}" "${stage}/${name}/kelpctl.exe")
file(COPY_FILE "${README}" "${stage}/${name}/README.md")
if(STRIP)
  execute_process(COMMAND "${STRIP}" --strip-unneeded "${stage}/${name}/kelpctl.exe"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "windows_zip.cmake: ${STRIP} failed on kelpctl.exe")
  endif()
endif()
file(REMOVE "${OUT}.part")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUT}.part" --format=zip
    "--mtime=2000-01-01 00:00:00 UTC" -- "${name}/kelpctl.exe" "${name}/README.md"
  WORKING_DIRECTORY "${stage}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "windows_zip.cmake: packing ${OUT} failed")
endif()
file(RENAME "${OUT}.part" "${OUT}")
file(REMOVE_RECURSE "${stage}")
