# Helpers shared by every folder.
#
# zk_library(<folder> [DEPS targets...] [EXCLUDE subfolders...])
#   Builds zk_<name> from every .c/.cpp/.S file below the folder (files named
#   main.cpp, anything under a "tools" folder and the listed subfolders, which
#   are libraries of their own, are left out). Headers are
#   included from the project root: #include "platform/foundation/Text.h".
#   A folder may add link dependencies from extra files named deps.cmake in
#   its subfolders, which are included with ZK_TARGET set.
#
# zk_tests(<folder> [LIBS targets...] [TSAN] [WINDOWS] [EXCLUDE subfolders...])
#   Builds one GoogleTest binary test_<name> from the .cpp files of
#   tests/<folder> (the listed subfolders hold suites of their own).
#   WINDOWS suites run on Qt's offscreen platform, each test with its own
#   runtime and cache folders. Only suites marked TSAN are built in a thread-sanitizer
#   build.

set(ZK_ROOT ${CMAKE_SOURCE_DIR})

function(zk_name_of folder out)
  string(REPLACE "/" "_" n "${folder}")
  set(${out} ${n} PARENT_SCOPE)
endfunction()

function(zk_library folder)
  cmake_parse_arguments(ZL "" "" "DEPS;EXCLUDE" ${ARGN})
  zk_name_of(${folder} name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${ZK_ROOT}/${folder}/*.cpp ${ZK_ROOT}/${folder}/*.c ${ZK_ROOT}/${folder}/*.S)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/tools/")
  foreach(sub IN LISTS ZL_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${ZK_ROOT}/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    # A folder without code yet still answers as a dependency.
    add_library(zk_${name} INTERFACE)
    target_include_directories(zk_${name} INTERFACE ${ZK_ROOT})
    target_link_libraries(zk_${name} INTERFACE ${ZL_DEPS} Threads::Threads)
    return()
  endif()
  add_library(zk_${name} STATIC ${srcs})
  target_include_directories(zk_${name} PUBLIC ${ZK_ROOT} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(zk_${name} PUBLIC ${ZL_DEPS} Threads::Threads)
  set(ZK_TARGET zk_${name})
  file(GLOB_RECURSE fragments CONFIGURE_DEPENDS ${ZK_ROOT}/${folder}/*/deps.cmake)
  foreach(f IN LISTS fragments)
    include(${f})
  endforeach()
endfunction()

function(zk_tests folder)
  cmake_parse_arguments(ZT "TSAN;WINDOWS" "" "LIBS;EXCLUDE" ${ARGN})
  if(ZK_SANITIZE STREQUAL "thread" AND NOT ZT_TSAN)
    return()
  endif()
  zk_name_of(${folder} name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${ZK_ROOT}/tests/${folder}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/fixtures/")
  list(FILTER srcs EXCLUDE REGEX "/helpers/")
  foreach(sub IN LISTS ZT_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "^${ZK_ROOT}/tests/${folder}/${sub}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${ZT_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE
    ZK_SOURCE_DIR="${ZK_ROOT}"
    ZK_TEST_DIR="${ZK_ROOT}/tests/${folder}"
    ZK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  # A test's own waits give up after five minutes, saying what never came;
  # CTest stops a test only after ten, so that message is what a hung test
  # leaves.
  if(ZT_WINDOWS)
    # Each window test runs through the wrapper below: its own runtime and
    # cache folders, Qt's offscreen platform, the shots folder for its
    # pictures, and LeakSanitizer told of what system libraries keep.
    set_target_properties(test_${name} PROPERTIES
      CROSSCOMPILING_EMULATOR ${ZK_ROOT}/cmake/run_window_test.sh)
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} TIMEOUT 600 ENVIRONMENT "ZK_SHOTS_DIR=${CMAKE_BINARY_DIR}/shots")
  else()
    gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${name} TIMEOUT 600)
  endif()
endfunction()
