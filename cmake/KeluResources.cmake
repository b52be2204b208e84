find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

# kelu_add_resources(<target> NAME <c-name> PREFIX <resource folder> SOURCE_DIR <dir> FILES <files...>)
# Compiles files into a GResource bundle linked into <target>. The bundle is registered by calling
# <c-name>_register_resource() at start-up, so a static library cannot silently drop it.
function(kelu_add_resources target)
    cmake_parse_arguments(ARG "" "NAME;PREFIX;SOURCE_DIR" "FILES" ${ARGN})
    set(xml "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.gresource.xml")
    set(content "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n")
    string(APPEND content "  <gresource prefix=\"${ARG_PREFIX}\">\n")
    set(dependencies "")
    foreach(file IN LISTS ARG_FILES)
        string(APPEND content "    <file>${file}</file>\n")
        list(APPEND dependencies "${ARG_SOURCE_DIR}/${file}")
    endforeach()
    string(APPEND content "  </gresource>\n</gresources>\n")
    file(CONFIGURE OUTPUT "${xml}" CONTENT "${content}" @ONLY)

    set(source "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}.c")
    add_custom_command(
        OUTPUT "${source}"
        COMMAND "${GLIB_COMPILE_RESOURCES}" --target=${source} --sourcedir=${ARG_SOURCE_DIR}
                --generate-source --manual-register --c-name ${ARG_NAME} ${xml}
        DEPENDS "${xml}" ${dependencies}
        COMMENT "Compiling resources ${ARG_NAME}")
    # Generated code: its long byte arrays trip pedantic warnings that say nothing about our code.
    set_source_files_properties("${source}" PROPERTIES COMPILE_OPTIONS "-w")
    target_sources(${target} PRIVATE "${source}")
endfunction()
