# The ctest fixture "wine" of the Windows builds: one persistent wineserver
# for the whole run (without it every test starts Wine's services anew, some
# 2.5 s each instead of some 40 ms), started by wine_start and stopped by
# wine_stop with `wineserver -k`. Needs KELP_WINE64 and KELP_WINEPREFIX from
# cmake/mingw-w64-x86_64.cmake.
find_program(KELP_WINESERVER NAMES wineserver HINTS /usr/lib/wine REQUIRED)
# The server, and Wine's services that the first program starts, stay in
# the background: they are started here with their output away from ctest's
# pipes, which a test's ctest would otherwise wait on until they end.
add_test(NAME wine_start COMMAND sh -c
  "\"$0\" -p </dev/null >/dev/null 2>&1 && exec \"$1\" cmd.exe /c \"exit 0\" </dev/null >/dev/null 2>&1"
  ${KELP_WINESERVER} ${KELP_WINE64})
set_tests_properties(wine_start PROPERTIES ENVIRONMENT
  "WINEPREFIX=${KELP_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
add_test(NAME wine_stop COMMAND env "WINEPREFIX=${KELP_WINEPREFIX}" ${KELP_WINESERVER} -k)
set_tests_properties(wine_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_stop PROPERTIES FIXTURES_CLEANUP wine)
