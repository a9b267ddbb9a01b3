/*
 * Finds font faces inside collection files with FreeType and turns one of them into a JUCE
 * typeface. systemFolders gives the places to search, and findFaces opens the collections there
 * and records file, face index and names. load takes such a record, reads the file again and has
 * extractFace build a standalone font in memory from it. Nothing is kept between calls, so the
 * recorded index is valid only as long as the file stays the same.
 */
#include "ui/FontCollection.h"

#include <ft2build.h>
#include FT_FREETYPE_H

namespace
{
    // Font files store numbers with the high byte first. Putting them together byte by byte works
    // on any host byte order and at unaligned addresses.
    uint32_t read32 (const uint8_t* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3]; }
    uint16_t read16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }

    void write32 (uint8_t* p, uint32_t v)
    {
        p[0] = (uint8_t) (v >> 24);
        p[1] = (uint8_t) (v >> 16);
        p[2] = (uint8_t) (v >> 8);
        p[3] = (uint8_t) v;
    }

    // Ties the FreeType library to a scope, so findFaces releases it on every return. A failed
    // start leaves library null, which the user of it has to check.
    struct FreeTypeLibrary
    {
        FreeTypeLibrary()
        {
            if (FT_Init_FreeType (&library) != 0)
                library = nullptr;
        }

        ~FreeTypeLibrary()
        {
            if (library != nullptr)
                FT_Done_FreeType (library);
        }

        FT_Library library = nullptr;
    };
} // namespace

namespace FontCollection
{
    juce::Array<juce::File> systemFolders()
    {
        // JUCE reads its fonts from these folders alone when they are given.
        const auto given = juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("JUCE_FONT_PATH", {}), ";,", "");

        // A set variable replaces the standard folders even when none of its entries is an
        // existing absolute folder; the result is then empty.
        if (! given.isEmpty())
        {
            juce::Array<juce::File> folders;

            for (const auto& path : given)
                if (juce::File::isAbsolutePath (path.trim()) && juce::File (path.trim()).isDirectory())
                    folders.add (juce::File (path.trim()));

            return folders;
        }

        const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
        juce::Array<juce::File> folders;

        for (const auto& folder : { juce::File ("/usr/share/fonts"), juce::File ("/usr/local/share/fonts"), home.getChildFile (".local/share/fonts"), home.getChildFile (".fonts") })
            if (folder.isDirectory())
                folders.add (folder);

        return folders;
    }

    std::vector<Face> findFaces (const juce::Array<juce::File>& folders, const juce::StringArray& families)
    {
        std::vector<Face> found;
        FreeTypeLibrary freeType;

        if (freeType.library == nullptr)
            return found;

        for (const auto& folder : folders)
        {
            auto files = folder.findChildFiles (juce::File::findFiles, true, "*.ttc;*.otc;*.TTC;*.OTC");
            files.sort();

            for (const auto& file : files)
            {
                // Starts at 1 so that index 0 is tried; the first face opened then tells the real
                // number. With three faces the loop runs over 0, 1 and 2.
                long count = 1;

                for (long index = 0; index < count; ++index)
                {
                    FT_Face face = nullptr;

                    // A face that cannot be opened ends this file only; the search goes on with
                    // the next.
                    if (FT_New_Face (freeType.library, file.getFullPathName().toRawUTF8(), index, &face) != 0)
                        break;

                    count = face->num_faces;
                    const auto family = juce::String::fromUTF8 (face->family_name != nullptr ? face->family_name : "");

                    if (families.contains (family))
                        found.push_back ({ file, (int) index, family, juce::String::fromUTF8 (face->style_name != nullptr ? face->style_name : "") });

                    FT_Done_Face (face);
                }
            }
        }

        return found;
    }

    juce::MemoryBlock extractFace (const juce::MemoryBlock& fontFile, int index)
    {
        const auto* bytes = static_cast<const uint8_t*> (fontFile.getData());
        const auto size = fontFile.getSize();

        // Both a collection's header and a single font's are 12 bytes long, so the reads below
        // stay inside the data.
        if (size < 12 || index < 0)
            return {};

        // Stays 0 for a file without the collection tag, whose table directory is at the start.
        // Such a file goes through the same copy as a collection's face.
        uint64_t offset = 0;

        if (std::memcmp (bytes, "ttcf", 4) == 0)
        {
            const auto count = read32 (bytes + 8);

            // Counted in 64 bits so that a huge face count cannot wrap past the check. Four faces
            // need 12 + 4 * 4 = 28 bytes.
            if ((uint32_t) index >= count || 12 + 4 * (uint64_t) count > size)
                return {};

            offset = read32 (bytes + 12 + 4 * (size_t) index);
        }
        else if (index != 0)
        {
            return {};
        }

        if (offset + 12 > size)
            return {};

        const auto* header = bytes + offset;
        const auto tables = read16 (header + 4);
        // A 12-byte header and 16 bytes for each table's record: 10 tables make 172 bytes.
        const auto directorySize = 12 + 16 * (uint64_t) tables;

        if (offset + directorySize > size)
            return {};

        uint64_t total = directorySize;

        for (int t = 0; t < tables; ++t)
        {
            const auto* record = header + 12 + 16 * t;
            const auto start = (uint64_t) read32 (record + 8), length = (uint64_t) read32 (record + 12);

            // Each table is checked here, before anything is allocated, so the copy loop below can
            // do without checks.
            if (start + length > size)
                return {};

            // Rounds the length up to a multiple of 4, as tables start on such boundaries: 5
            // becomes 8, and 8 stays 8.
            total += (length + 3) & ~(uint64_t) 3;
        }

        // Zero-filled, so the padding between tables is zeros without being written.
        juce::MemoryBlock face (total, true);
        auto* out = static_cast<uint8_t*> (face.getData());
        std::memcpy (out, header, directorySize);
        uint64_t position = directorySize;

        for (int t = 0; t < tables; ++t)
        {
            const auto* record = header + 12 + 16 * t;
            const auto start = read32 (record + 8), length = read32 (record + 12);
            std::memcpy (out + position, bytes + start, length);
            // Table offsets count from the start of the file, so the copied ones still point into
            // the collection. With 10 tables the first now starts at 172. The record's other
            // fields stay as copied.
            write32 (out + 12 + 16 * t + 8, (uint32_t) position);
            position += ((uint64_t) length + 3) & ~(uint64_t) 3;
        }

        return face;
    }

    juce::Typeface::Ptr load (const Face& face)
    {
        juce::MemoryBlock file;

        if (! face.file.loadFileAsData (file))
            return nullptr;

        const auto single = extractFace (file, face.index);

        if (single.isEmpty())
            return nullptr;

        auto typeface = juce::Typeface::createSystemTypefaceFor (single.getData(), single.getSize());
        // A typeface that reports another family than the one findFaces recorded is turned down,
        // so the caller gets null and not a different font.
        return typeface != nullptr && typeface->getName() == face.family ? typeface : nullptr;
    }
} // namespace FontCollection
