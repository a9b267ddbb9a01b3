# JUCE is compiled once into quenora_juce, which the program, the tests and the tools link.
# Its compile definitions and include paths are re-exported so that our own files see the
# same module configuration.

set(QUENORA_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_devices
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils)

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

# A build may take the compiled library from another build of the same sources instead
# (QUENORA_JUCE_FROM, the path of that build's libquenora_juce.a): the sanitizer build takes the
# optimised build's, since it instruments our code only. Both builds must configure JUCE alike:
# the same definitions, and both without JUCE's debug mode (not a Debug build type), which
# changes the layout of JUCE's classes.
set(QUENORA_JUCE_FROM "" CACHE FILEPATH "libquenora_juce.a of another build to link instead of compiling JUCE")

add_library(quenora_juce STATIC)
target_link_libraries(quenora_juce PRIVATE ${QUENORA_JUCE_MODULES})
target_compile_definitions(quenora_juce PUBLIC ${QUENORA_JUCE_DEFINITIONS})
set_target_properties(quenora_juce PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE's own headers warn under GCC 12; they are not ours to fix. Nor is JUCE instrumented by
# the address and undefined-behaviour sanitizers (QUENORA_SANITIZE): that is what a third-party
# library looks like to our code. ThreadSanitizer instruments it, since it must see JUCE's
# threads and locks to judge ours.
if(QUENORA_SANITIZE)
    set_property(TARGET quenora_juce PROPERTY COMPILE_OPTIONS -w)
else()
    target_compile_options(quenora_juce PRIVATE -w)
endif()

if(QUENORA_JUCE_FROM)
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
        message(FATAL_ERROR "QUENORA_JUCE_FROM needs a build type without JUCE's debug mode, as the library's")
    endif()
    if(NOT EXISTS "${QUENORA_JUCE_FROM}")
        message(FATAL_ERROR "QUENORA_JUCE_FROM: no such library: ${QUENORA_JUCE_FROM}")
    endif()
    # quenora_juce still carries JUCE's definitions and include paths (read below), but is not built.
    set_target_properties(quenora_juce PROPERTIES EXCLUDE_FROM_ALL ON)
    add_library(quenora_juce_library STATIC IMPORTED)
    set_target_properties(quenora_juce_library PROPERTIES IMPORTED_LOCATION "${QUENORA_JUCE_FROM}")
else()
    add_library(quenora_juce_library ALIAS quenora_juce)
endif()

# Everything that includes JUCE headers uses this: the module definitions, include paths
# and the system libraries the modules need.
add_library(quenora_juce_headers INTERFACE)
target_compile_definitions(quenora_juce_headers INTERFACE
    $<TARGET_PROPERTY:quenora_juce,COMPILE_DEFINITIONS>)
target_include_directories(quenora_juce_headers SYSTEM INTERFACE
    $<TARGET_PROPERTY:quenora_juce,INCLUDE_DIRECTORIES>)
