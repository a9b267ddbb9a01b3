#include "plugins/PluginComponent.h"

#include <algorithm>

bool PluginComponent::isSamePlugin (const PluginComponent& other) const noexcept
{
    if (format != other.format)
        return false;

    if (format == PluginFormat::vst3)
        return uniqueId == other.uniqueId && identifier == other.identifier;

    return type == other.type && subType == other.subType && manufacturer == other.manufacturer;
}

void sortByName (std::vector<PluginComponent>& components)
{
    // Names come from the plugins themselves, and the natural comparison is not a strict weak
    // order for every pair of texts (digit runs with leading zeros, white space). A merge sort
    // stays within the range whatever the comparison answers; an introsort may not.
    std::stable_sort (components.begin(), components.end(), [] (const PluginComponent& a, const PluginComponent& b)
                      { return a.name.compareNatural (b.name, false) < 0; });
}
