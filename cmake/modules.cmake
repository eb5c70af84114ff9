# A module is a static library built from every .cpp below src/<name>; its tests are
# every *_test.cpp below tests/<name>, built into one binary per module.
set(TALLYPORT_MODULES "" CACHE INTERNAL "")

function(tallyport_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX ".*/src/main/program\\.cpp$")
  if(sources)
    add_library(tallyport_${name} STATIC ${sources})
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

function(tallyport_module_tests)
  foreach(name IN LISTS TALLYPORT_MODULES)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${name}/*_test.cpp)
    if(NOT tests)
      continue()
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE tallyport_${name} tallyport_test_support)
    target_compile_definitions(${name}_tests PRIVATE
      TALLYPORT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TALLYPORT_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # Tests named *Integration* or *Slow* touch real files, processes or databases, or time
    # themselves; they run alone so machine load does not decide their outcome.
    gtest_discover_tests(${name}_tests
      TEST_FILTER "-*Integration*:*Slow*"
      PROPERTIES LABELS unit
      DISCOVERY_TIMEOUT 60)
    gtest_discover_tests(${name}_tests
      TEST_FILTER "*Integration*:*Slow*"
      PROPERTIES LABELS integration RUN_SERIAL TRUE
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
