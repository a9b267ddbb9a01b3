#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** Faces kept in font collection files (".ttc", ".otc": several faces sharing tables in one
    file). JUCE's font list on Linux reads only single-face files, yet the Chinese faces come as
    collections; these helpers find such a face and make a typeface of it.
*/
namespace FontCollection
{
    struct Face
    {
        juce::File file;
        int index = 0;
        juce::String family, style;
    };

    /** The folders the system keeps fonts in: those of JUCE_FONT_PATH (separated by ";" or
        ","), as JUCE reads them, when it is set; else /usr/share/fonts, /usr/local/share/fonts
        and the user's ~/.local/share/fonts and ~/.fonts, those that exist. */
    juce::Array<juce::File> systemFolders();

    /** The faces of the given families in the collection files under the folders (searched
        through), in the order of the folders and then of the files' names. */
    std::vector<Face> findFaces (const juce::Array<juce::File>& folders, const juce::StringArray& families);

    /** One face of a collection as a font file of its own: the face's table directory with its
        tables copied after it. A single-face font file is returned as it is for index 0.
        Empty when the bytes are neither or the index is out of range. */
    juce::MemoryBlock extractFace (const juce::MemoryBlock& fontFile, int index);

    /** A typeface of the face, read from its file; null when it cannot be read. */
    juce::Typeface::Ptr load (const Face& face);
} // namespace FontCollection
