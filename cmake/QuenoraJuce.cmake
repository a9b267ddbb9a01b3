# JUCE is compiled once into two libraries that the program, the tests and the tools link:
# quenora_juce, the modules without graphics or windows, which every layer links, and
# quenora_juce_gui, the others, which only the layers that draw or host plugins link (and with
# it the window system's libraries). Their compile definitions and include paths are re-exported
# so that our own files see the same module configuration.

# The modules a layer that draws nothing may use (QuenoraLayers.cmake), in quenora_juce.
set(QUENORA_JUCE_MODULES_WITHOUT_GUI juce_core juce_events juce_audio_basics juce_audio_devices)
# The others, in quenora_juce_gui.
set(QUENORA_JUCE_MODULES_GUI juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors)

set(QUENORA_JUCE_DEFINITIONS
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_AU=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_JACK=1
    JUCE_ALSA=1
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=1
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_USE_WINDOWS_MEDIA_FORMAT=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_APPLICATION_NAME_STRING="QUENORA"
    JUCE_APPLICATION_VERSION_STRING="${PROJECT_VERSION}")

# A build may take the compiled libraries from another build of the same sources instead
# (QUENORA_JUCE_FROM, the path of that build's libquenora_juce.a, beside which its
# libquenora_juce_gui.a lies): the sanitizer build takes the optimised build's, since it
# instruments our code only. Both builds must configure JUCE alike: the same definitions, and
# both without JUCE's debug mode (not a Debug build type), which changes the layout of JUCE's
# classes.
set(QUENORA_JUCE_FROM "" CACHE FILEPATH "libquenora_juce.a of another build to link instead of compiling JUCE")

