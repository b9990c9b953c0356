# One static library per area of src/: every .cpp of the folder (and its subfolders) belongs to it.
# kol_area(NAME [LINKS targets...])
function(kol_area name)
  cmake_parse_arguments(A "" "" "LINKS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set_property(GLOBAL APPEND PROPERTY KOL_AREAS kol_${name})
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(c|cpp)$")
  if(compiled)
    add_library(kol_${name} STATIC ${sources})
    target_include_directories(kol_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kol_${name} PUBLIC ${A_LINKS})
  else()
    # An area with nothing built yet still has a target, so its dependants link.
    add_library(kol_${name} INTERFACE)
    target_include_directories(kol_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kol_${name} INTERFACE ${A_LINKS})
  endif()
endfunction()

# A test file is mostly GoogleTest's and Qt's templates: compiled lightly optimised with line tables
# only, it costs less than half of what the libraries' full optimisation and debug information
# cost, which on a 2-core machine is most of a cold build. The code under test keeps its own flags.
# Linked, the same line tables are dropped again: two hundred test programs of some 70 MB each
# filled 14 GB per checkout, and several checkouts side by side filled the disk. A failing test is
# read from its output; a test to debug is relinked with the debug information it was compiled with.
function(kol_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
  target_link_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:LINKER:--strip-debug>)
endfunction()

# Every *Test.cpp of tests/<area>/ is its own test program, labelled with the area; files named
# *E2ETest.cpp also carry the e2e label (they start real peers).
# With E2E, every test of the folder carries the e2e label.
# kol_area_tests(AREA [E2E] [LINKS targets...])
function(kol_area_tests area)
  cmake_parse_arguments(A "E2E" "" "LINKS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Helpers.cpp)
  foreach(test ${tests})
    get_filename_component(base ${test} NAME_WE)
    set(target ${area}_${base})
    add_executable(${target} ${test} ${helpers})
    target_link_libraries(${target} PRIVATE kol_testsupport ${A_LINKS})
    kol_network_built_in(${target})
    kol_test_compile_options(${target})
    add_test(NAME ${area}.${base} COMMAND ${target})
    set(labels ${area})
    if(A_E2E OR base MATCHES "E2ETest$")
      list(APPEND labels e2e)
    endif()
    set_tests_properties(${area}.${base} PROPERTIES LABELS "${labels}" TIMEOUT 900)
  endforeach()
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt (src/ui/<area>/,
# tests/ui/<area>/): a new area needs no edit of its parent.
function(kol_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A module of the program's own, loaded at its first use with QPluginLoader: written to bin/ beside
# the program in the build folder, and installed where libraries go, lib/kolvenmark/ (never in bin/,
# which a user's ~/.local/bin shares with other programs). It exports only Qt's plugin entry, and every symbol is resolved
# at link time: a module that could not load fails the build instead.
# kol_plugin_module(NAME SOURCES files... LINKS targets...)
function(kol_plugin_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LINKS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LINKS})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  target_link_options(${name} PRIVATE LINKER:--exclude-libs,ALL LINKER:-z,defs)
  include(GNUInstallDirs)
  install(TARGETS ${name} LIBRARY DESTINATION lib/kolvenmark)
endfunction()

# A program that links the network module's code itself (a test, a benchmark, a test peer): its
# parts are handed over before main instead of opening kolvenmark-network.so beside the program.
# Its object, compiled once, is linked in whole (an object library's objects always are).
function(kol_network_built_in target)
  target_link_libraries(${target} PRIVATE kol_network_built_in kol_network)
endfunction()
