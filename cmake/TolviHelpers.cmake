# The plain build runs every test program under tools/loopback_trace.py, which fails a test whose
# program or any program it started (browser, OCR, sound server, fake engines) connected or sent
# to an address outside loopback. The sanitizer builds run the same programs untraced: what they
# contact does not change with the instrumentation, and a traced program cannot be stopped by
# the leak checker, which traces it itself.
find_program(TOLVI_STRACE strace)
find_program(TOLVI_PYTHON3 python3)
if(NOT TOLVI_SANITIZE AND NOT TOLVI_TSAN)
  if(TOLVI_BUILD_TESTS AND (NOT TOLVI_STRACE OR NOT TOLVI_PYTHON3))
    message(FATAL_ERROR "the tests run under strace and python3: run ./dev setup")
  endif()
  set(TOLVI_LOOPBACK_TRACE ${TOLVI_PYTHON3} ${PROJECT_SOURCE_DIR}/tools/loopback_trace.py run ${TOLVI_STRACE})
else()
  set(TOLVI_LOOPBACK_TRACE)
endif()

set(TOLVI_QT_THREAD_WARNINGS
    "can only be used with threads started with QThread"
    "cannot be started from another thread"
    "cannot be stopped from another thread"
    "cannot be enabled or disabled from another thread"
    "Cannot create children for a parent that is in a different thread"
    "Cannot send events to objects owned by a different thread"
    "It is not safe to use pixmaps outside the GUI thread")

# tolvi_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <K=V...>])
# Builds one GoogleTest program and registers it with CTest. Tests run with the source tree's
# tests/data folder in TOLVI_TEST_DATA and a fresh working directory under the build tree. Every
# test program stays on loopback: the socket guard refuses any other address, the endpoints
# file points every outside address, the name server included, at a closed loopback port, and
# the trace above watches the programs it starts.
function(tolvi_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  _tolvi_test_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  _tolvi_register_test(${name} ${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.work LABELS ${T_LABELS} ENV ${T_ENV})
endfunction()

# tolvi_add_desktop_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <K=V...>])
# Builds one test program and registers it once for every window manager a desktop test runs
# under (<name>.openbox, <name>.mutter, <name>.kwin, <name>.xfwm4), each run told its manager in
# TOLVI_TEST_WM. The program makes its own desktop (tests/fakes/private_display.h, UseTestDesktop)
# with that manager, a session bus and a panel, so the runs never share a server.
set(TOLVI_DESKTOP_WINDOW_MANAGERS openbox mutter kwin xfwm4)
function(tolvi_add_desktop_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  _tolvi_test_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  add_dependencies(${name} tolvi-test-window)
  foreach(wm ${TOLVI_DESKTOP_WINDOW_MANAGERS})
    _tolvi_register_test(${name}.${wm} ${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.work/${wm}
                         LABELS ${T_LABELS} desktop ENV ${T_ENV} TOLVI_TEST_WM=${wm})
  endforeach()
endfunction()

# tolvi_add_wayland_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <K=V...>])
# Builds one test program and registers it once for every headless Wayland desktop (<name>.gnome,
# <name>.sway), each run told its compositor in TOLVI_TEST_WAYLAND. The program links the Wayland test
# kit (tests/fakes/wayland_desktop.h), which runs it in private namespaces and starts its desktop on
# first use (UseTestWaylandDesktop): the runs never share a compositor, a bus or an X server.
set(TOLVI_WAYLAND_COMPOSITORS gnome sway)
function(tolvi_add_wayland_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  _tolvi_test_program(${name} SOURCES ${T_SOURCES} LIBS ${T_LIBS} tolvi_testkit_wayland)
  add_dependencies(${name} tolvi-test-window)
  foreach(compositor ${TOLVI_WAYLAND_COMPOSITORS})
    _tolvi_register_test(${name}.${compositor} ${name} ${CMAKE_CURRENT_BINARY_DIR}/${name}.work/${compositor}
                         LABELS ${T_LABELS} desktop wayland ENV ${T_ENV} TOLVI_TEST_WAYLAND=${compositor})
  endforeach()
endfunction()

function(_tolvi_test_program name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fakes/socket_guard.cpp)
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads
                        ${CMAKE_DL_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE TOLVI_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
                                             TOLVI_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# Registers the test <test> that runs the program <program> in <workdir>.
function(_tolvi_register_test test program workdir)
  cmake_parse_arguments(T "" "" "LABELS;ENV" ${ARGN})
  file(MAKE_DIRECTORY ${workdir})
  add_test(NAME ${test} COMMAND ${TOLVI_LOOPBACK_TRACE} $<TARGET_FILE:${program}> WORKING_DIRECTORY ${workdir})
  set(env "TOLVI_TEST=1" "TOLVI_ENDPOINTS_FILE=${PROJECT_SOURCE_DIR}/tests/data/loopback-endpoints.yaml" ${T_ENV})
  set_tests_properties(${test} PROPERTIES ENVIRONMENT "${env}")
  # Qt's complaints about an object used from a thread it does not belong to fail the test, also
  # when a program the test starts prints them: Qt only warns and goes on, with the timer or
  # notifier silently dead.
  set_tests_properties(${test} PROPERTIES FAIL_REGULAR_EXPRESSION "${TOLVI_QT_THREAD_WARNINGS}")
  if(T_LABELS)
    set_tests_properties(${test} PROPERTIES LABELS "${T_LABELS}")
  endif()
  # Tests with windows on the run's one X server take turns: their windows and grabs would cover
  # each other's.
  if("QT_QPA_PLATFORM=xcb" IN_LIST T_ENV)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK shared_x_display)
  endif()
endfunction()

# tolvi_add_bench(<name> SOURCES <files...> LIBS <targets...>)
function(tolvi_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${B_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_include_directories(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/bench)
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt, so that a new
# test or tool folder needs no edit of its parent.
macro(tolvi_add_subfolders)
  file(GLOB _children LIST_DIRECTORIES true CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _children)
  foreach(_child ${_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# Collects the C++ sources of folders (recursively) into <var>.
function(tolvi_collect var)
  set(out)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc)
    list(APPEND out ${found})
  endforeach()
  set(${var} ${out} PARENT_SCOPE)
endfunction()
