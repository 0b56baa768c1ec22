# Helpers shared by every folder: tests and filter libraries are declared the same way everywhere.

# project_test(NAME <target> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>] [TIMEOUT <s>])
# A GoogleTest executable whose cases CTest discovers; LABELS defaults to "unit".
# Other labels: graph, process (several processes), x11 (under Xvfb), network. The label of the
# deliverable or platform folder is given to every test by the top-level CMakeLists.txt.
function(project_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Discovery writes each property value as it is, so a list would spill into the next property:
  # the first label goes there, and a script run after discovery sets the whole list.
  list(GET T_LABELS 0 first_label)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${T_NAME}_TESTS
    PROPERTIES LABELS ${first_label} TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "PROJECT_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
  list(LENGTH T_LABELS label_count)
  if(label_count GREATER 1)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${script}
         "foreach(test IN LISTS ${T_NAME}_TESTS)\n"
         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# project_filter_library(NAME <deliverable> SOURCES <files...> [LIBS <targets...>])
# An in-process COM server: <deliverable>.ax, exporting only what it marks for export
# (the Dll* entry points). Static libraries linked in stay private to it.
function(project_filter_library)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${F_NAME} MODULE ${F_SOURCES})
  set_target_properties(${F_NAME} PROPERTIES
    PREFIX "" SUFFIX ".ax"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${F_NAME} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
endfunction()

# project_test_library(<target>): a library built only for tests goes into bin/testing, so that
# registering the product's folder (setupctl, a loop over bin/*.ax) never registers it. It still
# finds the platform's libraries one folder up.
function(project_test_library target)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/testing
    BUILD_RPATH "$ORIGIN/..;$ORIGIN")
endfunction()

# project_label_folder(<folder> <label>): every test declared in <folder> or below it gets <label>.
function(project_label_folder folder label)
  set_property(DIRECTORY ${folder} APPEND PROPERTY LABELS ${label})
  get_property(children DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    project_label_folder(${child} ${label})
  endforeach()
endfunction()
