# Shared build helpers: every folder adds itself through these, so parallel
# work never edits a common list.

# A SANE configuration without backends, the tests' default.
set(LEAFMINT_NO_SANE_BACKENDS ${CMAKE_BINARY_DIR}/sane-no-backends)
file(WRITE ${LEAFMINT_NO_SANE_BACKENDS}/dll.conf "")

# Adds every child folder that has a CMakeLists.txt, in name order.
function(leafmint_add_child_dirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Sources of the current folder (not recursive).
function(leafmint_folder_sources out)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(SORT sources)
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# leafmint_library(NAME name [SHARED] [SOURCES ...] [LIBS ...])
# Without SOURCES the folder's *.cpp files are taken.
function(leafmint_library)
  cmake_parse_arguments(ARG "SHARED" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    leafmint_folder_sources(ARG_SOURCES)
  endif()
  if(ARG_SHARED)
    add_library(${ARG_NAME} SHARED ${ARG_SOURCES})
  else()
    add_library(${ARG_NAME} STATIC ${ARG_SOURCES})
    set_target_properties(${ARG_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
  target_link_libraries(${ARG_NAME} PUBLIC ${ARG_LIBS})
endfunction()

# leafmint_gtest(NAME name LABEL label [SOURCES ...] [LIBS ...] [ENV k=v ...])
# One test executable; each GoogleTest case becomes a ctest test with the label.
function(leafmint_gtest)
  cmake_parse_arguments(ARG "" "NAME;LABEL" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_SOURCES)
    leafmint_folder_sources(ARG_SOURCES)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/TestEnvironment.cpp)
  target_compile_definitions(${ARG_NAME} PRIVATE
    LEAFMINT_NO_SANE_BACKENDS="${LEAFMINT_NO_SANE_BACKENDS}")
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  # Discovery and every run go through env, so any number of variables
  # reach the tests (a test property would keep only the first). SANE sees
  # no backends unless a test sets up its own: probing the machine's real
  # scanners is slow and not hermetic.
  set_target_properties(${ARG_NAME} PROPERTIES CROSSCOMPILING_EMULATOR
    "env;QT_QPA_PLATFORM=offscreen;SANE_CONFIG_DIR=${LEAFMINT_NO_SANE_BACKENDS};${ARG_ENV}")
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS ${ARG_LABEL})
endfunction()
