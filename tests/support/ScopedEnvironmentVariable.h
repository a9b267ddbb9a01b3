#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

/** An environment variable set (or, given nothing, unset) for as long as the object lives, then
    put back as it was: set to its old value, or unset when it had none. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameIn, const std::optional<juce::String>& value)
        : name (nameIn)
    {
        if (auto* old = std::getenv (name))
            previous = juce::String (old);

        if (value.has_value())
            ::setenv (name, value->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous.has_value())
            ::setenv (name, previous->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<juce::String> previous;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};
