# The end-to-end tests of the Windows build, included by tests/CMakeLists.txt
# in place of the Linux ones: the Python suites of tests/e2e run the built
# kelpctl.exe under Wine (KELPCTL_LAUNCHER) through run_with_env.exe, which
# hands it HOME as USERPROFILE and PATH past Wine, and give the cluster and
# add-on commands the Windows kubectl stand-in (a Windows process cannot
# start the Linux one). All of them, and the unit tests, share one
# wineserver (WineFixture.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/WineFixture.cmake)

add_executable(kelp_fake_kubectl ${CMAKE_CURRENT_LIST_DIR}/fake_kubectl.cpp)
target_link_libraries(kelp_fake_kubectl PRIVATE simdjson::simdjson kelp_settings)
set_target_properties(kelp_fake_kubectl PROPERTIES OUTPUT_NAME fake_kubectl)
add_executable(kelp_run_with_env ${CMAKE_CURRENT_LIST_DIR}/run_with_env.cpp)
target_link_libraries(kelp_run_with_env PRIVATE kelp_settings)
set_target_properties(kelp_run_with_env PROPERTIES OUTPUT_NAME run_with_env)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The suites that start kelpctl through tests/e2e/kelpctl_run.py and
# kube_helpers.py. Those that need the real kubectl skip themselves here.
set(kelp_wine_e2e_suites shell virtual_node fault cluster addon)
string(JOIN " " kelp_wine_launcher ${CMAKE_CROSSCOMPILING_EMULATOR})
foreach(suite ${kelp_wine_e2e_suites})
  add_test(NAME wine_e2e_${suite} COMMAND ${Python3_EXECUTABLE} -m unittest -v ${suite}_test
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(wine_e2e_${suite} PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED wine ENVIRONMENT
    "KELPCTL=$<TARGET_FILE:kelpctl>;KELPCTL_LAUNCHER=${kelp_wine_launcher};KELP_RUN_WITH_ENV_EXE=$<TARGET_FILE:kelp_run_with_env>;KELP_FAKE_KUBECTL_EXE=$<TARGET_FILE:kelp_fake_kubectl>;PYTHONDONTWRITEBYTECODE=1")
endforeach()

# The release archive (cmake/WindowsPackage.cmake) holds this build's program
# and the README.
add_test(NAME windows_package COMMAND ${Python3_EXECUTABLE} -m unittest -v package_zip_test
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(windows_package PROPERTIES TIMEOUT 120 ENVIRONMENT
  "KELP_WINDOWS_ZIP=${KELP_WINDOWS_ZIP};KELP_WINDOWS_EXE=$<TARGET_FILE:kelpctl>;KELP_OBJDUMP=${CMAKE_OBJDUMP};PYTHONDONTWRITEBYTECODE=1")
