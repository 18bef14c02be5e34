/*
 * Checks how `_chunk_text` cuts a text into overlapping windows, whose start and end count code
 * points, and which window and overlap sizes it refuses.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tarvel/knowledge/knowledge.h"
#include "tarvel/knowledge/knowledge_internal.h"
#include "common/text/code_points.h"

namespace irvo::knowledge {
namespace {

using Windows = std::vector<std::pair<std::size_t, std::size_t>>;

// Also checks, for each chunk, that its text is exactly the slice its start and end name, so the
// callers need to compare only the positions.
Windows windows_of(const std::string& text) {
    Windows windows;
    for (const TextChunk& chunk : _chunk_text(text)) {
        windows.emplace_back(chunk.start, chunk.end);
        EXPECT_EQ(chunk.text,
                  cp_slice(text, static_cast<std::ptrdiff_t>(chunk.start), static_cast<std::ptrdiff_t>(chunk.end)));
    }
    return windows;
}

// Neighbours share 250 characters, and cutting stops once a window reaches the end. 3350 is 1550 +
// 1800, so two windows cover it; one character more needs a third, from 3100.
TEST(ChunkText, WindowsOf1800CharactersStarting1550Apart) {
    const struct {
        std::size_t length;
        Windows windows;
    } cases[] = {
        {0, {}},
        {1, {{0, 1}}},
        {1800, {{0, 1800}}},
        {1801, {{0, 1800}, {1550, 1801}}},
        {3350, {{0, 1800}, {1550, 3350}}},
        {3351, {{0, 1800}, {1550, 3350}, {3100, 3351}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windows_of(std::string(c.length, 'a')), c.windows) << c.length;
    }
}

TEST(ChunkText, CountsCharactersNotBytesAndKeepsBlankChunks) {
    std::string text;
    // The characters take two, four and one bytes in turn, so counting bytes would move every
    // boundary.
    for (int i = 0; i < 2000; ++i) text += (i % 3 == 0) ? "é" : (i % 3 == 1 ? "🙂" : " ");
    const std::vector<TextChunk> chunks = _chunk_text(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(cp_length(chunks[0].text), 1800u);
    EXPECT_EQ(chunks[1].start, 1550u);
    EXPECT_EQ(chunks[1].text, cp_slice(text, 1550));
    EXPECT_EQ(_chunk_text("   ").size(), 1u);
}

TEST(ChunkText, AWindowNoLargerThanTheOverlapIsRefused) {
    // The step is the window less the overlap, here 0, so the start would never advance. With 4
    // and 2 it is 2, giving 0-4 and 2-6.
    EXPECT_THROW(_chunk_text("abc", 10, 10), std::invalid_argument);
    EXPECT_THROW(_chunk_text("abc", 0, 0), std::invalid_argument);
    EXPECT_EQ(_chunk_text("abcdef", 4, 2).size(), 2u);
}

}  // namespace
}  // namespace irvo::knowledge
