# One static library per layer of the source tree (platform, core, plugins, ...). A layer's
# sources are every .cpp in its folder. Layers call each other in both directions (the core
# translates its texts through the application layer, the application owns the controller),
# so programs link all of them as one group that the linker rescans.

set(QUENORA_LAYER_TARGETS "")

set(QUENORA_WARNINGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers)

function(quenora_add_layer name)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS
        "${PROJECT_SOURCE_DIR}/${name}/*.cpp"
        "${PROJECT_SOURCE_DIR}/${name}/*.h")
    # The program's entry point is its own target, not part of a layer.
    list(FILTER sources EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/app/main/")
    set(target quenora_${name})
    add_library(${target} STATIC ${sources} "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
    target_link_libraries(${target} PUBLIC quenora_juce_headers Threads::Threads)
    target_compile_options(${target} PRIVATE ${QUENORA_WARNINGS} -Werror)
    target_compile_definitions(${target} PUBLIC
        QUENORA_WEBSITE_HOST="${QUENORA_WEBSITE_HOST}"
        QUENORA_OSC_DOMAIN="${QUENORA_OSC_DOMAIN}")
    set(QUENORA_LAYER_TARGETS ${QUENORA_LAYER_TARGETS} ${target} PARENT_SCOPE)
endfunction()

function(quenora_finish_layers)
    pkg_check_modules(QUENORA_SYSLIBS REQUIRED IMPORTED_TARGET
        alsa jack freetype2 libcurl libpng libjpeg zlib x11 xext xinerama xrandr xcursor)
    # What programs link: every layer, rescanned as one group, then JUCE and the system libraries.
    add_library(quenora_all INTERFACE)
    list(JOIN QUENORA_LAYER_TARGETS "," layer_list)
    target_link_libraries(quenora_all INTERFACE
        "$<LINK_GROUP:RESCAN,${layer_list}>"
        quenora_juce PkgConfig::QUENORA_SYSLIBS ${CMAKE_DL_LIBS} rt Threads::Threads)
    foreach(target IN LISTS QUENORA_LAYER_TARGETS)
        target_include_directories(quenora_all INTERFACE $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_definitions(quenora_all INTERFACE $<TARGET_PROPERTY:${target},INTERFACE_COMPILE_DEFINITIONS>)
    endforeach()
endfunction()
