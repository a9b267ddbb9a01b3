/*
 * Turns the text held in a property set into typed values and back, and opens the file behind it.
 * Numbers pass through a strict parser and then held(), which keeps them within their key's range;
 * text that is no number gives the key's fallback. Writing uses the same limits, so both
 * directions agree. open() and file() share fileOptions() and therefore the same path, and open()
 * moves an unreadable file aside so that start-up can go on with the defaults.
 */
#include "app/Settings.h"

#include "base/AppData.h"
#include "base/AppVariant.h"
#include "base/Localisation.h"
#include "platform/Log.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <sys/stat.h>

namespace
{
    // A missing key gives an empty text, which the number parsers refuse, so it ends at the
    // fallback like any malformed value.
    std::string trimmedText (const juce::PropertySet& settings, const char* key)
    {
        return settings.getValue (key).trim().toStdString();
    }

    // The whole text must be the number: JUCE's own readers take "12abc" as 12 and "abc" as 0,
    // and overflow on digits beyond an int's range.
    std::optional<int> parseInt (const std::string& text)
    {
        long long value = 0;
        const auto* end = text.data() + text.size();
        // from_chars skips no blanks and takes no leading plus sign, so "+5" is no number here.
        const auto [rest, error] = std::from_chars (text.data(), end, value);

        if (rest != end || text.empty())
            return std::nullopt;

        // On overflow from_chars moves past all the digits but leaves `value` at 0, so the sign
        // decides which end is meant.
        if (error == std::errc::result_out_of_range)
            value = text.front() == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
        else if (error != std::errc())
            return std::nullopt;

        // Too large for an int is still a number: "3000000000" becomes 2147483647, and the key's
        // own range is applied later by held().
        return (int) juce::jlimit<long long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), value);
    }

    // A number a double cannot hold ("1e999", "1e-999") counts as no number.
    std::optional<double> parseDouble (const std::string& text)
    {
        double value = 0.0;
        const auto* end = text.data() + text.size();
        // Reads a decimal point whatever the locale. It also accepts "inf" and "nan", which held()
        // has to catch.
        const auto [rest, error] = std::from_chars (text.data(), end, value);

        if (rest != end || text.empty() || error != std::errc())
            return std::nullopt;

        return value;
    }

    // With a range of 1 to 8 and a fallback of 4, the value 12 becomes 8 for a key that clamps and
    // 4 for one that does not.
    int held (const Settings::IntKey& key, int value)
    {
        if (value >= key.lowest && value <= key.highest)
            return value;

        return key.outside == Settings::OutOfRange::clamp ? juce::jlimit (key.lowest, key.highest, value) : key.fallback;
    }

    // NaN compares false with both limits and would pass through jlimit unchanged, so it is sorted
    // out first. Infinity gives the fallback too, not the nearest limit.
    double held (const Settings::DoubleKey& key, double value)
    {
        return std::isfinite (value) ? juce::jlimit (key.lowest, key.highest, value) : key.fallback;
    }

    // An empty result means that no usable count is stored, which must stay distinct from a stored
    // 0. Negative counts become 0.
    std::optional<int> storedCount (const juce::PropertySet& settings, const Settings::ThreadsKey& key)
    {
        if (auto count = parseInt (trimmedText (settings, key.name)))
            return juce::jmax (0, *count);

        return std::nullopt;
    }

    // stat follows links, so a link to a plain file counts as one.
    bool isPlainFile (const juce::File& file)
    {
        struct stat info;
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
    }

    // Keeps the file under the first free name: ".unreadable", then ".unreadable.2",
    // ".unreadable.3" and so on, so files put aside earlier are not replaced.
    void moveAside (const juce::File& unreadable)
    {
        const auto name = unreadable.getFileName() + ".unreadable";
        auto target = unreadable.getSiblingFile (name);

        // exists() is false for a link whose target has gone, yet its name is taken, hence the
        // second test.
        for (int number = 2; target.exists() || target.isSymbolicLink(); ++number)
            target = unreadable.getSiblingFile (name + "." + juce::String (number));

        if (unreadable.moveFileTo (target))
            Log::error ("The settings file " + unreadable.getFullPathName() + " could not be read: it was moved to "
                        + target.getFullPathName() + " and the default settings are used");
        else
            Log::error ("The settings file " + unreadable.getFullPathName()
                        + " could not be read, nor moved aside: the default settings are used");
    }
} // namespace

