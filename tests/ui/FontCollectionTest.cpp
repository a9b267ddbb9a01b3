/*
 * Checks that one face can be taken out of a font collection as a font file of its own, and that
 * faces are found by family name and loaded. The extracted bytes go through familyOf, which has
 * FreeType open them, so each case comes down to comparing a name. The tests read fonts installed
 * on the system.
 */
#include "ui/FontCollection.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

namespace
{
    const juce::File collectionFile ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    const juce::File singleFaceFile ("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

    /** The family FreeType reads from font bytes as one font file, or "(none)". */
    juce::String familyOf (const juce::MemoryBlock& bytes)
    {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        juce::String family ("(none)");

        if (FT_Init_FreeType (&library) != 0)
            return family;

        // An empty block stays out of FreeType. A filled one is read in place, not copied, so it
        // has to live until FT_Done_Face.
        if (! bytes.isEmpty() && FT_New_Memory_Face (library, static_cast<const FT_Byte*> (bytes.getData()), (FT_Long) bytes.getSize(), 0, &face) == 0)
        {
            // A face of its own: one face, and its glyphs load from the copied tables.
            if (face->num_faces == 1 && FT_Load_Char (face, 0x4e2d, FT_LOAD_NO_SCALE) == 0 && FT_Load_Char (face, 'A', FT_LOAD_NO_SCALE) == 0)
                family = juce::String::fromUTF8 (face->family_name);

            FT_Done_Face (face);
        }

        FT_Done_FreeType (library);
        return family;
    }
} // namespace

TEST (FontCollection, ExtractsOneFaceOfACollectionAsAFontFile)
{
    ASSERT_TRUE (collectionFile.existsAsFile()) << "scripts/setup.sh installs fonts-wqy-microhei";
    juce::MemoryBlock collection, single;
    ASSERT_TRUE (collectionFile.loadFileAsData (collection));
    ASSERT_TRUE (singleFaceFile.loadFileAsData (single));

    // The first half keeps the start of the file but loses the data behind it.
    juce::MemoryBlock truncated (collection.getData(), collection.getSize() / 2);
    // 22 is the length of the text without its terminating null.
    juce::MemoryBlock notAFont ("not a font file at all", 22);

    struct Case
    {
        const char* what;
        const juce::MemoryBlock& bytes;
        int index;
        const char* family;
    };

    // Faces count from 0 and the file holds two, so 2 is the first index past the end.
    const Case cases[]{
        { "the first face", collection, 0, "WenQuanYi Micro Hei" },
        { "the second face", collection, 1, "WenQuanYi Micro Hei Mono" },
        { "past the last face", collection, 2, "(none)" },
        { "a negative index", collection, -1, "(none)" },
        { "tables cut off", truncated, 0, "(none)" },
        { "not a font", notAFont, 0, "(none)" },
    };

    for (const auto& c : cases)
    {
        const auto face = FontCollection::extractFace (c.bytes, c.index);
        EXPECT_EQ (familyOf (face), c.family) << c.what;
    }

    // A single-face file stands as it is, and has no second face.
    EXPECT_EQ (FontCollection::extractFace (single, 0), single);
    EXPECT_TRUE (FontCollection::extractFace (single, 1).isEmpty());
}

TEST (FontCollection, FindsTheFacesOfTheFamiliesAndLoadsThem)
{
    // A family that is not installed adds no entry: two names asked, one face back.
    const auto found = FontCollection::findFaces ({ juce::File ("/usr/share/fonts") }, { "WenQuanYi Micro Hei Mono", "No Such Family" });

    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0].file, collectionFile);
    // The place within the collection, counted as for extractFace above.
    EXPECT_EQ (found[0].index, 1);
    EXPECT_EQ (found[0].family, "WenQuanYi Micro Hei Mono");

    const auto typeface = FontCollection::load (found[0]);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "WenQuanYi Micro Hei Mono");

    // Single-face files are JUCE's own to list.
    EXPECT_TRUE (FontCollection::findFaces ({ juce::File ("/usr/share/fonts") }, { "DejaVu Sans" }).empty());
    EXPECT_TRUE (FontCollection::systemFolders().contains (juce::File ("/usr/share/fonts")));
}
