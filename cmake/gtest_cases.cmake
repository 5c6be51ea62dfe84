# Each case of a GoogleTest program its own CTest test, so that `ctest -j`
# runs them side by side. The cases are read from the program's sources:
# every line that begins with TEST( or TEST_F(, outside an "#ifdef _WIN32"
# (or "#ifndef _WIN32") that this build leaves out.
#
# gtest_cases(PREFIX SOURCES <files> COMMAND <command...>)
# adds PREFIX.Suite.Case, running COMMAND --gtest_filter=Suite.Case, and
# sets IPDAILYLIM_CASES_<PREFIX> to the names it added.
function(gtest_cases prefix)
  cmake_parse_arguments(arg "" "" "SOURCES;COMMAND" ${ARGN})
  set(names)
  foreach(source IN LISTS arg_SOURCES)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} lines REGEX "^(TEST(_F)?\\(|#if|#else|#endif)")
    # For each open #if: whether the lines around it are kept, and what
    # its condition is in this build (ON, OFF, or ANY for one not read here,
    # whose both sides are kept).
    set(outer_stack)
    set(cond_stack)
    set(kept ON)
    if(WIN32)
      set(windows ON)
      set(not_windows OFF)
    else()
      set(windows OFF)
      set(not_windows ON)
    endif()
    foreach(line IN LISTS lines)
      if(line MATCHES "^#if")
        set(cond ANY)
        if(line MATCHES "^#ifdef _WIN32")
          set(cond ${windows})
        elseif(line MATCHES "^#ifndef _WIN32")
          set(cond ${not_windows})
        endif()
        list(APPEND outer_stack ${kept})
        list(APPEND cond_stack ${cond})
        if(cond STREQUAL "OFF")
          set(kept OFF)
        endif()
      elseif(line MATCHES "^#else")
        list(GET outer_stack -1 kept)
        list(GET cond_stack -1 cond)
        if(cond STREQUAL "ON")
          set(kept OFF)
        endif()
      elseif(line MATCHES "^#endif")
        list(POP_BACK outer_stack kept)
        list(POP_BACK cond_stack cond)
      elseif(kept AND line MATCHES "^TEST(_F)?\\(([A-Za-z0-9_]+), *([A-Za-z0-9_]+)\\)")
        set(name ${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
        add_test(NAME ${prefix}.${name} COMMAND ${arg_COMMAND} --gtest_filter=${name})
        list(APPEND names ${prefix}.${name})
      endif()
    endforeach()
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "no test case found in the sources of ${prefix}")
  endif()
  # A filter that matches no case would pass in silence; a case that skips
  # is told as skipped.
  set_tests_properties(${names} PROPERTIES FAIL_REGULAR_EXPRESSION "Running 0 tests"
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\] 1 test")
  set(IPDAILYLIM_CASES_${prefix} ${names} PARENT_SCOPE)
endfunction()
