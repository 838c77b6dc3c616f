# Shared build rules for the project's libraries, tests, benchmarks and fuzz targets.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/tzn_start_order.cmake)

find_package(Threads REQUIRED)

if(TZN_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(TZN_BENCH)
  find_package(benchmark REQUIRED)
endif()

add_library(tzn_options INTERFACE)
target_compile_options(tzn_options INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers
  -ffp-contract=off -fno-fast-math)
target_include_directories(tzn_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tzn_options INTERFACE Threads::Threads)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates std::expected on a concepts level that clang implements
  # but does not advertise yet.
  target_compile_options(tzn_options INTERFACE
    -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()

if(TZN_SANITIZE)
  target_compile_options(tzn_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tzn_options INTERFACE -fsanitize=address,undefined)
  # The sanitized programs run only under the tests, thousands of times. Linked position
  # dependent, the checks' static records (about 240 MB in the client's programs) need no
  # relocation at start: a process starts two to three times faster and holds 200 MB less.
  target_link_options(tzn_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
  # LLVM's linker (scripts/deps.sh installs it) links the big sanitized programs about four
  # times faster than the default one (client_tests 3 s against 14), and what it lays out
  # starts about a tenth sooner, which each of the thousands of test processes pays.
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld TZN_HAVE_LLD)
  if(TZN_HAVE_LLD)
    target_link_options(tzn_options INTERFACE -fuse-ld=lld)
  endif()
endif()

set(TZN_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined)
if(TZN_FUZZ)
  target_compile_options(tzn_options INTERFACE ${TZN_FUZZ_FLAGS} -fno-omit-frame-pointer)
  target_link_options(tzn_options INTERFACE -fsanitize=address,undefined)
endif()

# The main of the test programs that drive a GL driver (link GTest::gtest, not gtest_main).
set(TZN_GL_TESTS_MAIN ${PROJECT_SOURCE_DIR}/src/platform/testing/gl_tests_main.cpp)

# tzn_library(NAME DEPS <libs...> [EXCLUDE <files...>])
# Every .cpp below src/NAME except tests/, bench/, fuzz/ and main.cpp.
function(tzn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  # Filtered by the path below the library's folder, so a checkout whose own path holds a
  # "bench" or "tests" folder keeps its sources.
  file(GLOB_RECURSE sources RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM sources PREPEND "/")
  list(FILTER sources EXCLUDE REGEX "/(tests|bench|fuzz)/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  list(TRANSFORM sources PREPEND "${CMAKE_CURRENT_SOURCE_DIR}")
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC tzn_options ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tzn_options ${ARG_DEPS})
  endif()
endfunction()

# tzn_test_paths(TARGET NAME VALUE [NAME VALUE ...]): folders and programs a test or benchmark
# target reads, as macros of a generated "test_paths.hpp" in the target's include path, each
# calling a function that returns its text. A compile definition would put the clone's absolute
# paths on every file's command line, and a header holding them would be hashed into every file
# that includes it: a second clone of the sources would miss the compiler cache for all of them.
# The texts are in a generated "test_paths.cpp" of the target's own, the one file that misses.
# Values may hold generator expressions ($<TARGET_FILE:...>).
function(tzn_test_paths target)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    set_property(TARGET ${target} APPEND PROPERTY TZN_TEST_PATH_DECLS
                 "TZN_DECLARE_TEST_PATH(${name})\n#define ${name} (::tzn_test_paths::${name}())")
    set_property(TARGET ${target} APPEND PROPERTY TZN_TEST_PATH_DEFS "TZN_DEFINE_TEST_PATH(${name}, \"${value}\")")
  endwhile()
  get_property(generated TARGET ${target} PROPERTY TZN_TEST_PATHS_DIR SET)
  if(NOT generated)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths)
    set(paths "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},TZN_TEST_PATH_DECLS>>")
    file(GENERATE OUTPUT ${dir}/test_paths.hpp CONTENT
         "#pragma once\n// Made by the build: the folders and programs these tests read, defined in test_paths.cpp.\n#define TZN_DECLARE_TEST_PATH(name) namespace tzn_test_paths { const char* name(); }\n$<JOIN:${paths},\n>\n")
    set(paths "$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},TZN_TEST_PATH_DEFS>>")
    file(GENERATE OUTPUT ${dir}/test_paths.cpp CONTENT
         "// Made by the build: the folders and programs these tests read.\n#define TZN_DEFINE_TEST_PATH(name, value) namespace tzn_test_paths { const char* name(); const char* name() { return value; } }\n$<JOIN:${paths},\n>\n")
    target_sources(${target} PRIVATE ${dir}/test_paths.cpp)
    target_include_directories(${target} PRIVATE ${dir})
    set_property(TARGET ${target} PROPERTY TZN_TEST_PATHS_DIR ${dir})
  endif()
endfunction()

# tzn_suite_tests(TARGET [GROUP] [FILTER <gtest filter>] [SPLIT <Suite=N...>] [CASES <suite regex>]
#                 [CLAIMS <Name=P[,C[,M]]...>] MEM <MB> [PROPERTIES <props...>])
# One CTest entry per GoogleTest suite of TARGET (cmake/tzn_suite_tests.cmake writes them once
# the program is linked). A unit case costs little next to a sanitized process start, which the
# suite's cases then pay once. A suite in SPLIT runs as N entries, one of more than 40 cases as
# several, so an entry stays short enough to spread over the cores; a suite matching CASES runs
# one entry per case. CLAIMS gives a suite's or a case's entries the processors, cost and memory
# they were measured to use, MEM the memory of every entry it names none for. With GROUP the other suites share entries of up to 40 cases: the
# client's 443 small suites ran in 368 s as an entry each and in 131 s as one program.
set(TZN_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/tzn_suite_tests.cmake)
function(tzn_suite_tests target)
  cmake_parse_arguments(ARG "GROUP" "FILTER;CASES;MEM" "SPLIT;CLAIMS;PROPERTIES" ${ARGN})
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR} -D "TEST_FILTER=${ARG_FILTER}"
            -D "TEST_PROPERTIES=${ARG_PROPERTIES}" -D "SPLIT_SUITES=${ARG_SPLIT}" -D "CASE_SUITES=${ARG_CASES}"
            -D "CLAIMS=${ARG_CLAIMS}" -D "DEFAULT_MEM=${ARG_MEM}" -D GROUP_SUITES=${ARG_GROUP} -D MAX_CASES=40
            -D TEST_DISCOVERY_TIMEOUT=60 -D CTEST_FILE=${tests_file} -P ${TZN_SUITE_TESTS_SCRIPT}
    VERBATIM)
  # The entries are written after a link: a changed script links the program again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${TZN_SUITE_TESTS_SCRIPT})
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${tests_file}\")\n  include(\"${tests_file}\")\nelse()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n  set_tests_properties(${target}_NOT_BUILT PROPERTIES RESOURCE_GROUPS cpu:10,mem_mb:100)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tzn_unity_batches(TARGET <sources variable>): the sources replaced by generated files that
# each include TZN_UNITY_BATCH_SIZE of them, in order, by their path below src/. CMake's own
# unity build includes each file by its absolute path, which a second clone's compiler cache
# would miss on every batch; a path below src/ goes through the include path the cache already
# makes relative. A file marked SKIP_UNITY_BUILD_INCLUSION is compiled on its own.
function(tzn_unity_batches target var)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity)
  set(out)
  set(content "")
  set(count 0)
  set(index 0)
  set(sources ${${var}})
  list(LENGTH sources left)
  foreach(src IN LISTS sources)
    math(EXPR left "${left} - 1")
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      list(APPEND out ${src})
    else()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${src})
      string(APPEND content "#include \"${rel}\"\n")
      math(EXPR count "${count} + 1")
    endif()
    if(count GREATER 0 AND (count EQUAL TZN_UNITY_BATCH_SIZE OR left EQUAL 0))
      set(unit ${dir}/batch_${index}.cpp)
      file(GENERATE OUTPUT ${unit} CONTENT "// Made by the build: one batch of ${target}'s sources.\n${content}")
      list(APPEND out ${unit})
      set(content "")
      set(count 0)
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()

