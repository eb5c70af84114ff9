# A module is a static library built from every .cpp below src/<dir>; its tests are
# every *_test.cpp below tests/<dir>, built into one binary per module. The folder is the
# module's name unless DIR names another (server/api); EXCLUDE names folders below it that
# are modules of their own.
set(TALLYPORT_MODULES "" CACHE INTERNAL "")

function(tallyport_module_files out root dir excludes)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS ${root}/${dir}/${ARGN})
  foreach(sub IN LISTS excludes)
    list(FILTER found EXCLUDE REGEX "^${root}/${sub}/")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A module's sources are compiled eight to a unit (a unity build): most of a file's compile
# time is the headers and templates it shares with its neighbours (the JSON codec, Beast, the
# standard library), which a unit parses, instantiates and optimises once. Every file-local
# name is unique within its module for that reason. Off for a developer who edits one file at
# a time and wants only that file rebuilt.
option(TALLYPORT_UNITY_LIBRARIES "Compile each module's sources several to a unit" ON)
set(TALLYPORT_UNITY_BATCH 8 CACHE STRING "Source files compiled together in one unit")

function(tallyport_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${name})
  endif()
  set(TALLYPORT_MODULE_DIR_${name} ${M_DIR} CACHE INTERNAL "")
  set(TALLYPORT_MODULE_EXCLUDE_${name} "${M_EXCLUDE}" CACHE INTERNAL "")
  tallyport_module_files(sources ${CMAKE_SOURCE_DIR}/src ${M_DIR} "${M_EXCLUDE}" *.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/src/[a-z_]+/program\\.cpp$")
  if(sources)
    add_library(tallyport_${name} STATIC ${sources})
    if(TALLYPORT_UNITY_LIBRARIES)
      set_target_properties(tallyport_${name} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${TALLYPORT_UNITY_BATCH})
    endif()
  else()
    add_library(tallyport_${name} INTERFACE)
  endif()
  if(sources)
    target_include_directories(tallyport_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tallyport_${name} PUBLIC ${M_DEPS})
  else()
    target_include_directories(tallyport_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tallyport_${name} INTERFACE ${M_DEPS})
  endif()
  set(TALLYPORT_MODULES ${TALLYPORT_MODULES} ${name} CACHE INTERNAL "")
endfunction()

# Seconds a test of each label may take: several times the slowest test of the label, as
# sanitizer builds and a loaded machine run slower.
set(TALLYPORT_UNIT_TIMEOUT 120)
set(TALLYPORT_INTEGRATION_TIMEOUT 180)
if(TALLYPORT_SANITIZE_THREAD)
  # ThreadSanitizer makes compute-bound tests five to fifteen times slower.
  set(TALLYPORT_UNIT_TIMEOUT 900)
  set(TALLYPORT_INTEGRATION_TIMEOUT 900)
endif()

# A tree built for one kind of run (ThreadSanitizer) may build the tests of some modules only.
set(TALLYPORT_TEST_MODULES "" CACHE STRING "Modules whose tests are built; all when empty")

# The same for the test binaries.
option(TALLYPORT_UNITY_TESTS "Compile each module's test files several to a unit" ON)

function(tallyport_module_tests)
  foreach(name IN LISTS TALLYPORT_MODULES)
    if(TALLYPORT_TEST_MODULES AND NOT name IN_LIST TALLYPORT_TEST_MODULES)
      continue()
    endif()
    tallyport_module_files(tests ${CMAKE_SOURCE_DIR}/tests ${TALLYPORT_MODULE_DIR_${name}}
                           "${TALLYPORT_MODULE_EXCLUDE_${name}}" *_test.cpp)
    if(NOT tests)
      continue()
    endif()
    add_executable(${name}_tests ${tests})
    # A module's test files are compiled several to a unit: they share gtest, the standard
    # library and their fixtures, whose templates each file would otherwise instantiate and
    # optimise again (eight route test files build in a quarter of the time together).
    if(TALLYPORT_UNITY_TESTS)
      set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${TALLYPORT_UNITY_BATCH})
    endif()
    target_link_libraries(${name}_tests PRIVATE tallyport_${name} tallyport_test_support)
    target_compile_definitions(${name}_tests PRIVATE
      TALLYPORT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TALLYPORT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # The tests' own code is built at -O1 in every optimised build (-Og with g++, which compiles
    # the test files in a seventh less time than its -O1): it is mostly calls into the libraries,
    # which keep the build's level, and -O1 takes half the compile time of -O3. There g++ 12
    # reports a std::optional of a vector or a struct returned through a temporary as maybe used
    # uninitialized where it cannot be; the libraries, at their own level, keep the check.
    if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
      target_compile_options(${name}_tests PRIVATE $<IF:$<CXX_COMPILER_ID:GNU>,-Og,-O1>
                             $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
    endif()
    # Which tests run beside others, by name (the same rule holds for tests added by hand):
    # - `*Slow*` (in the suite's or the test's name): the test runs alone (RUN_SERIAL), as it
    #   measures how long its own work takes against a bound (a linear-time check, the
    #   hundred-thousand-indicator pull) or needs the machine to itself (most of its memory,
    #   every core, a figure like a bench's). Machine load would decide such a test's outcome.
    # - `*Integration*`: real files, processes, databases, loopback servers or external tools;
    #   these run in parallel with everything else, so each takes its directory from
    #   tallyport::testing::ScratchDir and gives a started program its own HOME or --data-dir,
    #   lets the kernel choose its ports (bind to port 0 and ask which it got), gets a display
    #   from `xvfb-run -a` (which moves on when another test holds one), and never uses a fixed
    #   path, port, display or file outside its own directory. A bound on a wait that a
    #   timeout or a refusal ends (a stalled server, a FIFO, a killed child) may stay here
    #   when its slack covers a loaded machine: the bound tells the answer from the stall.
    # - `*ChildHalf*`: the half of a test that its parent test runs inside the environment it
    #   sets up (a keyring session, a virtual display); CTest never lists it on its own.
    # - everything else: `unit`, pure and fast, in parallel.
    # Each label has a time limit, so a test stuck on a hung child fails instead of stalling
    # the run.
    gtest_discover_tests(${name}_tests
      TEST_FILTER "-*Integration*:*Slow*:*ChildHalf*"
      PROPERTIES LABELS unit TIMEOUT ${TALLYPORT_UNIT_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name}_tests
      TEST_FILTER "*Integration*-*Slow*:*ChildHalf*"
      PROPERTIES LABELS integration TIMEOUT ${TALLYPORT_INTEGRATION_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name}_tests
      TEST_FILTER "*Slow*-*ChildHalf*"
      PROPERTIES LABELS integration RUN_SERIAL TRUE TIMEOUT ${TALLYPORT_INTEGRATION_TIMEOUT}
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
