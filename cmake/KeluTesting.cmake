include(GoogleTest)

set(KELU_TEST_OUTPUT_DIR "${CMAKE_BINARY_DIR}/tests")

# kelu_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABEL unit|gui|e2e] [WRAPPER <cmd...>])
# One GoogleTest executable whose cases CTest discovers one by one. WRAPPER runs each case inside a
# command (for example the private desktop session of tests/harness/with-session).
function(kelu_add_gtest name)
    cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;WRAPPER" ${ARGN})
    if(NOT ARG_LABEL)
        set(ARG_LABEL unit)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    target_compile_definitions(${name} PRIVATE
        KELU_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KELU_TEST_OUTPUT_DIR}")
    if(ARG_WRAPPER)
        # Test discovery runs through the wrapper too; it passes a --gtest_list_tests call straight on.
        set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_WRAPPER}")
    endif()
    # One target per label builds only that kind (CI builds the sanitized unit tests alone).
    if(NOT TARGET kelu_${ARG_LABEL}_tests)
        add_custom_target(kelu_${ARG_LABEL}_tests)
    endif()
    add_dependencies(kelu_${ARG_LABEL}_tests ${name})
    gtest_discover_tests(${name}
        PROPERTIES LABELS ${ARG_LABEL}
        DISCOVERY_TIMEOUT 60
        TEST_PREFIX "${name}.")
endfunction()
