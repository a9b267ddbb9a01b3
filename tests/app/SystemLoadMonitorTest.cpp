/*
 * Writes /proc/stat texts to a temporary file, has a load monitor read them one by one and checks
 * the load of each processor after the last. Loads come from the difference between two readings,
 * so a lone first reading gives zeros. The table test stops the monitor's own readings and calls
 * takeReading by hand, waiting for the change message after each. The second test leaves the
 * monitor running on the machine's real counters and pins a spinning child to one processor, whose
 * load must rise.
 */
#include "app/SystemLoadMonitor.h"
#include "platform/ProcessorTicks.h"
#include "tests/support/ChangeCounter.h"
#include "tests/support/DispatchUntil.h"
#include "tests/support/SpawnedProcess.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <sched.h>

namespace
{
    // Marks a reading for which the file is made unreadable. The test compares it by content,
    // through juce::String, so it must differ from the real texts.
    constexpr const char* unreadable = "<unreadable>";

    // Each case starts from nothing, so its first text sets the starting counts and a load needs a
    // second one. Guest ticks, for example, are already part of user: 50 user (40 guest, 10
    // guest_nice) against 50 idle is 50 %, where counting them again would give 100 of 150.
    struct Case
    {
        const char* name;
        std::vector<const char*> readings; // each a /proc/stat text, or unreadable
        std::vector<double> loads;         // after the last reading
    };

    // Fields: user nice system idle iowait irq softirq steal guest guest_nice
    const Case cases[]{
        { "first reading gives zeros", { "cpu0 500 0 500 0 0 0 0 0 0 0\n" }, { 0.0 } },
        { "idle", { "cpu0 100 0 100 800 0 0 0 0 0 0\n", "cpu0 100 0 100 900 0 0 0 0 0 0\n" }, { 0.0 } },
        { "busy in every busy field", { "cpu0 100 10 100 800 5 1 1 1 0 0\n", "cpu0 150 20 130 800 5 6 4 3 0 0\n" }, { 100.0 } },
        { "iowait counts as idle", { "cpu0 0 0 0 0 0 0 0 0 0 0\n", "cpu0 25 0 25 30 20 0 0 0 0 0\n" }, { 50.0 } },
        { "guest time is not counted twice", { "cpu0 0 0 0 0 0 0 0 0 0 0\n", "cpu0 50 0 0 50 0 0 0 0 40 10\n" }, { 50.0 } },
        { "no ticks", { "cpu0 100 0 100 800 0 0 0 0 0 0\n", "cpu0 100 0 100 800 0 0 0 0 0 0\n" }, { 0.0 } },
        { "a field going down counts as no change",
          { "cpu0 100 0 100 800 500 0 0 0 0 0\n", "cpu0 175 0 100 825 100 0 0 0 0 0\n" },
          { 75.0 } },
        { "counters past 32 bits",
          { "cpu0 4294967000 0 0 8589934000 0 0 0 0 0 0\n", "cpu0 4294967600 0 0 8589934200 0 0 0 0 0 0\n" },
          { 75.0 } },
        { "every processor on its own",
          { "cpu  0 0 0 0 0 0 0 0 0 0\ncpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\ncpu2 0 0 0 0 0 0 0 0 0 0\n",
            "cpu  10 0 10 80 0 0 0 0 0 0\ncpu0 10 0 0 30 0 0 0 0 0 0\ncpu1 0 0 10 0 0 0 0 0 0 0\ncpu2 0 0 0 50 0 0 0 0 0 0\n" },
          { 25.0, 100.0, 0.0 } },
        { "a processor going offline gives zeros once",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n", "cpu0 10 0 0 10 0 0 0 0 0 0\n" },
          { 0.0 } },
        { "then real values",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n", "cpu0 10 0 0 10 0 0 0 0 0 0\n", "cpu0 40 0 0 20 0 0 0 0 0 0\n" },
          { 75.0 } },
        { "coming back gives zeros once",
          { "cpu0 10 0 0 10 0 0 0 0 0 0\n", "cpu0 20 0 0 10 0 0 0 0 0 0\ncpu1 5 0 0 5 0 0 0 0 0 0\n" },
          { 0.0, 0.0 } },
        { "then real values for both",
          { "cpu0 10 0 0 10 0 0 0 0 0 0\n", "cpu0 20 0 0 10 0 0 0 0 0 0\ncpu1 5 0 0 5 0 0 0 0 0 0\n", "cpu0 30 0 0 10 0 0 0 0 0 0\ncpu1 5 0 0 15 0 0 0 0 0 0\n" },
          { 100.0, 0.0 } },
        { "another processor in the place of one gone",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0 0 0 0 0 0 0 0\n", "cpu0 10 0 0 0 0 0 0 0 0 0\ncpu2 10 0 0 0 0 0 0 0 0 0\n" },
          { 0.0, 0.0 } },
        { "malformed lines are skipped",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\ncpu1 0 0 0\n",
            "cpu0 30 0 0 10 0 0 0 0 0 0\ncpu1 30 0 0 10 0 0 0 0 0 0 1 2\ncpu2 oops\n" },
          { 75.0 } },
        { "an unreadable file changes nothing",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\n", "cpu0 30 0 0 10 0 0 0 0 0 0\n", unreadable },
          { 75.0 } },
        { "and the next readable one counts from the last read",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\n", "cpu0 30 0 0 10 0 0 0 0 0 0\n", unreadable, "cpu0 40 0 0 40 0 0 0 0 0 0\n" },
          { 25.0 } },
        { "a file without processor lines changes nothing",
          { "cpu0 0 0 0 0 0 0 0 0 0 0\n", "cpu0 30 0 0 10 0 0 0 0 0 0\n", "intr 5\n" },
          { 75.0 } },
    };
} // namespace