# Every module's definitions and include paths, read from this target, which is never built.
add_library(quenora_juce_settings STATIC EXCLUDE_FROM_ALL "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
list(TRANSFORM QUENORA_JUCE_MODULES_WITHOUT_GUI PREPEND juce:: OUTPUT_VARIABLE modules)
list(TRANSFORM QUENORA_JUCE_MODULES_GUI PREPEND juce:: OUTPUT_VARIABLE gui_modules)
target_link_libraries(quenora_juce_settings PRIVATE ${modules} ${gui_modules})
target_compile_definitions(quenora_juce_settings PUBLIC ${QUENORA_JUCE_DEFINITIONS})

add_library(quenora_juce STATIC)
target_link_libraries(quenora_juce PRIVATE ${modules})
target_compile_definitions(quenora_juce PRIVATE ${QUENORA_JUCE_DEFINITIONS})

# The modules' own sources only: linking the modules would bring in those they depend on, which
# quenora_juce holds already.
# juce_audio_processors.cpp comes in through a file of ours that compiles it whole and adds what
# the host needs of it that the module keeps private (JuceAudioProcessors.cpp).
add_library(quenora_juce_gui STATIC)
foreach(module ${QUENORA_JUCE_MODULES_GUI})
    get_target_property(sources juce::${module} INTERFACE_SOURCES)
    list(TRANSFORM sources REPLACE "^.*/juce_audio_processors/juce_audio_processors\\.cpp$"
         "${PROJECT_SOURCE_DIR}/cmake/JuceAudioProcessors.cpp")
    target_sources(quenora_juce_gui PRIVATE ${sources})
endforeach()
target_compile_definitions(quenora_juce_gui PRIVATE $<TARGET_PROPERTY:quenora_juce_settings,COMPILE_DEFINITIONS>)
target_include_directories(quenora_juce_gui PRIVATE $<TARGET_PROPERTY:quenora_juce_settings,INCLUDE_DIRECTORIES>)

set_target_properties(quenora_juce quenora_juce_gui PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's own headers warn under GCC 12; they are not ours to fix. Nor is JUCE instrumented by
# the address and undefined-behaviour sanitizers (QUENORA_SANITIZE): that is what a third-party
# library looks like to our code. ThreadSanitizer instruments it, since it must see JUCE's
# threads and locks to judge ours.
foreach(library quenora_juce quenora_juce_gui)
    if(QUENORA_SANITIZE)
        set_property(TARGET ${library} PROPERTY COMPILE_OPTIONS -w)
    else()
        target_compile_options(${library} PRIVATE -w)
    endif()
endforeach()

if(QUENORA_JUCE_FROM)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        message(FATAL_ERROR "QUENORA_JUCE_FROM needs a build type without JUCE's debug mode, as the library's")
    endif()
    get_filename_component(from_folder "${QUENORA_JUCE_FROM}" DIRECTORY)
    set(QUENORA_JUCE_GUI_FROM "${from_folder}/libquenora_juce_gui.a")
    foreach(library "${QUENORA_JUCE_FROM}" "${QUENORA_JUCE_GUI_FROM}")
        if(NOT EXISTS "${library}")
            message(FATAL_ERROR "QUENORA_JUCE_FROM: no such library: ${library}")
        endif()
    endforeach()
    set_target_properties(quenora_juce quenora_juce_gui PROPERTIES EXCLUDE_FROM_ALL ON)
    add_library(quenora_juce_library STATIC IMPORTED)
    set_target_properties(quenora_juce_library PROPERTIES IMPORTED_LOCATION "${QUENORA_JUCE_FROM}")
    add_library(quenora_juce_gui_library STATIC IMPORTED)
    set_target_properties(quenora_juce_gui_library PROPERTIES IMPORTED_LOCATION "${QUENORA_JUCE_GUI_FROM}")
else()
    add_library(quenora_juce_library ALIAS quenora_juce)
    add_library(quenora_juce_gui_library ALIAS quenora_juce_gui)
endif()

# The JUCE code without graphics or windows, and the system libraries it needs; the rest of
# JUCE, which needs that, and the graphics' and the window system's libraries.
pkg_check_modules(QUENORA_SYSLIBS REQUIRED IMPORTED_TARGET alsa jack libcurl zlib)
pkg_check_modules(QUENORA_GUI_SYSLIBS REQUIRED IMPORTED_TARGET
    freetype2 libpng libjpeg x11 xext xinerama xrandr xcursor)
add_library(quenora_juce_link INTERFACE)
add_library(quenora_juce_gui_link INTERFACE)
target_link_libraries(quenora_juce_link INTERFACE quenora_juce_library
    PkgConfig::QUENORA_SYSLIBS ${CMAKE_DL_LIBS} rt Threads::Threads)
target_link_libraries(quenora_juce_gui_link INTERFACE quenora_juce_gui_library PkgConfig::QUENORA_GUI_SYSLIBS)
if(QUENORA_JUCE_FROM)
    set_target_properties(quenora_juce_gui_library PROPERTIES INTERFACE_LINK_LIBRARIES quenora_juce_link)
else()
    target_link_libraries(quenora_juce_gui INTERFACE quenora_juce_link)
endif()

# Everything that includes JUCE headers uses this: the module definitions and include paths.
add_library(quenora_juce_headers INTERFACE)
target_compile_definitions(quenora_juce_headers INTERFACE
    $<TARGET_PROPERTY:quenora_juce_settings,COMPILE_DEFINITIONS>)
target_include_directories(quenora_juce_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:quenora_juce_settings,INCLUDE_DIRECTORIES>)
# The same for the layers that draw nothing: a folder holding only the modules without graphics
# or windows, so that a file there that includes any other module fails to compile, and the
# same definitions but for the other modules' presence (juce_audio_devices brings in
# juce_graphics where that module is present).
set(QUENORA_JUCE_WITHOUT_GUI_DIR "${PROJECT_BINARY_DIR}/juce-modules-without-gui")
file(MAKE_DIRECTORY "${QUENORA_JUCE_WITHOUT_GUI_DIR}")
foreach(module ${QUENORA_JUCE_MODULES_WITHOUT_GUI})
    file(CREATE_LINK "${JUCE_MODULES_DIR}/${module}" "${QUENORA_JUCE_WITHOUT_GUI_DIR}/${module}" SYMBOLIC)
endforeach()
list(TRANSFORM QUENORA_JUCE_MODULES_WITHOUT_GUI PREPEND JUCE_MODULE_AVAILABLE_ OUTPUT_VARIABLE modules_available)
list(TRANSFORM modules_available APPEND =1)
add_library(quenora_juce_headers_without_gui INTERFACE)
target_compile_definitions(quenora_juce_headers_without_gui INTERFACE
    "$<FILTER:$<TARGET_PROPERTY:quenora_juce_settings,COMPILE_DEFINITIONS>,EXCLUDE,^JUCE_MODULE_AVAILABLE_juce_>"
    ${modules_available})
target_include_directories(quenora_juce_headers_without_gui SYSTEM INTERFACE "${QUENORA_JUCE_WITHOUT_GUI_DIR}")
