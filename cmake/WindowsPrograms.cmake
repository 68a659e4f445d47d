# Windows programs built with MinGW-w64 for Wine: the bridge to the Windows speech programs and,
# in the tests, stand-ins for those programs. They are built only where the cross compilers are
# installed; KOEMORI_MINGW64 / KOEMORI_MINGW32 are empty otherwise.
find_program(KOEMORI_MINGW64 NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
find_program(KOEMORI_MINGW32 NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)

# Where the bridges are built: beside the program, where it looks for them.
set(KOEMORI_BRIDGE64 ${CMAKE_BINARY_DIR}/src/app/koemori-bridge64.exe)
set(KOEMORI_BRIDGE32 ${CMAKE_BINARY_DIR}/src/app/koemori-bridge32.exe)

# koemori_add_windows_program(target OUTPUT path BITS 64|32 SOURCES ... [GUI])
# Compiles and links the sources into one static executable at OUTPUT (warnings on, C++20,
# includes rooted at src/ as everywhere); the target builds it with `all`.
function(koemori_add_windows_program target)
    cmake_parse_arguments(W "GUI" "OUTPUT;BITS" "SOURCES" ${ARGN})
    set(compiler ${KOEMORI_MINGW${W_BITS}})
    if(NOT compiler)
        return()
    endif()
    set(subsystem -mconsole)
    if(W_GUI)
        set(subsystem -mwindows)
    endif()
    set(sources)
    foreach(s ${W_SOURCES})
        list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
    endforeach()
    get_filename_component(name ${W_OUTPUT} NAME)
    add_custom_command(OUTPUT ${W_OUTPUT}
        COMMAND ${compiler} -std=c++20 -O2 -Wall -Wextra -municode ${subsystem} -static -s
                -I${PROJECT_SOURCE_DIR}/src -MD -MF ${W_OUTPUT}.d -o ${W_OUTPUT} ${sources}
        DEPENDS ${sources}
        DEPFILE ${W_OUTPUT}.d
        COMMENT "Building the Windows program ${name} (${W_BITS}-bit, MinGW-w64)"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${W_OUTPUT})
endfunction()
