# One static library per layer of the source tree. A layer's sources are every .cpp in its
# folder. The layers stack from the bottom up in the order they are added (platform, base,
# plugins, core, console, controller, app, ui): each one links the layers added before it and
# none after, so the linker finds an upward call as an undefined symbol, and
# scripts/check-layers.sh finds an upward include before the build starts.
#
# What a layer may see of JUCE (its JUCE keyword):
#   NO_GUI      the modules without graphics or windows (QUENORA_JUCE_MODULES_WITHOUT_GUI): a
#               file that includes another module fails to compile. Such a layer links only the
#               layers below it that are NO_GUI too, and none of the window system's libraries.
#   PROCESSORS  also juce_audio_processors, which hosts plugins; that module brings in the
#               graphics and window modules for plugin editors, so these layers see them too,
#               but they link no layer that draws.
#   GUI         every module, and every layer below.
# The window helpers of platform/ (its X11 calls) are a layer of their own, platform_windows,
# made of the files WINDOW_FILES names; platform itself draws nothing.
#
# The NO_GUI layers share a precompiled header of the modules they may use; every other layer
# shares one of the JUCE headers behind almost every file of ours.
# quenora_batch_sources (target): with QUENORA_UNITY_BUILD, compiles the target's files in
# batches. Each file keeps its own unnamed namespace, so two files of one target must not give
# helpers of their own the same name. Only test code is batched: a batch can change what a name
# means without a word (a helper of one file taken by the next), and the program batched was
# seen to crash at quit, so the layers the program is made of compile file by file.

set(QUENORA_LAYER_TARGETS "")

set(QUENORA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

# The JUCE headers of the layers that draw nothing.
set(QUENORA_PRECOMPILED_HEADERS_WITHOUT_GUI <juce_audio_devices/juce_audio_devices.h>)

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

# quenora_add_layer(<name> JUCE <NO_GUI|PROCESSORS|GUI> [FOLDER <folder>] [ONLY <files>...]
#                   [EXCEPT <files>...])
#   FOLDER  the folder the sources come from (default: <name>)
#   ONLY    just these files of the folder; EXCEPT: all but these
function(quenora_add_layer name)
    cmake_parse_arguments(PARSE_ARGV 1 layer "" "JUCE;FOLDER" "ONLY;EXCEPT")
    if(NOT layer_FOLDER)
        set(layer_FOLDER ${name})
    endif()
    set(folder "${PROJECT_SOURCE_DIR}/${layer_FOLDER}")
    if(layer_ONLY)
        list(TRANSFORM layer_ONLY PREPEND "${folder}/" OUTPUT_VARIABLE sources)
    else()
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
        foreach(file ${layer_EXCEPT})
            list(REMOVE_ITEM sources "${folder}/${file}")
        endforeach()
    endif()
    # The program's entry point is its own target, not part of a layer.
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/app/main/")
    set(target quenora_${name})
    add_library(${target} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_compile_options(${target} PRIVATE ${QUENORA_WARNINGS} -Werror)
    target_compile_definitions(${target} PUBLIC
        QUENORA_WEBSITE_HOST="${QUENORA_WEBSITE_HOST}"
        QUENORA_OSC_DOMAIN="${QUENORA_OSC_DOMAIN}")
    if(layer_JUCE STREQUAL "NO_GUI")
        set(below ${QUENORA_NO_GUI_LAYER_TARGETS})
        set(headers quenora_juce_headers_without_gui)
        set(precompiled_from ${QUENORA_NO_GUI_PCH_TARGET})
    elseif(layer_JUCE STREQUAL "PROCESSORS")
        set(below ${QUENORA_NO_GUI_LAYER_TARGETS} ${QUENORA_PROCESSORS_LAYER_TARGETS})
        set(headers quenora_juce_headers)
        set(precompiled_from ${QUENORA_GUI_PCH_TARGET})
    elseif(layer_JUCE STREQUAL "GUI")
        set(below ${QUENORA_LAYER_TARGETS})
        set(headers quenora_juce_headers)
        set(precompiled_from ${QUENORA_GUI_PCH_TARGET})
    else()
        message(FATAL_ERROR "quenora_add_layer(${name}): JUCE must be NO_GUI, PROCESSORS or GUI")
    endif()
    # The layer's own JUCE headers first: a layer that sees every module finds them all in the
    # one folder of the modules, also those its NO_GUI layers below it see elsewhere.
    target_link_libraries(${target} PUBLIC ${headers} ${below})
    if(precompiled_from)
        target_precompile_headers(${target} REUSE_FROM ${precompiled_from})
    elseif(layer_JUCE STREQUAL "NO_GUI")
        set(QUENORA_NO_GUI_PCH_TARGET ${target} PARENT_SCOPE)
        target_precompile_headers(${target} PRIVATE ${QUENORA_PRECOMPILED_HEADERS_WITHOUT_GUI})
    else()
        set(QUENORA_GUI_PCH_TARGET ${target} PARENT_SCOPE)
        target_precompile_headers(${target} PRIVATE ${QUENORA_PRECOMPILED_HEADERS})
    endif()
    if(NOT QUENORA_LAYER_TARGETS)
        # The bottom layer carries the JUCE modules without graphics or windows, their system
        # libraries and the program's resources, for everything above it.
        target_link_libraries(${target} PUBLIC quenora_juce_link quenora_resources)
    endif()
    if(NOT layer_JUCE STREQUAL "NO_GUI")
        # The rest of JUCE, with the graphics' and the window system's libraries.
        target_link_libraries(${target} PUBLIC quenora_juce_gui_link)
    endif()
    set(QUENORA_LAYER_TARGETS ${QUENORA_LAYER_TARGETS} ${target} PARENT_SCOPE)
    if(layer_JUCE STREQUAL "NO_GUI")
        set(QUENORA_NO_GUI_LAYER_TARGETS ${QUENORA_NO_GUI_LAYER_TARGETS} ${target} PARENT_SCOPE)
    elseif(layer_JUCE STREQUAL "PROCESSORS")
        set(QUENORA_PROCESSORS_LAYER_TARGETS ${QUENORA_PROCESSORS_LAYER_TARGETS} ${target} PARENT_SCOPE)
    endif()
endfunction()

# What programs link: the top layer, which brings every layer below it.
function(quenora_finish_layers)
    list(GET QUENORA_LAYER_TARGETS -1 top)
    add_library(quenora_all INTERFACE)
    target_link_libraries(quenora_all INTERFACE ${top})
endfunction()