TEST (SystemLoadMonitor, LoadsFromProcStatTexts)
{
    TempHome home;
    const auto stat = home.folder().getChildFile ("stat");

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new monitor for each case, or the counts of the case before would serve as the
        // starting point.
        SystemLoadMonitor monitor (stat.getFullPathName().toStdString());
        // A reading of its own between two of ours would see the same text twice and turn the
        // loads to 0, as in the "no ticks" case.
        monitor.stopReadings();
        ChangeCounter counter;
        monitor.addChangeListener (&counter);

        for (auto* text : c.readings)
        {
            if (juce::String (text) == unreadable)
            {
                // A folder in its place: it opens, but cannot be read.
                ASSERT_TRUE (stat.deleteFile());
                ASSERT_TRUE (stat.createDirectory());
            }
            else
            {
                // Clears away the folder that an unreadable reading leaves, since a file cannot
                // take its place.
                stat.deleteRecursively();
                // No UTF-16, no byte order mark and plain line feeds, so the file holds just the
                // text.
                ASSERT_TRUE (stat.replaceWithText (text, false, false, "\n"));
            }

            const auto before = counter.count;
            monitor.takeReading();
            // Every reading tells the meter, also one that could not read the file.
            ASSERT_TRUE (dispatchUntil ([&]
                                        { return counter.count > before; }));
        }

        // Stops on a wrong size, because the loop below indexes coreLoads by the expected count.
        ASSERT_EQ (monitor.coreLoads.size(), c.loads.size());

        for (size_t i = 0; i < c.loads.size(); ++i)
            EXPECT_NEAR (monitor.coreLoads[i], c.loads[i], 1e-9) << "processor " << i;

        // counter was made after monitor and is destroyed first, so the monitor must let go of it
        // here.
        monitor.removeChangeListener (&counter);
        stat.deleteRecursively();
    }
}

TEST (SystemLoadMonitor, ABusyProcessRaisesItsProcessorsLoad)
{
    // A processor this test may run on: the child spins there and nowhere else.
    cpu_set_t allowed;
    CPU_ZERO (&allowed);
    ASSERT_EQ (::sched_getaffinity (0, sizeof (allowed), &allowed), 0);
    // Searches from the top down: with processors 0 and 3 allowed it ends at 3, with none at -1.
    int cpu = CPU_SETSIZE - 1;

    while (cpu >= 0 && ! CPU_ISSET (cpu, &allowed))
        --cpu;

    ASSERT_GE (cpu, 0);

    std::vector<ProcessorTicks::Processor> processors;
    ASSERT_TRUE (ProcessorTicks::read (processors));
    // The load is looked up by place in the list, not by number: with processors 0 and 2 online,
    // number 2 has place 1.
    const auto place = std::find_if (processors.begin(), processors.end(), [cpu] (const ProcessorTicks::Processor& p)
                                     { return p.number == cpu; });
    ASSERT_NE (place, processors.end());
    const auto index = (size_t) std::distance (processors.begin(), place);

    TempHome home;
    SpawnedProcess spinner;
    ASSERT_TRUE (spinner.start ({ "/bin/sh", "-c", "while :; do :; done" }, home.folder().getChildFile ("spinner.log")));

    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (cpu, &one);
    // The child already runs when it is pinned, so the first interval may miss ticks it spent on
    // another processor.
    ASSERT_EQ (::sched_setaffinity (spinner.getProcessId(), sizeof (one), &one), 0);

    // The monitor's own 500 ms readings on the message loop. While the spinner runs its
    // processor is never idle, however busy the rest of the machine is: an interval that began
    // after the spinner was pinned reads (close to) 100 %.
    SystemLoadMonitor monitor;
    ChangeCounter counter;
    monitor.addChangeListener (&counter);

    // Gives -1 while the processor has no entry, which the wait below cannot take for a high load.
    auto loadOf = [&]
    { return index < monitor.coreLoads.size() ? monitor.coreLoads[index] : -1.0; };

    EXPECT_TRUE (dispatchUntil ([&]
                                { return counter.count >= 3 && loadOf() >= 95.0; }))
        << "cpu" << cpu << " read " << loadOf() << " % after " << counter.count << " readings";

    EXPECT_EQ (monitor.coreLoads.size(), processors.size());

    for (auto load : monitor.coreLoads)
    {
        EXPECT_GE (load, 0.0);
        EXPECT_LE (load, 100.0);
    }

    monitor.removeChangeListener (&counter);
    spinner.stop();
}
