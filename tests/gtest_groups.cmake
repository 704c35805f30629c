# Registers a gtest binary's cases with ctest in groups: one process runs a
# whole test suite (with SPLIT_PARAMS: a suite's cases of one parameter, e.g.
# Sources/Params.*/PG), so that the Java VM, the sanitizer runtime and
# the connection set-up are paid once per group instead of once per case.
# gtest names every failing case in the group's output.
#
#   kvt_gtest(target [LABELS l...] [TIMEOUT seconds-per-case] [ENVIRONMENT VAR=value...]
#             [SPLIT_PARAMS] [SOLO gtest-filter])
#
# SOLO names cases (a gtest filter, e.g. "AgentServer.*:Foo.Bar") that need a
# process of their own (a fresh VM, process-wide state); each is a ctest test
# named Suite.Case. One case at a time:
#   ctest -R 'Sources/Params\.\*/PG'                          (its group), or
#   build/tests/odbc/dm_tests --gtest_filter='Sources/Params.ValuesOfManyCTypesRoundTrip/PG'
# (with the environment of scripts/test.sh),
# or configure with -DKVT_TESTS_PER_CASE=ON for one ctest test per case
# (ctest -R 'Suite\.Case' as with gtest_discover_tests).
#
# Run with -P, the file lists the binary's cases and writes the groups.
if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND "${EXE}" --gtest_list_tests OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 60)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${rc}):\n${out}")
  endif()
  # The printed parameter values may hold any character: drop them.
  string(REGEX REPLACE "  #[^\n]*" "" out "${out}")
  string(REPLACE ";" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")
  set(solo_regexes "")
  string(REPLACE ":" ";" solo_patterns "${SOLO}")
  foreach(p IN LISTS solo_patterns)
    string(REPLACE "." "\\." p "${p}")
    string(REPLACE "*" ".*" p "${p}")
    string(REPLACE "?" "." p "${p}")
    list(APPEND solo_regexes "^${p}$")
  endforeach()
  set(keys "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      continue()
    elseif(NOT line MATCHES "^  +([^ ]+)" OR suite STREQUAL "")
      continue()
    endif()
    set(name "${suite}.${CMAKE_MATCH_1}")
    if(GROUP STREQUAL "case")
      set(key "${name}")
    elseif(GROUP STREQUAL "param" AND name MATCHES "/([^/]+)$")
      set(key "${suite}.*/${CMAKE_MATCH_1}")
    else()
      set(key "${suite}.*")
    endif()
    foreach(re IN LISTS solo_regexes)
      if(name MATCHES "${re}")
        string(MAKE_C_IDENTIFIER "${key}" id)
        string(APPEND exclude_${id} ":${name}")
        set(key "${name}")
        break()
      endif()
    endforeach()
    string(MAKE_C_IDENTIFIER "${key}" id)
    if(NOT DEFINED count_${id})
      list(APPEND keys "${key}")
      set(count_${id} 0)
    endif()
    math(EXPR count_${id} "${count_${id}} + 1")
  endforeach()
  set(script "")
  foreach(key IN LISTS keys)
    string(MAKE_C_IDENTIFIER "${key}" id)
    set(filter "${key}")
    if(DEFINED exclude_${id})
      string(SUBSTRING "${exclude_${id}}" 1 -1 minus)
      string(APPEND filter "-${minus}")
    endif()
    string(APPEND script "kvt_gtest_add([==[${key}]==] [==[${filter}]==] ${count_${id}})\n")
  endforeach()
  file(WRITE "${OUT}" "${script}")
  return()
endif()

option(KVT_TESTS_PER_CASE "One ctest test (and process) per gtest case" OFF)
set(KVT_GTEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(kvt_gtest target)
  cmake_parse_arguments(arg "SPLIT_PARAMS" "TIMEOUT;SOLO" "LABELS;ENVIRONMENT" ${ARGN})
  set(group suite)
  if(KVT_TESTS_PER_CASE)
    set(group case)
  elseif(arg_SPLIT_PARAMS)
    set(group param)
  endif()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target})
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${base}_groups.cmake
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOUT=${base}_groups.cmake -DGROUP=${group}
            -DSOLO=${arg_SOLO} -P ${KVT_GTEST_GROUPS_SCRIPT}
    VERBATIM)
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(props "WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]")
  if(arg_LABELS)
    string(APPEND props " LABELS [==[${arg_LABELS}]==]")
  endif()
  if(arg_ENVIRONMENT)
    string(APPEND props " ENVIRONMENT [==[${arg_ENVIRONMENT}]==]")
  endif()
  set(timeout "")
  if(arg_TIMEOUT)
    set(timeout "  math(EXPR limit \"${arg_TIMEOUT} * \${count}\")\n")
    string(APPEND timeout "  set_tests_properties(\"\${name}\" PROPERTIES TIMEOUT \${limit})\n")
  endif()
  # A group's time limit is the cases' limits added up; a lone case's skip
  # shows as a skip in ctest (in a group gtest lists the skipped cases).
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT
"function(kvt_gtest_add name filter count)
  add_test(\"\${name}\" ${emulator} [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${filter}\")
  set_tests_properties(\"\${name}\" PROPERTIES ${props})
${timeout}  # The groups on Derby share one server, whose DDL waits on the others' locks.
  if(name MATCHES \"Derby\")
    set_tests_properties(\"\${name}\" PROPERTIES RESOURCE_LOCK kvt_derby)
  endif()
  # The lock-wait groups on PostgreSQL lock its system catalogs, which every
  # other session of the database reads (a deadlock or a wait for them): they
  # run alone.
  if(name MATCHES \"Liveness.*/PG_\")
    set_tests_properties(\"\${name}\" PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(count EQUAL 1)
    set_tests_properties(\"\${name}\" PROPERTIES SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])
  endif()
endfunction()
if(EXISTS [==[${base}_groups.cmake]==])
  include([==[${base}_groups.cmake]==])
else()
  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
