# One static library per layer of the source tree. A layer's sources are every .cpp in its
# folder. The layers stack from the bottom up in the order they are added (platform, base,
# plugins, core, console, controller, app, ui): each one links every layer added before it and
# none after, so the linker finds an upward call as an undefined symbol, and
# scripts/check-layers.sh finds an upward include before the build starts.
#
# Every layer shares one precompiled header of the JUCE modules our files include.
#
# quenora_batch_sources (target): with QUENORA_UNITY_BUILD, compiles the target's files in
# batches. Each file keeps its own unnamed namespace, so two files of one target must not give
# helpers of their own the same name. Only test code is batched: a batch can change what a name
# means without a word (a helper of one file taken by the next), and the program batched was
# seen to crash at quit, so the layers the program is made of compile file by file.

set(QUENORA_LAYER_TARGETS "")

set(QUENORA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

# The JUCE headers behind almost every file of ours; the other modules come with these.
set(QUENORA_PRECOMPILED_HEADERS
    <juce_audio_processors/juce_audio_processors.h>
    <juce_audio_devices/juce_audio_devices.h>
    <juce_gui_basics/juce_gui_basics.h>)

function(quenora_batch_sources target)
    if(QUENORA_UNITY_BUILD)
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
        # Fixtures in a file's unnamed namespace are bases of its tests; in a batch GCC sees the
        # file as included and warns about that.
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

function(quenora_add_layer name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/${name}/*.cpp"
        "${PROJECT_SOURCE_DIR}/${name}/*.h")
    # The program's entry point is its own target, not part of a layer.
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/app/main/")
    set(target quenora_${name})
    add_library(${target} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_compile_options(${target} PRIVATE ${QUENORA_WARNINGS} -Werror)
    target_compile_definitions(${target} PUBLIC
        QUENORA_WEBSITE_HOST="${QUENORA_WEBSITE_HOST}"
        QUENORA_OSC_DOMAIN="${QUENORA_OSC_DOMAIN}")
    if(QUENORA_LAYER_TARGETS)
        target_link_libraries(${target} PUBLIC ${QUENORA_LAYER_TARGETS})
        list(GET QUENORA_LAYER_TARGETS 0 bottom)
        target_precompile_headers(${target} REUSE_FROM ${bottom})
    else()
        # The bottom layer carries JUCE and the system libraries for everything above it.
        pkg_check_modules(QUENORA_SYSLIBS REQUIRED IMPORTED_TARGET
            alsa jack freetype2 libcurl libpng libjpeg zlib x11 xext xinerama xrandr xcursor)
        target_link_libraries(${target} PUBLIC quenora_juce_headers quenora_juce_library
            PkgConfig::QUENORA_SYSLIBS ${CMAKE_DL_LIBS} rt Threads::Threads
            quenora_resources)
        target_precompile_headers(${target} PRIVATE ${QUENORA_PRECOMPILED_HEADERS})
    endif()
    set(QUENORA_LAYER_TARGETS ${QUENORA_LAYER_TARGETS} ${target} PARENT_SCOPE)
endfunction()

# What programs link: the top layer, which brings every layer below it.
function(quenora_finish_layers)
    list(GET QUENORA_LAYER_TARGETS -1 top)
    add_library(quenora_all INTERFACE)
    target_link_libraries(quenora_all INTERFACE ${top})
endfunction()
