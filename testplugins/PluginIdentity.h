#pragma once

// The identity of one test plugin module, defined by its entry point (PluginEntry.cpp). The
// VST3 wrapper is compiled once for every effect and once for the instrument, not once per
// plugin: its plugin name and plugin code are these, read at run time.
extern const char* const quenoraTestPluginName;
extern const unsigned int quenoraTestPluginCode;
