// A VST3 module that refuses to initialise: its entry function reports failure and it offers
// no factory. A host has to treat it as a plugin that cannot be loaded, without crashing.

#define QUENORA_EXPORT extern "C" __attribute__ ((visibility ("default")))

QUENORA_EXPORT bool ModuleEntry (void*);
QUENORA_EXPORT bool ModuleExit();
QUENORA_EXPORT void* GetPluginFactory();

QUENORA_EXPORT bool ModuleEntry (void*)
{
    return false;
}

QUENORA_EXPORT bool ModuleExit()
{
    return true;
}

QUENORA_EXPORT void* GetPluginFactory()
{
    return nullptr;
}
