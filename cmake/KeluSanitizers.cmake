# The instrumented builds, each in a build folder of its own.
#
# KELU_SANITIZE=ON (`make test-sanitized`): AddressSanitizer and UndefinedBehaviorSanitizer over
# the whole build, so that every memory error, leak or undefined behaviour stops the program with
# a report. Undefined behaviour is not recovered from, so a test cannot pass over one. The
# web-process extension stays uninstrumented: WebKit loads it into its own web processes, which
# are not instrumented, and an ASan runtime cannot be brought into a process that did not start
# with it.
#
# KELU_FUZZERS=ON (`make fuzz`): clang with libFuzzer; tests/fuzz instruments its own copies of
# the libraries it fuzzes.
if(KELU_SANITIZE AND KELU_FUZZERS)
    message(FATAL_ERROR "KELU_SANITIZE and KELU_FUZZERS need separate build folders")
endif()

if(KELU_SANITIZE)
    set(_kelu_instrumented "$<NOT:$<STREQUAL:$<TARGET_PROPERTY:NAME>,kelu_webext>>")
    set(_kelu_sanitizer_flags
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_compile_options("$<${_kelu_instrumented}:${_kelu_sanitizer_flags}>")
    add_link_options("$<${_kelu_instrumented}:${_kelu_sanitizer_flags}>")
    message(STATUS "KELU_SANITIZE: AddressSanitizer and UndefinedBehaviorSanitizer, "
                   "all but kelu_webext")
endif()

if(KELU_FUZZERS)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
        message(FATAL_ERROR
            "KELU_FUZZERS needs clang 16 or newer: configure with CC=clang-16 CXX=clang++-16")
    endif()
    # Clang 16 compiles libstdc++ 12's <expected>, but announces concepts at a level below the one
    # that header asks for, so std::expected would be missing. The announcement is raised for as
    # long as the compiler needs it.
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles("#include <expected>\nint main() { return *std::expected<int, int>(0); }"
                              KELU_COMPILER_HAS_EXPECTED)
    if(NOT KELU_COMPILER_HAS_EXPECTED)
        add_compile_options(-U__cpp_concepts -D__cpp_concepts=202002L -Wno-builtin-macro-redefined)
    endif()
endif()
