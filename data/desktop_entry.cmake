# Writes a desktop entry whose Exec= names a given program. The build tree's entry is written at
# configure time; the installed one at install time, since only then is the prefix known that
# cmake --install puts the program in.
#
# Also runs as a script, for the tests:
#   cmake -DKELU_DESKTOP_TEMPLATE=<in> -DKELU_DESKTOP_PROGRAM=<program> -DKELU_DESKTOP_OUTPUT=<out>
#         -P desktop_entry.cmake

# A program path as an Exec= argument: quoted, with the characters the desktop entry format
# reserves inside quotes escaped, whenever it holds anything but plain path characters.
function(kelu_desktop_exec_path path out_var)
    if(path MATCHES "^[A-Za-z0-9_./+-]+$")
        set(${out_var} "${path}" PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "\\" "\\\\\\\\" quoted "${path}")
    string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
    string(REPLACE "`" "\\\\`" quoted "${quoted}")
    string(REPLACE "$" "\\\\$" quoted "${quoted}")
    string(REPLACE "%" "%%" quoted "${quoted}")
    set(${out_var} "\"${quoted}\"" PARENT_SCOPE)
endfunction()

# The template has every placeholder but @KELU_DESKTOP_EXEC@ filled in already.
function(kelu_write_desktop_entry template program output)
    kelu_desktop_exec_path("${program}" KELU_DESKTOP_EXEC)
    configure_file("${template}" "${output}" @ONLY)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    kelu_write_desktop_entry("${KELU_DESKTOP_TEMPLATE}" "${KELU_DESKTOP_PROGRAM}"
                             "${KELU_DESKTOP_OUTPUT}")
endif()
