# Warnings apply to the project's own targets through this interface library.
add_library(glimra_warnings INTERFACE)
target_compile_options(glimra_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wnull-dereference -Wdouble-promotion
  -Wformat=2 -Wimplicit-fallthrough)
if(GLIMRA_WERROR)
  target_compile_options(glimra_warnings INTERFACE -Werror)
endif()

# glimra_target(name) applies the project's compile settings to one of its own targets.
function(glimra_target name)
  target_link_libraries(${name} PRIVATE glimra_warnings)
endfunction()
