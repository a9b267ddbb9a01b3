// Times the symbols the windows draw by name: the first render of a 15 pt symbol (a cache miss;
// the very first of a name also reads its SVG) and a draw of it from the cache, as a header
// repaint does about twenty times.
//
//   quenora_symbol_bench [--rounds N] [--sheet file.png]
//
// --sheet also writes every symbol, regular and bold, at 15 pt and at 4x, for looking at the set.

#include "platform/Native.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{
    double nowMicroseconds()
    {
        return juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks()) * 1.0e6;
    }

    juce::String loadAverage()
    {
        std::ifstream file ("/proc/loadavg");
        std::string first, second, third;
        file >> first >> second >> third;
        return juce::String (first) + " " + second + " " + third;
    }

    struct Figures
    {
        double median = 0.0, worst = 0.0;
    };

    Figures summarise (std::vector<double> samples)
    {
        std::sort (samples.begin(), samples.end());
        return { samples[samples.size() / 2], samples.back() };
    }

    void writeSheet (const juce::File& file)
    {
        const auto names = Native::symbolNames();
        constexpr int cell = 80;
        juce::Image sheet (juce::Image::RGB, cell * 4, cell * names.size(), true);
        juce::Graphics g (sheet);
        g.fillAll (juce::Colours::white);

        for (int row = 0; row < names.size(); ++row)
        {
            for (int column = 0; column < 2; ++column)
            {
                const auto bold = column == 1;
                const auto small = juce::Rectangle<float> ((float) (column * cell), (float) (row * cell), (float) cell, (float) cell);
                Native::drawSymbol (g, names[row], small, 15.0f, juce::Colours::black, bold);
                g.drawImageAt (Native::symbol (names[row], 15.0f, bold, juce::Colours::darkblue), (2 + column) * cell + 10, row * cell + 10);
            }
        }

        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (sheet, stream);
    }
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int rounds = 200;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--rounds" && i + 1 < argc)
            rounds = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (argument == "--sheet" && i + 1 < argc)
            writeSheet (juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]));
    }

    const auto names = Native::symbolNames();
    juce::Image canvas (juce::Image::ARGB, 64, 64, true);
    juce::Graphics g (canvas);
    const juce::Rectangle<float> area (0.0f, 0.0f, 32.0f, 32.0f);
    std::vector<double> firstEver, firstRenders, cachedDraws;
    double sink = 0.0;

    // Each name once before anything else: its SVG is read and parsed, then kept.
    for (const auto& name : names)
    {
        const auto start = nowMicroseconds();
        sink += Native::symbol (name, 15.0f, false, juce::Colours::black).getWidth();
        firstEver.push_back (nowMicroseconds() - start);
    }

    for (int round = 0; round < rounds; ++round)
    {
        const auto& name = names[round % names.size()];
        Native::clearSymbolCache();

        // The colour the first render is asked for differs each round, as a theme change would.
        const auto colour = juce::Colour ((juce::uint32) (0xff000000u | (juce::uint32) (round * 2654435761u >> 8)));

        auto start = nowMicroseconds();
        const auto image = Native::symbol (name, 15.0f, false, colour);
        firstRenders.push_back (nowMicroseconds() - start);
        sink += image.getWidth();

        start = nowMicroseconds();
        Native::drawSymbol (g, name, area, 15.0f, colour, false);
        cachedDraws.push_back (nowMicroseconds() - start);
    }

    const auto parsed = summarise (firstEver);
    const auto first = summarise (firstRenders);
    const auto cached = summarise (cachedDraws);
    std::printf ("15 pt symbol, %d rounds over %d names (load average %s)\n", rounds, names.size(), loadAverage().toRawUTF8());
    std::printf ("  first of a name (reads its SVG): median %8.1f us, worst %8.1f us\n", parsed.median, parsed.worst);
    std::printf ("  first render (a cache miss):     median %8.1f us, worst %8.1f us\n", first.median, first.worst);
    std::printf ("  cached draw:                     median %8.1f us, worst %8.1f us\n", cached.median, cached.worst);
    std::printf ("  twenty cached draws (a header repaint): about %.1f us\n", cached.median * 20.0);
    return sink > 0.0 ? 0 : 1;
}