namespace Settings
{
    juce::File file()
    {
        return fileOptions().getDefaultFile();
    }

    juce::PropertiesFile::Options fileOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = AppVariant::dataName;
        options.filenameSuffix = ".settings";
        options.folderName = AppData::folder().getFullPathName();
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        // The wait starts again at each change, so a burst of writes ends in one save after three
        // quiet seconds.
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        return options;
    }

    juce::PropertiesFile& open (juce::ApplicationProperties& properties)
    {
        const auto options = fileOptions();
        const auto settingsFile = options.getDefaultFile();
        // getUserSettings() creates and loads the file from these parameters, so they have to be
        // set before it is called.
        properties.setStorageParameters (options);

        // Reading a pipe would wait for a writer for ever, and a folder is not read at all.
        if (settingsFile.exists() && ! isPlainFile (settingsFile))
            moveAside (settingsFile);

        auto& user = *properties.getUserSettings();

        // The "common" settings would be this same file again (an absolute folder name holds for
        // both): a key removed from the user settings must not come back from there.
        user.setFallbackPropertySet (nullptr);

        // A file that did not load left nothing in the settings: the defaults hold.
        if (! user.isValidFile())
            moveAside (settingsFile);

        // Owned by `properties`: the reference is good only as long as that object keeps its file
        // open.
        return user;
    }

    //==============================================================================
    bool read (const juce::PropertySet& settings, const BoolKey& key)
    {
        const auto text = trimmedText (settings, key.name);
        // Just "1" and "0" count; "true" or "yes" gives the fallback.
        return text == "1" ? true : text == "0" ? false
                                                : key.fallback;
    }

    int read (const juce::PropertySet& settings, const IntKey& key)
    {
        const auto value = parseInt (trimmedText (settings, key.name));
        return value.has_value() ? held (key, *value) : key.fallback;
    }

    double read (const juce::PropertySet& settings, const DoubleKey& key)
    {
        const auto value = parseDouble (trimmedText (settings, key.name));
        return value.has_value() ? held (key, *value) : key.fallback;
    }

    juce::String read (const juce::PropertySet& settings, const TextKey& key)
    {
        // Not trimmed, unlike the numbers. The fallback stands in for a missing key only: a stored
        // empty text stays empty.
        return settings.getValue (key.name, juce::String::fromUTF8 (key.fallback));
    }

    juce::String read (const juce::PropertySet& settings, const LanguageKey& key)
    {
        return Loc::languageForSetting (settings.getValue (key.name, "en"));
    }

    // A stored count wins. Without one the parallelStrips switch decides: 0 when it is on, 1 when
    // it is off.
    int read (const juce::PropertySet& settings, const ThreadsKey& key)
    {
        if (auto count = storedCount (settings, key))
            return *count;

        return read (settings, parallelStrips) ? 0 : 1;
    }

    //==============================================================================
    void write (juce::PropertySet& settings, const BoolKey& key, bool value)
    {
        settings.setValue (key.name, value ? "1" : "0");
    }

    void write (juce::PropertySet& settings, const IntKey& key, int value)
    {
        // Held before storing, so a value outside the range is stored as the limit or the
        // fallback, by the key's rule.
        settings.setValue (key.name, juce::String (held (key, value)));
    }

    void write (juce::PropertySet& settings, const DoubleKey& key, double value)
    {
        settings.setValue (key.name, juce::String (held (key, value)));
    }

    void write (juce::PropertySet& settings, const TextKey& key, const juce::String& value)
    {
        settings.setValue (key.name, value);
    }

    void write (juce::PropertySet& settings, const LanguageKey& key, const juce::String& code)
    {
        // Checks callers in debug builds only; the conversion on the next line runs in every
        // build.
        jassert (Loc::languageCodes().contains (code, false));
        settings.setValue (key.name, Loc::languageForSetting (code));
    }

    void write (juce::PropertySet& settings, const ThreadsKey& key, int count)
    {
        // Once a count is stored, parallelStrips no longer affects what is read for this key.
        settings.setValue (key.name, juce::String (juce::jmax (0, count)));
    }
} // namespace Settings
