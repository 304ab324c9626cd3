// The embedded background picture and the editor's painting of it.

#include "EditorTestHelpers.h"
#include "Images.h"
#include "PngCheck.h"

using namespace editortest;

namespace
{
void expectNear (juce::Colour actual, int red, int green, int blue)
{
    EXPECT_NEAR (actual.getRed(), red, 1);
    EXPECT_NEAR (actual.getGreen(), green, 1);
    EXPECT_NEAR (actual.getBlue(), blue, 1);
}

TEST (EditorBackground, PictureIsAWarmGreyGradientOf707By196)
{
    const auto picture =
        juce::ImageFileFormat::loadFrom (Images::background_png, static_cast<size_t> (Images::background_pngSize));
    ASSERT_TRUE (picture.isValid());
    EXPECT_EQ (picture.getWidth(), 707);
    EXPECT_EQ (picture.getHeight(), 196);
    EXPECT_FALSE (picture.hasAlphaChannel());

    expectNear (picture.getPixelAt (0, 0), 77, 75, 73);
    expectNear (picture.getPixelAt (350, 56), 72, 70, 69);
    expectNear (picture.getPixelAt (350, 98), 66, 65, 63);
    expectNear (picture.getPixelAt (350, 140), 61, 60, 58);
    expectNear (picture.getPixelAt (350, 193), 56, 55, 54);
    expectNear (picture.getPixelAt (706, 195), 56, 55, 54);
}

TEST (EditorBackground, OnlyAStructurallySoundPngIsHandedToTheDecoder)
{
    const std::vector<char> real (Images::background_png, Images::background_png + Images::background_pngSize);
    EXPECT_TRUE (isWellFormedPng (real.data(), real.size()));

    auto truncated = real;
    truncated.resize (real.size() / 2);
    auto flippedByte = real;
    flippedByte[real.size() / 2] ^= 0x01; // inside the image data: its CRC no longer holds
    auto trailing = real;
    trailing.push_back (0);
    auto noSignature = real;
    noSignature[1] = 'Q';
    auto hugeLength = real;
    hugeLength[33] = '\x7f'; // the chunk after IHDR claims far more bytes than there are

    for (const auto* bad : {&truncated, &flippedByte, &trailing, &noSignature, &hugeLength})
        EXPECT_FALSE (isWellFormedPng (bad->data(), bad->size()));

    EXPECT_FALSE (isWellFormedPng (nullptr, 100));
}

TEST_F (EditorTest, WindowShowsThePictureNotTheFill)
{
    openEditor();
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());

    // Row 0 lies above the frame and every control.
    expectNear (snapshot.getPixelAt (0, 0), 77, 75, 73);
    expectNear (snapshot.getPixelAt (350, 0), 77, 75, 73);
    EXPECT_NE (snapshot.getPixelAt (0, 0), juce::Colour (0xff323e44));
}

TEST_F (EditorTest, ACorruptPictureLeavesAWorkingWindowWithTheFlatFill)
{
    // The editor loads whatever the resource pointer holds: point it at bytes of
    // the resource's size that are no picture (the real data with its header
    // chunk broken).
    std::vector<char> corrupt (Images::background_png, Images::background_png + Images::background_pngSize);
    for (size_t i = 12; i < 40; ++i)
        corrupt[i] = 'x';

    openEditorWithPicture (corrupt.data());
    expectWorkingWindowWithFlatFill();
}

TEST_F (EditorTest, OpenEditorsShareOneDecodedPicture)
{
    openEditor();
    auto second = std::make_unique<PendarAudioProcessorEditor> (processor);

    // Both editors and this lookup hold the cache's one image.
    const auto cached = juce::ImageCache::getFromMemory (Images::background_png, Images::background_pngSize);
    const auto again = juce::ImageCache::getFromMemory (Images::background_png, Images::background_pngSize);
    EXPECT_EQ (cached.getPixelData(), again.getPixelData());
    EXPECT_GE (cached.getReferenceCount(), 4); // the cache, two editors, two lookups
}
} // namespace
