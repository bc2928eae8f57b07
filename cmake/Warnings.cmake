# Our own code builds with warnings as errors; third-party headers come in as system headers.
function(linescope_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wformat=2 -Werror)
endfunction()

# One static library per layer folder.
function(linescope_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  linescope_warnings(${name})
endfunction()

# A test executable: GoogleTest with a Qt core application around it, discovered by CTest with
# the given label (unit, integration, gui, postgres).
function(linescope_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE linescope_test_main ${ARG_DEPENDS})
  linescope_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${ARG_LABEL})
endfunction()

# Runs a test executable's tests once more against simulated instruments that answer as
# general-purpose SCPI servers do (CR LF, an unsigned zero for "no error"), under a prefix.
function(linescope_test_generic_replies name label)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       TEST_PREFIX "GenericReplies."
                       PROPERTIES LABELS ${label}
                                  ENVIRONMENT "LINESCOPE_SIM_REPLY_STYLE=generic")
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(linescope_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND
       EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
