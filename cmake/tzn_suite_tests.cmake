# Run after a test program is linked (cmake -P): lists its GoogleTest cases and writes a CTest
# file with one entry per suite, so a suite's cases share one sanitized process start instead of
# paying one each. A suite named in SPLIT_SUITES ("Suite=N") runs as N entries, so no entry
# holds a long run of slow cases, and they are given a cost to start first (a fresh build has no
# timings); one of more than MAX_CASES cases is split the same way. An entry's name is the suite's ("Suite", or "Suite.2of3"), and gtest's own lines
# in its output name each case that failed. A suite whose name matches CASE_SUITES runs one
# entry per case ("Suite.Case"): its cases drive real processes for tens of seconds each, and
# they start first (COST 30 unless claimed otherwise).
# CLAIMS holds what an entry was measured to use (scripts/measure_tests.py): "Name=P[,[C][,M]]"
# gives the entries of suite or case Name P processors (to a tenth: "0.2" for a case that waits
# on the game's clocks), COST C (about its wall seconds, so the longest start first on a build
# without timings) and M MB of the mem_mb pool. Processors are claimed as tenths of ctest's
# "cpu" resource (scripts/test_resources.sh), not PROCESSORS, so ctest's -j bounds the processes
# and a waiting case holds only the share of a core it uses; an entry claims a whole one unless
# told otherwise. Every entry holds memory of the pool: DEFAULT_MEM MB (the program's largest
# entry that CLAIMS names no memory for) unless its claim gives M.
#
# Inputs (-D): TEST_EXECUTABLE, TEST_WORKING_DIR, TEST_FILTER, TEST_PROPERTIES (a list of
# property/value pairs), SPLIT_SUITES, CASE_SUITES, CLAIMS, DEFAULT_MEM, GROUP_SUITES, MAX_CASES,
# CTEST_FILE, TEST_DISCOVERY_TIMEOUT.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/tzn_start_order.cmake)

if(NOT DEFAULT_MEM MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "${TEST_EXECUTABLE}: DEFAULT_MEM must be the MB its entries hold, not \"${DEFAULT_MEM}\"")
endif()

if(NOT DEFINED TEST_FILTER OR TEST_FILTER STREQUAL "")
  set(TEST_FILTER "*")
endif()

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${TEST_FILTER}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_err
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "listing the cases of ${TEST_EXECUTABLE} failed (${status}):\n${listing}\n${listing_err}")
endif()

# The listing: "Suite." (or "Prefix/Suite.  # TypeParam = ...") and then "  Case" lines
# (a parameterised case carries "  # GetParam() = ..."). Each case's full name is kept, since
# a split suite filters by names.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line STREQUAL "" OR line MATCHES "^Running main\\(\\)")
    continue()
  endif()
  string(REGEX REPLACE " *#.*" "" name "${line}")
  if(NOT line MATCHES "^ ")
    string(REGEX REPLACE "\\.$" "" suite "${name}")
    list(APPEND suites "${suite}")
    set(cases_${suite} "")
  else()
    string(STRIP "${name}" name)
    list(APPEND cases_${suite} "${suite}.${name}")
  endif()
endforeach()

