# Shared build rules: the installation-shaped output folder, warnings, the
# version record every binary carries, and test registration with labels.

set(OUR_OUT_DIR ${CMAKE_BINARY_DIR}/out CACHE INTERNAL "installation-shaped output folder")
set(OUR_TEST_DIR ${OUR_OUT_DIR}/tests CACHE INTERNAL "test programs")
file(MAKE_DIRECTORY ${OUR_OUT_DIR}/plugins ${OUR_OUT_DIR}/Config ${OUR_OUT_DIR}/log ${OUR_TEST_DIR})

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${OUR_OUT_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${OUR_OUT_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)

# ELF carries no version resource, so each binary gets a small record of ours
# in its own section; the file-version readers find it in any file.
set(OUR_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/version_record.c)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_record.c.in ${OUR_VERSION_SOURCE} @ONLY)

option(OUR_WERROR "Turn compiler warnings into errors (CI does)" OFF)
function(our_warnings target)
  # GCC takes a batch's included files for headers and warns of their classes
  # holding types of the anonymous namespace; in one batch that is what they are.
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-subobject-linkage
                                           $<$<BOOL:${OUR_WERROR}>:-Werror>)
endfunction()

# Every test has a time limit, so that a hang fails instead of holding the run.
# Generous: the slowest test takes about 15 s on two cores, several times that
# under the sanitizers on a busy machine.
set(OUR_TEST_TIMEOUT 300 CACHE STRING "Seconds a test may take before it fails")

function(our_binary target)
  our_warnings(${target})
  target_sources(${target} PRIVATE ${OUR_VERSION_SOURCE})
endfunction()

# our_test(NAME name SOURCES ... LIBS ... LABELS unit|sim|gui)
function(our_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  our_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  # A test program compiles as one translation unit: its files share the test
  # framework's and the libraries' headers and the code made from their
  # templates, which halves the tests' build. So file-scope names of the test
  # files of one folder must not clash, and no file of them may say
  # "using namespace" for a namespace whose names others use unqualified.
  # Test code needs little optimising: the code under test is what runs long.
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${OUR_TEST_DIR}
                                              BUILD_RPATH "$ORIGIN/.."
                                              UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # GCC takes the included test files for headers and warns of their fixtures
  # in anonymous namespaces; in one translation unit that is what they are for.
  target_compile_options(${T_NAME} PRIVATE $<$<CONFIG:Release>:-O1> $<$<CONFIG:Sanitize>:-O0>
                                           -Wno-subobject-linkage)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # GUI tests (and their discovery) run on an X server of their own, so they
  # need no display and never share one with a parallel test. Discovery reads
  # the property, so it is set first.
  if("gui" IN_LIST T_LABELS)
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_SOURCE_DIR}/cmake/xvfb-private-run)
    # Clicks and keys that the X server delivers, as a user's (x_input.h).
    target_link_libraries(${T_NAME} PRIVATE testsupport_x_input)
  endif()
  # A list in ENVIRONMENT does not survive test discovery, so the test gets
  # one variable and the source folder as a compile definition.
  target_compile_definitions(${T_NAME} PRIVATE OUR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME}
    WORKING_DIRECTORY ${OUR_TEST_DIR}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "OUR_OUT_DIR=${OUR_OUT_DIR}"
               TIMEOUT ${OUR_TEST_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The tests of a folder: <dir>/*_test.cpp, one test program per label, named
# <prefix>_<label>_tests (prefix: the folder's name unless PREFIX is given).
# The file name picks the label: *_sim_test.cpp -> sim (simulated drives),
# *_gui_test.cpp -> gui, else unit. Each test still runs in a process of its
# own; one program per label keeps the build to one link and one parse of the
# test headers per folder.
function(our_tests_in dir)
  cmake_parse_arguments(T "" "PREFIX" "LIBS" ${ARGN})
  if(NOT T_PREFIX)
    get_filename_component(T_PREFIX ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    string(REPLACE "-" "_" T_PREFIX ${T_PREFIX})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(unit)
  set(sim)
  set(gui)
  foreach(src ${sources})
    get_filename_component(name ${src} NAME_WE)
    if(name MATCHES "_gui_test$")
      list(APPEND gui ${src})
    elseif(name MATCHES "_sim_test$")
      list(APPEND sim ${src})
    else()
      list(APPEND unit ${src})
    endif()
  endforeach()
  if(NOT BUILD_GUI)
    set(gui)
  endif()
  foreach(label unit sim gui)
    if(${label})
      our_test(NAME ${T_PREFIX}_${label}_tests SOURCES ${${label}} LIBS ${T_LIBS} LABELS ${label})
    endif()
  endforeach()

endfunction()

# Compiles Qt translation sources (.ts) into a resource that carries each as
# ":/translations/<name>.qm"; var receives the sources to add to a target.
function(our_translations var)
  find_program(LRELEASE NAMES lrelease lrelease-qt5 PATHS /usr/lib/qt5/bin REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/translations)
  set(entries)
  foreach(ts ${ARGN})
    get_filename_component(name ${ts} NAME_WE)
    get_filename_component(source ${ts} ABSOLUTE)
    add_custom_command(OUTPUT ${dir}/${name}.qm
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                       COMMAND ${LRELEASE} -silent ${source} -qm ${dir}/${name}.qm
                       DEPENDS ${source})
    string(APPEND entries "    <file>translations/${name}.qm</file>\n")
  endforeach()
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/translations.qrc
       CONTENT "<RCC>\n  <qresource prefix=\"/\">\n${entries}  </qresource>\n</RCC>\n")
  qt5_add_resources(resources ${CMAKE_CURRENT_BINARY_DIR}/translations.qrc)
  # Every resource file Qt generates names its tables alike.
  set_source_files_properties(${resources} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  set(${var} ${resources} PARENT_SCOPE)
endfunction()

# Makes target carry the simulated drives: a registration object that, once
# DRIVESIM_ROOT asks the target's platform layer for a drive service, loads the
# simulator library (drivesim/) beside the program and hands its backends to
# the platform. Nothing of the simulator is linked into the target; without
# the variable it is never loaded. The platform layer itself does not know
# the simulator.
function(our_simulated_drives target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:drivesim_registration>)
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  add_dependencies(${target} drivesim_engine)
endfunction()

# Makes a program carry the platform layer inside instead of linking
# libOurPlatform.so, for a program that must run with none of our libraries
# beside it (the password tool, which is copied onto the drive), and for the
# platform's own tests. The platform's functions are exported from it, so the
# simulator library, when loaded, calls this one copy.
function(our_platform_inside target)
  set_target_properties(${target} PROPERTIES OUR_PLATFORM_INSIDE ON)
  target_link_options(${target} PRIVATE
                      "LINKER:--dynamic-list=${CMAKE_SOURCE_DIR}/cmake/platform-exports.list")
endfunction()
