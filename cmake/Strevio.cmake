# nlohmann/json.hpp alone costs seconds of every file that sees it (half the compile
# time of a typical source file here); a library of a handful of files or more parses
# it once. CMAKE_DISABLE_PRECOMPILE_HEADERS=ON builds without, to check the includes.
function(strevio_precompile target)
  set(_cpp ${ARGN})
  list(FILTER _cpp INCLUDE REGEX "\\.cpp$")
  list(LENGTH _cpp _count)
  if(_count GREATER_EQUAL 4)
    target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/PrecompiledSourceHeaders.h)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Lets the compiler cache reuse objects built on the header.
      target_compile_options(${target} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
endfunction()

# One static library per source folder; sources are picked up from the folder so
# that adding a class never needs an edit here.
function(strevio_library folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  if(NOT _srcs)
    # Headers only so far.
    add_library(strevio_${folder} INTERFACE)
    target_include_directories(strevio_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(strevio_${folder} INTERFACE ${ARG_PUBLIC})
    return()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(strevio_${folder} STATIC ${_srcs})
  target_include_directories(strevio_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(strevio_${folder} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  strevio_precompile(strevio_${folder} ${_srcs})
endfunction()

# Widgets of a subsystem live in its ui/ folder, in a library of their own.
function(strevio_ui_library folder)
  cmake_parse_arguments(ARG "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.h)
  add_library(strevio_${folder}_ui STATIC ${_srcs})
  set_target_properties(strevio_${folder}_ui PROPERTIES AUTOMOC ON)
  target_include_directories(strevio_${folder}_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(strevio_${folder}_ui PUBLIC strevio_${folder} Qt6::Widgets ${ARG_PUBLIC}
                        PRIVATE ${ARG_PRIVATE})
  strevio_precompile(strevio_${folder}_ui ${_srcs})
endfunction()

# One GoogleTest executable per folder of tests/. OWN_MAIN: the folder brings its
# own main() (for a QApplication, say). CTest runs each suite in a process of its own
# (cmake/GTestSuites.cmake); PER_TEST: each test, for tests that need a fresh process.
function(strevio_test folder)
  cmake_parse_arguments(ARG "OWN_MAIN;PER_TEST" "" "LIBS;ENV" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT _srcs)
    return()
  endif()
  if(NOT ARG_OWN_MAIN)
    list(APPEND ARG_LIBS GTest::gtest_main)
  endif()
  if(STREVIO_TSAN)
    list(APPEND _srcs ${PROJECT_SOURCE_DIR}/tests/support/TsanClockLock.cpp)
  endif()
  add_executable(strevio_tests_${folder} ${_srcs})
  target_include_directories(strevio_tests_${folder} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(strevio_tests_${folder} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_definitions(strevio_tests_${folder} PRIVATE
    STREVIO_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
    STREVIO_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # A precompiled header pays for itself from a handful of files on.
  list(FILTER _srcs INCLUDE REGEX "\\.cpp$")
  list(LENGTH _srcs _count)
  if(_count GREATER_EQUAL 4)
    target_precompile_headers(strevio_tests_${folder} PRIVATE
      ${PROJECT_SOURCE_DIR}/tests/support/PrecompiledTestHeaders.h)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # Lets the compiler cache reuse objects built on the header.
      target_compile_options(strevio_tests_${folder} PRIVATE -Xclang -fno-pch-timestamp)
    endif()
  endif()
  set(_env "QT_QPA_PLATFORM=offscreen;${ARG_ENV}")
  if(ARG_PER_TEST)
    gtest_discover_tests(strevio_tests_${folder}
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "${_env}" TIMEOUT 300)
    return()
  endif()
  set(_include "${CMAKE_CURRENT_BINARY_DIR}/strevio_tests_${folder}_suites.cmake")
  file(GENERATE OUTPUT "${_include}" CONTENT
"set(STREVIO_SUITES_CMAKE \"${CMAKE_COMMAND}\")
set(STREVIO_SUITES_BINARY \"$<TARGET_FILE:strevio_tests_${folder}>\")
set(STREVIO_SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
set(STREVIO_SUITES_ENV \"${_env}\")
set(STREVIO_SUITES_TIMEOUT 600)
include(\"${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_include}")
endfunction()

function(strevio_bench name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
