#include "base/AppVariant.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PluginScanner.h"
#include "plugins/ScannerWorker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <memory>

/** The root of the process. One executable serves two roles: the application, and the
    plugin-scanner child that the plugin catalog starts with the scanner marker on the
    command line. The application's own start-up is still minimal: it runs until asked to quit.
*/
class QuenoraApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return AppVariant::name; }
    const juce::String getApplicationVersion() override { return JUCE_APPLICATION_VERSION_STRING; }

    // Scanner children run beside the one application.
    bool moreThanOneInstanceAllowed() override
    {
        return getCommandLineParameters().contains (PluginScanner::processUID);
    }

    void initialise (const juce::String& commandLine) override
    {
        // A peer that goes away mid-write must give an error, not end the process.
        std::signal (SIGPIPE, SIG_IGN);

        if (commandLine.contains (PluginScanner::processUID))
        {
            auto worker = std::make_unique<ScannerWorker>();

            // A scanner child shows no window and starts nothing else: it only serves the
            // parent until the link goes.
            if (worker->connect (commandLine))
            {
                scannerWorker = std::move (worker);
                return;
            }
        }
    }

    void shutdown() override
    {
        if (scannerWorker != nullptr)
        {
            scannerWorker.reset();
            return;
        }

        // No scan thread or scanner child outlives the application.
        PluginCatalog::shared().stopScan();
    }

    void systemRequestedQuit() override
    {
        if (scannerWorker == nullptr)
            PluginCatalog::shared().stopScan();

        quit();
    }

    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<ScannerWorker> scannerWorker;
};

START_JUCE_APPLICATION (QuenoraApplication)
