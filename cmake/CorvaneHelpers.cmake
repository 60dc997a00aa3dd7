# The build time shown in corvane-gui's status row.
string(TIMESTAMP CORVANE_BUILD_DATE "%Y-%m-%d %H:%M:%S")

# corvane_add_qtest(NAME SOURCES... LIBS ...): a Qt Test program run by ctest,
# offscreen, with the source tree and the build tree in its environment.
function(corvane_add_qtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt5::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;CORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};CORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}")
  # One suppression file for every ThreadSanitizer run (Qt is not instrumented).
  if("tsan" IN_LIST ARG_LABELS)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
    foreach(label ${ARG_LABELS})
      set_property(GLOBAL APPEND PROPERTY CORVANE_TESTS_${label} ${name})
    endforeach()
  endif()
endfunction()

# corvane_library(NAME SOURCES...): a static library; one that has no sources
# yet still exists, so targets that link it keep building while it grows.
function(corvane_library name)
  set(sources ${ARGN})
  list(FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
  if(NOT sources)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    list(APPEND sources ${stub})
  endif()
  add_library(${name} STATIC ${ARGN} ${sources})
endfunction()

# corvane_add_fuzzer(NAME SOURCES... LIBS ...): a libFuzzer target, built only
# with CORVANE_FUZZ=ON (clang). scripts/fuzz.sh runs each for a bounded time.
function(corvane_add_fuzzer name)
  if(NOT CORVANE_FUZZ)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVANE_FUZZERS ${name})
endfunction()

# corvane_beside_gui(FILE...): programs that corvane-gui starts from its own
# folder (shipped scripts), copied next to it in the build tree, executable,
# and installed next to it.
function(corvane_beside_gui)
  foreach(src ${ARGN})
    get_filename_component(name ${src} NAME)
    set(out ${PROJECT_BINARY_DIR}/${name})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
      COMMAND chmod 0755 ${out}
      DEPENDS ${src}
      COMMENT "Placing ${name} beside corvane-gui"
      VERBATIM)
    string(MAKE_C_IDENTIFIER ${name} id)
    add_custom_target(beside_gui_${id} ALL DEPENDS ${out})
    install(PROGRAMS ${src} DESTINATION bin)
  endforeach()
endfunction()
