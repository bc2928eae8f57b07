# What makes the build faster without changing what it builds: a compiler cache and a faster linker
# when the machine has them, and precompiled Qt, standard library and GoogleTest headers.

option(LINESCOPE_CCACHE "Compile through ccache when it is installed" ON)
option(LINESCOPE_FAST_LINKER "Link with mold, or else lld, when one is installed" ON)
option(LINESCOPE_PCH "Precompile the Qt, standard library and GoogleTest headers" ON)
option(LINESCOPE_UNITY "Compile each target's sources in batches of several files" ON)
set(LINESCOPE_UNITY_BATCH_SIZE 8 CACHE STRING "Sources compiled together in one batch")

if(LINESCOPE_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${LINESCOPE_UNITY_BATCH_SIZE})
  # In a batch each source is an included file to GCC, which then takes a coroutine frame that
  # holds a type of the source's own anonymous namespace for a header's mistake.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

if(LINESCOPE_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(LINESCOPE_CCACHE_PROGRAM ccache)
  if(LINESCOPE_CCACHE_PROGRAM)
    # Without the sloppiness the cache takes no compile that uses a precompiled header. Paths
    # below the source folder are hashed relative to it and the working folder not at all, so a
    # second clone on the same machine finds the first one's compiles.
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
        CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${LINESCOPE_CCACHE_PROGRAM})
  endif()
endif()

if(LINESCOPE_FAST_LINKER AND NOT CMAKE_CXX_FLAGS MATCHES "-fuse-ld=" AND
   NOT CMAKE_EXE_LINKER_FLAGS MATCHES "-fuse-ld=")
  find_program(LINESCOPE_MOLD_PROGRAM mold)
  find_program(LINESCOPE_LLD_PROGRAM ld.lld)
  if(LINESCOPE_MOLD_PROGRAM)
    add_link_options(-fuse-ld=mold)
  elseif(LINESCOPE_LLD_PROGRAM)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Sources that define a name of their own anonymous namespace (or a macro) that another source of
# the same target defines too: each is compiled by itself, never in a batch.
set(LINESCOPE_UNITY_SKIP
    shell/dialogs/database_clean_dialog.cpp
    shell/vell_app.cpp
    shell/views/measurements_window.cpp
    tests/gui/shell/logging_dialogs_test.cpp
    tests/gui/shell/reports_dialogs_test.cpp
    tests/integration/results/no_data_suite.cpp
    tests/integration/session/slow_link_test.cpp
    tests/unit/monitoring/episode_test.cpp
    tests/unit/monitoring/measurement_follower_test.cpp
    tests/unit/remotegui/start_script_test.cpp
    tests/unit/results/run_history_test.cpp
    tests/unit/session/logging_catalogue_test.cpp)

# Called once every target is known.
function(linescope_unity_exclusions)
  if(NOT LINESCOPE_UNITY)
    return()
  endif()
  set(skipped)
  foreach(file ${LINESCOPE_UNITY_SKIP})
    list(APPEND skipped ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  linescope_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    if(NOT sources)
      continue()
    endif()
    foreach(source ${sources})
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      if(path IN_LIST skipped)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# The headers most files include, in one precompiled header per kind of target: GCC refuses a
# header made with other predefined macros (a Qt module's QT_..._LIB, -Wpedantic's), so a kind is
# the set of Qt modules a target uses, with or without GoogleTest. Clang is stricter; GCC only.
set(LINESCOPE_PCH_CORE
    <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <utility> <vector>
    <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
    <QList> <QObject> <QString> <QStringList> <QThread> <QTimer> <QtGlobal>)
set(LINESCOPE_PCH_WIDGETS
    <QApplication> <QDialog> <QDialogButtonBox> <QHBoxLayout> <QLabel> <QLineEdit> <QPushButton>
    <QVBoxLayout> <QWidget>)
set(LINESCOPE_PCH_TESTS <gmock/gmock.h> <gtest/gtest.h> <QJsonDocument> <QJsonObject> <QProcess>
    <QTemporaryDir>)

# Collects into out the libraries target links, and the ones they pass on, by name.
function(linescope_linked_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    # Imported targets of a sub-folder are not seen here, and Qt's own links do not matter (a
    # holder that links the same modules gets them too); their names still count.
    if(NOT TARGET ${current} OR current MATCHES "^(Qt6|GTest)::")
      list(APPEND seen ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    set(links)
    if(current STREQUAL target)
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(passed ${current} INTERFACE_LINK_LIBRARIES)
    if(passed)
      list(APPEND links ${passed})
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:x> carries a static library's own dependencies.
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(link MATCHES "^[A-Za-z0-9_:.+-]+$")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(linescope_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    linescope_targets_below(${child} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# One holder library per kind makes the header; each C++ target of ours that links Qt reuses the
# header of its kind. Called once every target is defined.
function(linescope_precompile_headers)
  if(NOT LINESCOPE_PCH OR LINESCOPE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  linescope_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(holder_source ${PROJECT_BINARY_DIR}/linescope_pch.cpp)
  file(CONFIGURE OUTPUT ${holder_source} CONTENT "// Holds a precompiled header.\n")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.cpp")
      continue()
    endif()
    # The header is made with our warning options: -Wpedantic changes the predefined macros.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT "-Wpedantic" IN_LIST options)
      continue()
    endif()
    linescope_linked_closure(${target} closure)
    if(NOT "Qt6::Core" IN_LIST closure)
      continue()
    endif()
    # GCC refuses the header when a Qt module's macro (QT_NETWORK_LIB...) differs, so the kind
    # names the Qt modules the target uses.
    set(modules)
    foreach(link ${closure})
      if(link MATCHES "^Qt6::(.+)$")
        list(APPEND modules ${CMAKE_MATCH_1})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES modules)
    list(SORT modules)
    # Qt's test library names each target's own folder in a macro: no header can be shared.
    if("Test" IN_LIST modules)
      continue()
    endif()
    set(headers ${LINESCOPE_PCH_CORE})
    if("Widgets" IN_LIST modules)
      list(APPEND headers ${LINESCOPE_PCH_WIDGETS})
    endif()
    set(tests OFF)
    if("GTest::gtest" IN_LIST closure OR "GTest::GTest" IN_LIST closure)
      set(tests ON)
      list(APPEND headers ${LINESCOPE_PCH_TESTS})
    endif()
    string(REPLACE ";" "_" kind "${modules}")
    string(TOLOWER "linescope_pch_${kind}" holder)
    if(tests)
      string(APPEND holder "_tests")
    endif()
    if(NOT TARGET ${holder})
      add_library(${holder} STATIC ${holder_source})
      set_target_properties(${holder} PROPERTIES AUTOMOC OFF)
      linescope_warnings(${holder})
      foreach(module ${modules})
        # A module whose CMake files do not load (the HTTP server's) brings no macro either.
        find_package(Qt6 QUIET COMPONENTS ${module})
        if(TARGET Qt6::${module})
          target_link_libraries(${holder} PRIVATE Qt6::${module})
        endif()
      endforeach()
      if(tests)
        target_link_libraries(${holder} PRIVATE GTest::gtest GTest::gmock)
      endif()
      target_precompile_headers(${holder} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
  endforeach()
endfunction()
