# Our own code builds with warnings as errors; third-party headers come in as system headers.
function(linescope_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wold-style-cast -Wcast-align -Woverloaded-virtual
                                           -Wformat=2 -Werror)
endfunction()

# The include root of one source folder: <build>/include/<folder> holds a link named after the
# folder that points at it, so "<folder>/x.h" is found there and nothing of any other folder is.
function(linescope_include_root folder out)
  set(root ${CMAKE_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# One static library per layer folder (linescope_<folder>, or FOLDER given). It sees its own folder and, through
# the layers it links, theirs: a layer links only the layers beneath it, so an include of a higher
# layer does not compile.
function(linescope_layer name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;DEPENDS" ${ARGN})
  string(REGEX REPLACE "^linescope_" "" folder ${name})
  # A second library of a layer's folder names the folder.
  if(ARG_FOLDER)
    set(folder ${ARG_FOLDER})
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  linescope_include_root(${folder} root)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  linescope_warnings(${name})
endfunction()

# A test executable: GoogleTest with a Qt core application around it, discovered by CTest with
# the given label (unit, integration, gui, postgres).
function(linescope_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  linescope_include_root(tests tests_root)
  target_include_directories(${name} PRIVATE ${tests_root})
  target_link_libraries(${name} PRIVATE linescope_test_main ${ARG_DEPENDS})
  linescope_warnings(${name})
  # A build that runs no PostgreSQL test leaves their programs out of "all" and their tests out of CTest.
  if(ARG_LABEL STREQUAL "postgres" AND NOT LINESCOPE_BUILD_POSTGRES_TESTS)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${ARG_LABEL})
endfunction()

# Runs a test executable's tests once more against simulated instruments that answer as
# general-purpose SCPI servers do (CR LF, an unsigned zero for "no error"), under a prefix.
function(linescope_test_generic_replies name label)
  get_target_property(left_out ${name} EXCLUDE_FROM_ALL)
  if(left_out)
    return()
  endif()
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
