/*
 * Checks how the plugin catalog handles VST3 plugins, using real test plugins that are installed,
 * described and loaded. The helpers collect the descriptions, look up a component by name and
 * create an instance from a description. The tests then take descriptions through a catalog in
 * three ways: handed over directly, asked for when the catalog holds no list, and stored by one
 * catalog for another to read. Each test creates its TempHome before it installs a plugin or makes
 * a catalog, so it is also destroyed last.
 */
#include "plugins/PluginCatalog.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestPlugins.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
    // The descriptions JUCE's VST3 format gives for the installed test plugins.
    std::vector<juce::PluginDescription> describeInstalled (std::initializer_list<TestPlugins::Plugin> plugins)
    {
        std::vector<juce::PluginDescription> descriptions;

        // Copies each description, so the result doesn't depend on how long the pointers from
        // describe stay valid.
        for (auto p : plugins)
            for (auto* d : TestPlugins::describe (TestPlugins::install (p)))
                descriptions.push_back (*d);

        return descriptions;
    }

    // Returns the first match, or null if there is none. The pointer leads into the caller's
    // vector, so it holds only until that vector changes or goes away.
    const PluginComponent* findNamed (const std::vector<PluginComponent>& list, const juce::String& name)
    {
        for (auto& c : list)
            if (c.name == name)
                return &c;

        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> createFrom (const juce::PluginDescription& description)
    {
        juce::AudioPluginFormatManager formats;
        // The manager takes ownership of the format.
        formats.addFormat (new juce::VST3PluginFormat());

        juce::String error;
        // A failure shows only as a null result, since the error text is dropped; callers check
        // the pointer before they use it.
        return formats.createPluginInstance (description, 48000.0, 512, error);
    }
} // namespace

TEST (PluginCatalogVst3, ListsRealEffectsWithoutInstrumentsAndDescribesThemExactly)
{
    TempHome home;
    using TestPlugins::Plugin;

    const auto descriptions = describeInstalled ({ Plugin::gain, Plugin::sidechain, Plugin::instrument });
    ASSERT_EQ (descriptions.size(), 3u);

    PluginCatalog catalog;
    catalog.installVst3Descriptions (descriptions);

    ASSERT_EQ (catalog.vst3Effects.size(), 2u);
    EXPECT_EQ (findNamed (catalog.vst3Effects, TestPlugins::pluginName (Plugin::instrument)), nullptr);

    const auto groups = PluginCatalog::grouped (catalog.vst3Effects);
    ASSERT_EQ (groups.size(), 1u);
    EXPECT_EQ (groups[0].manufacturer, TestPlugins::manufacturer);
    EXPECT_EQ (groups[0].effects.size(), 2u);

    for (auto& d : descriptions)
    {
        // The instrument isn't among the effects, so its lookup would return null and the
        // assertion below would end the test.
        if (d.isInstrument)
            continue;

        SCOPED_TRACE (d.name);
        auto* c = findNamed (catalog.vst3Effects, d.name);
        ASSERT_NE (c, nullptr);
        EXPECT_EQ (c->format, PluginFormat::vst3);
        EXPECT_EQ (c->identifier, d.fileOrIdentifier);
        EXPECT_EQ (c->uniqueId, d.uniqueId);
        EXPECT_EQ (c->manufacturerName, TestPlugins::manufacturer);
        // The three numeric codes stay 0 for a VST3 component, which is told apart by its file and
        // unique id instead.
        EXPECT_EQ ((std::array{ c->type, c->subType, c->manufacturer }), (std::array{ 0u, 0u, 0u }));

        const auto described = catalog.describe (*c);
        EXPECT_EQ (described.createIdentifierString(), d.createIdentifierString());
        EXPECT_EQ (described.category, d.category);
        EXPECT_EQ (described.version, d.version);
        EXPECT_EQ (described.numInputChannels, d.numInputChannels);
        EXPECT_EQ (described.lastFileModTime, d.lastFileModTime);

        // A component stored with the deprecated id finds the same description.
        ASSERT_NE (d.deprecatedUid, d.uniqueId);
        // Works on a copy, because c points into the catalog's own list.
        auto byOldId = *c;
        byOldId.uniqueId = d.deprecatedUid;
        EXPECT_EQ (catalog.describe (byOldId).createIdentifierString(), d.createIdentifierString());

        auto instance = createFrom (described);
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (instance->getName(), d.name);
    }
}

TEST (PluginCatalogVst3, PluginMissingFromTheListStillLoadsFromItsIdentity)
{
    TempHome home;
    const auto descriptions = describeInstalled ({ TestPlugins::Plugin::gain });
    ASSERT_EQ (descriptions.size(), 1u);

    // As a session from another machine names it: file, id and names, and nothing listed here.
    PluginComponent component;
    component.format = PluginFormat::vst3;
    component.identifier = descriptions[0].fileOrIdentifier;
    component.uniqueId = descriptions[0].uniqueId;
    component.name = descriptions[0].name;
    component.manufacturerName = descriptions[0].manufacturerName;

    PluginCatalog catalog;
    const auto minimal = catalog.describe (component);
    EXPECT_EQ (minimal.pluginFormatName, "VST3");
    // The component carries neither a version nor channel counts, so empty values here show that
    // nothing but the component went into the description.
    EXPECT_TRUE (minimal.version.isEmpty());
    EXPECT_EQ (minimal.numInputChannels, 0);

    auto instance = createFrom (minimal);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), TestPlugins::pluginName (TestPlugins::Plugin::gain));
}

TEST (PluginCatalogVst3, AskingForTheListReadsTheStoredOneFirst)
{
    TempHome home;
    const auto descriptions = describeInstalled ({ TestPlugins::Plugin::gain });
    ASSERT_EQ (descriptions.size(), 1u);

    // A scan of an earlier run left its list behind.
    {
        // This catalog is destroyed at the end of the block, so the one below can get the list
        // only through the stored file.
        PluginCatalog scanned;
        scanned.publishVst3 (descriptions, true, true);
    }

    ASSERT_TRUE (PluginCatalog::storedVst3ListFile().existsAsFile());

    // The next run's first caller asks without reading the stored list itself.
    PluginCatalog catalog;
    std::vector<PluginComponent> answered;
    // No messages are dispatched before the checks, so the callback has to run before this call
    // returns. It copies the list, which it receives by reference.
    catalog.withEffects (PluginFormat::vst3, [&] (const std::vector<PluginComponent>& list)
                         { answered = list; });

    ASSERT_EQ (answered.size(), 1u);
    EXPECT_EQ (answered[0].name, TestPlugins::pluginName (TestPlugins::Plugin::gain));
    EXPECT_EQ (answered[0].identifier, descriptions[0].fileOrIdentifier);
    EXPECT_TRUE (catalog.vst3Loaded);
}
