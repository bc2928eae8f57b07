# Every header compiles on its own: one small source per header that includes only it, outside any
# unity batch, so no source before it in a batch hides an include of the project's headers that it
# lacks. The precompiled Qt and standard headers stay, as for every source: parsing those again
# for each header would cost as much as the rest of the build.
option(LINESCOPE_HEADER_CHECK "Compile each of the project's headers on its own" ON)

# Headers that do not compile on their own yet: each needs another header included before it.
set(LINESCOPE_HEADER_CHECK_SKIP shell/frames/main_frame.h)

# Checks the headers under folder (relative to the project) with the include paths, definitions
# and options of target, and the usage requirements of the other targets given.
function(linescope_check_headers folder target)
  if(NOT TARGET ${target})
    return()
  endif()
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(REMOVE_ITEM headers ${LINESCOPE_HEADER_CHECK_SKIP})
  if(NOT headers)
    return()
  endif()
  string(MAKE_C_IDENTIFIER "linescope_headers_${folder}" checker)
  set(sources)
  foreach(header ${headers})
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(source ${CMAKE_BINARY_DIR}/header_check/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${checker} OBJECT ${sources})
  set_target_properties(${checker} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_include_directories(${checker} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${checker} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    get_target_property(links ${target} LINK_LIBRARIES)
    target_link_libraries(${checker} PRIVATE ${links})
  else()
    target_link_libraries(${checker} PRIVATE ${target})
  endif()
  target_link_libraries(${checker} PRIVATE ${ARGN})
  linescope_warnings(${checker})
endfunction()

# Called once every target is known, before the precompiled headers are given out.
function(linescope_header_checks)
  if(NOT LINESCOPE_HEADER_CHECK)
    return()
  endif()
  foreach(layer platform link monitoring session results remotegui app shell cli)
    linescope_check_headers(${layer} linescope_${layer})
  endforeach()
  linescope_check_headers(install qvm_install_core)
  linescope_check_headers(simulator m318v-sim)
  # The tests' shared helpers serve tests of every layer below the windows.
  linescope_check_headers(tests/support linescope_test_support linescope_app)
endfunction()