foreach(entry IN LISTS SPLIT_SUITES)
  string(REGEX MATCH "^([^=]+)=([0-9]+)$" ok "${entry}")
  if(NOT ok)
    message(FATAL_ERROR "a split is written Suite=N, not \"${entry}\"")
  endif()
  if(NOT CMAKE_MATCH_1 IN_LIST suites)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no suite ${CMAKE_MATCH_1} to split")
  endif()
  set(split_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()

foreach(entry IN LISTS CLAIMS)
  string(REGEX MATCH "^([^=]+)=([0-9]+)(\\.([0-9]))?(,([0-9]*))?(,([0-9]+))?$" ok "${entry}")
  if(NOT ok)
    message(FATAL_ERROR "a claim is written Name=PROCESSORS[.TENTH][,[COST][,MEM_MB]], not \"${entry}\"")
  endif()
  set(claim "${CMAKE_MATCH_1}")
  set(claim_tenths "${CMAKE_MATCH_4}")
  if(claim_tenths STREQUAL "")
    set(claim_tenths 0)
  endif()
  math(EXPR claim_tenths "${CMAKE_MATCH_2} * 10 + ${claim_tenths}")
  if(claim_tenths EQUAL 0)
    message(FATAL_ERROR "a claim of no processor at all: \"${entry}\"")
  endif()
  set(claim_cost "${CMAKE_MATCH_6}")
  set(claim_mem "${CMAKE_MATCH_8}")
  if(claim_mem STREQUAL "")
    set(claim_mem ${DEFAULT_MEM})
  endif()
  string(REGEX REPLACE "\\..*" "" claimed_suite "${claim}")
  if(NOT claimed_suite IN_LIST suites OR (NOT claim STREQUAL claimed_suite AND NOT claim IN_LIST cases_${claimed_suite}))
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no suite or case ${claim} to claim for")
  endif()
  # One group: ctest hands a group's slots of every resource from one instance, and there is one.
  set(claim_${claim} " RESOURCE_GROUPS cpu:${claim_tenths},mem_mb:${claim_mem}")
  if(claim_cost)
    string(APPEND claim_${claim} " COST ${claim_cost}")
  endif()
endforeach()

# Bracket arguments keep names with any character intact in the generated file.
set(props "")
foreach(p IN LISTS TEST_PROPERTIES)
  string(APPEND props " [==[${p}]==]")
endforeach()
set(out "")
macro(emit name filter extra)
  set(claimed "${extra}")
  if(NOT claimed MATCHES " RESOURCE_GROUPS ")
    string(APPEND claimed " RESOURCE_GROUPS cpu:10,mem_mb:${DEFAULT_MEM}")
  endif()
  string(REGEX MATCH " RESOURCE_GROUPS cpu:([0-9]+)" _ "${claimed}")
  set(emit_tenths "${CMAKE_MATCH_1}")
  set(emit_cost 0)
  if(claimed MATCHES " COST ([0-9.]+)")
    set(emit_cost "${CMAKE_MATCH_1}")
    string(REGEX REPLACE " COST [0-9.]+" "" claimed "${claimed}")
  endif()
  tzn_start_order(emit_cost ${emit_cost} ${emit_tenths})
  if(NOT emit_cost STREQUAL "0")
    string(APPEND claimed " COST ${emit_cost}")
  endif()
  string(APPEND out
    "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]${props}${claimed})\n")
endmacro()

# With GROUP_SUITES, suites that need no entry of their own share one, in their order, up to
# MAX_CASES cases: a sanitized test program's start (half a second for the client's) costs more
# than most suites' cases, which all run in one program as well. The entry's name joins its
# suites' ("SuiteA+SuiteB"), so `ctest -R SuiteB` still finds it.
set(group_names "")
set(group_filters "")
set(group_count 0)
macro(flush_group)
  if(group_names)
    list(JOIN group_names "+" group_name)
    list(JOIN group_filters ":" group_filter)
    emit("${group_name}" "${group_filter}" "")
  endif()
  set(group_names "")
  set(group_filters "")
  set(group_count 0)
endmacro()

foreach(suite IN LISTS suites)
  list(LENGTH cases_${suite} count)
  if(count EQUAL 0)
    continue()
  endif()
  if(CASE_SUITES AND suite MATCHES "${CASE_SUITES}")
    foreach(case IN LISTS cases_${suite})
      if(DEFINED claim_${case})
        set(extra "${claim_${case}}")
      elseif(DEFINED claim_${suite})
        set(extra "${claim_${suite}}")
      else()
        set(extra "")
      endif()
      if(NOT extra MATCHES " COST ")
        string(APPEND extra " COST 30")
      endif()
      # gtest's line for a case that skipped itself: "[  SKIPPED ] Suite.Case".
      emit("${case}" "${case}" "${extra} SKIP_REGULAR_EXPRESSION [==[[[]  SKIPPED ]]==]")
    endforeach()
    continue()
  endif()
  set(parts 1)
  set(extra "")
  if(DEFINED claim_${suite})
    set(extra "${claim_${suite}}")
  endif()
  if(DEFINED split_${suite})
    set(parts ${split_${suite}})
    if(NOT extra MATCHES " COST ")
      string(APPEND extra " COST 20")
    endif()
  endif()
  math(EXPR by_count "(${count} + ${MAX_CASES} - 1) / ${MAX_CASES}")
  if(by_count GREATER parts)
    set(parts ${by_count})
  endif()
  if(parts GREATER count)
    set(parts ${count})
  endif()
  if(parts EQUAL 1 AND GROUP_SUITES AND extra STREQUAL "")
    math(EXPR together "${group_count} + ${count}")
    if(together GREATER MAX_CASES)
      flush_group()
      set(together ${count})
    endif()
    list(APPEND group_names "${suite}")
    list(APPEND group_filters "${suite}.*")
    set(group_count ${together})
    continue()
  endif()
  if(parts EQUAL 1)
    emit("${suite}" "${suite}.*" "${extra}")
    continue()
  endif()
  # Dealt out in turn: the slow cases of a suite tend to sit together in its file, and dealing
  # spreads them over the parts.
  math(EXPR last "${parts} - 1")
  foreach(part RANGE ${last})
    set(filter "")
    math(EXPR top "${count} - 1")
    foreach(i RANGE ${part} ${top} ${parts})
      list(GET cases_${suite} ${i} case)
      string(APPEND filter ":${case}")
    endforeach()
    string(SUBSTRING "${filter}" 1 -1 filter)
    math(EXPR shown "${part} + 1")
    emit("${suite}.${shown}of${parts}" "${filter}" "${extra}")
  endforeach()
endforeach()
flush_group()

file(WRITE "${CTEST_FILE}" "${out}")
