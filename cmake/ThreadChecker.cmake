# A ThreadSanitizer build (-DLINESCOPE_TSAN=ON): everything compiled and linked with the checker,
# and every program started with tests/support/tsan_child_start.cpp, which keeps the checker's
# view of a thread that starts child processes intact.
option(LINESCOPE_TSAN "Build with ThreadSanitizer" OFF)

if(LINESCOPE_TSAN)
  if(LINESCOPE_SANITIZE)
    message(FATAL_ERROR "LINESCOPE_TSAN and LINESCOPE_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  add_library(linescope_tsan_child_start OBJECT ${PROJECT_SOURCE_DIR}/tests/support/tsan_child_start.cpp)
endif()

# Called once every target is known.
function(linescope_thread_checker_programs)
  if(NOT LINESCOPE_TSAN)
    return()
  endif()
  linescope_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${target} PRIVATE linescope_tsan_child_start)
    endif()
  endforeach()
endfunction()
