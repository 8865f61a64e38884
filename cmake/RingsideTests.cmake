# How a test is added, for every folder that has tests (tests/, statsd/tests, tests/windows).
#
# ringside_add_test(NAME <name> SOURCES <files> LIBS <libs> [TSAN])
#   A QtTest suite. Every test runs with the offscreen platform; TSAN marks tests that
#   scripts/test also runs in the ThreadSanitizer build (target tsan_tests builds them). In
#   the RINGSIDE_ASAN build every test runs under AddressSanitizer and
#   UndefinedBehaviorSanitizer. Test sources include their helpers from the project root
#   ("tests/app/StandInEmulator.h").
#
# The stand-ins and Ringside that tests start inherit these options; a report of theirs would
# not fail the test by itself, so every report goes to a file that scripts/test looks for.

set(RINGSIDE_SANITIZER_LOG ${CMAKE_BINARY_DIR}/sanitizer-reports/report)
set(RINGSIDE_TEST_SUPPRESSIONS ${PROJECT_SOURCE_DIR}/tests)

if(NOT TARGET tsan_tests)
    add_custom_target(tsan_tests)
endif()

function(ringside_add_test)
    cmake_parse_arguments(T "TSAN" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
    target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    # A runtime folder of the test's own, the user's alone as the system makes them: Ringside
    # runs once per user, and a Ringside the test starts must never find another test's (or
    # another build's) running and hand over to it.
    set(runtime ${CMAKE_BINARY_DIR}/test-runtime/${T_NAME})
    file(MAKE_DIRECTORY ${runtime})
    if(CMAKE_VERSION VERSION_GREATER_EQUAL 3.19)
        file(CHMOD ${runtime} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    else()
        execute_process(COMMAND chmod 700 ${runtime})
    endif()
    set(env "QT_QPA_PLATFORM=offscreen;RINGSIDE_BIN=${CMAKE_BINARY_DIR}/bin;XDG_RUNTIME_DIR=${runtime}")
    if(RINGSIDE_TSAN)
        list(APPEND env
            "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${RINGSIDE_TEST_SUPPRESSIONS}/tsan.supp")
    endif()
    if(RINGSIDE_ASAN)
        list(APPEND env
            "ASAN_OPTIONS=halt_on_error=1 detect_stack_use_after_return=1 log_path=${RINGSIDE_SANITIZER_LOG}"
            "UBSAN_OPTIONS=halt_on_error=1 print_stacktrace=1 log_path=${RINGSIDE_SANITIZER_LOG}"
            "LSAN_OPTIONS=suppressions=${RINGSIDE_TEST_SUPPRESSIONS}/lsan.supp print_suppressions=0")
    endif()
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
    if(T_TSAN)
        set_property(TEST ${T_NAME} APPEND PROPERTY LABELS tsan)
        add_dependencies(tsan_tests ${T_NAME})
    endif()
endfunction()

# ringside_add_windows_test(NAME <name> SOURCES <files> LIBS <libs> [EMULATOR] [QT] [RECORDING])
#   A test of the Windows build (tests/windows). In a Windows build (the sub-build, or on a
#   Windows machine) it builds the test executable, which a Windows machine runs directly; in
#   the Linux build it registers the sub-build's executable to run under Wine in one fresh
#   prefix per run (tests/windows/wine-prefix). EMULATOR marks tests that start stand-in
#   emulators: they run one at a time, because every Wine program of the run sees every other
#   in the process snapshot. QT marks the QtTest suites, built only with Qt for Windows;
#   RECORDING the tests of the recording, built with the whole program (it brings zstd).
function(ringside_add_windows_test)
    cmake_parse_arguments(T "EMULATOR;QT;RECORDING" "NAME" "SOURCES;LIBS" ${ARGN})
    if(WIN32)
        if(T_QT)
            # A Windows machine's own build runs these suites from their own folders.
            if(NOT TARGET Qt5::Test OR NOT CMAKE_CROSSCOMPILING)
                return()
            endif()
            add_executable(${T_NAME} ${T_SOURCES})
            target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt5::Test)
        elseif(T_RECORDING AND NOT TARGET ringside_recording)
            return()
        else()
            add_executable(${T_NAME} ${T_SOURCES} ${PROJECT_SOURCE_DIR}/tests/windows/WinTest.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/windows/WinTest.h)
            target_link_libraries(${T_NAME} PRIVATE ${T_LIBS})
        endif()
        target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
        if(T_EMULATOR)
            add_dependencies(${T_NAME} dolphin-emu)
        endif()
        if(NOT CMAKE_CROSSCOMPILING)
            add_test(NAME ${T_NAME} COMMAND ${T_NAME})
            set_tests_properties(${T_NAME} PROPERTIES TIMEOUT 300)
            if(T_EMULATOR)
                set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK emulator)
            endif()
        endif()
        return()
    endif()

    if(NOT RINGSIDE_WINDOWS_BUILD OR ((T_QT OR T_RECORDING) AND NOT RINGSIDE_WINDOWS_PROGRAM))
        return()
    endif()
    set(how run)
    if(T_QT)
        set(how qtest)
    endif()
    add_test(NAME ${T_NAME} COMMAND sh ${PROJECT_SOURCE_DIR}/tests/windows/wine-prefix ${how}
                                    ${RINGSIDE_WINDOWS_BUILD}/bin/${T_NAME}.exe)
    set_tests_properties(${T_NAME} PROPERTIES
        FIXTURES_REQUIRED wine
        ENVIRONMENT "${RINGSIDE_WINE_ENVIRONMENT}"
        TIMEOUT 300)
    if(T_EMULATOR)
        set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK wine_emulator)
    endif()
endfunction()