# tzn_tests(LIB [DEPS <libs...>] [LABELS <labels...>] [SPLIT <Suite=N...>] [CLAIMS <Name=P[,C[,M]]...>]
#           MEM <MB>)
# One GoogleTest executable of every .cpp in tests/, discovered by CTest. MEM is the memory its
# entries claim where CLAIMS names none: what its largest such entry was measured to hold.
function(tzn_tests lib)
  if(NOT TZN_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "MEM" "DEPS;LABELS;SPLIT;CLAIMS" ${ARGN})
  if(NOT ARG_MEM)
    message(FATAL_ERROR "tzn_tests(${lib}): MEM, the MB its largest unclaimed entry holds, is missing")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(TZN_UNITY_TESTS)
    tzn_unity_batches(${lib}_tests sources)
  endif()
  add_executable(${lib}_tests ${sources})
  target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  # Tests write their scratch files under the build tree, whatever folder they run from.
  tzn_test_paths(${lib}_tests TZN_TEST_DATA "${CMAKE_CURRENT_SOURCE_DIR}/tests/data"
                 TZN_TEST_SCRATCH "${CMAKE_CURRENT_BINARY_DIR}/test-scratch")
  # The suites named "...Process" drive real server processes for tens of seconds: one entry
  # per case, and they start first, so the phase does not wait on one started last (a fresh
  # build has no timings).
  tzn_suite_tests(${lib}_tests GROUP CASES "Process$" SPLIT ${ARG_SPLIT} CLAIMS ${ARG_CLAIMS} MEM ${ARG_MEM}
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()

# tzn_bench(LIB [DEPS <libs...>]): one Google Benchmark executable of every .cpp in bench/.
function(tzn_bench lib)
  if(NOT TZN_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_bench ${sources})
  target_link_libraries(${lib}_bench PRIVATE ${lib} ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${lib}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# tzn_fuzz(LIB [DEPS <libs...>]): one libFuzzer executable per .cpp in fuzz/.
function(tzn_fuzz lib)
  if(NOT TZN_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
  foreach(src IN LISTS sources)
    get_filename_component(stem ${src} NAME_WE)
    set(target fuzz_${lib}_${stem})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${lib} ${ARG_DEPS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  endforeach()
endfunction()
