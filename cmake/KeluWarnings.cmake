# Warnings apply to every target of the project; the project compiles no third-party source.
add_compile_options(-Wall -Wextra -Wpedantic)
if(KELU_WERROR)
    add_compile_options(-Werror)
endif()
