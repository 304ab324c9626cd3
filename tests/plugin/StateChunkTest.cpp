// The state chunk's bytes and the reader's handling of good and bad chunks.

#include "StateChunk.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
std::vector<std::uint8_t> makeChunk (const std::string& text, int lengthField)
{
    std::vector<std::uint8_t> bytes{0x56, 0x43, 0x32, 0x21};
    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<std::uint8_t> ((static_cast<unsigned> (lengthField) >> (8 * i)) & 0xff));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

std::vector<std::uint8_t> makeChunk (const std::string& text)
{
    return makeChunk (text, static_cast<int> (text.size()));
}

std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return {data, data + block.getSize()};
}

TEST (StateChunk, DefaultStateIsTheExact110Bytes)
{
    const auto chunk = bytesOf (statechunk::write ({0, 0, 0, 0, 0, 0, 150, 4500}));
    const std::string text =
        R"(<Params tilt="0" bypass="0" lin_phase="0" trim="0" low="0" high="0" low_freq="150" high_freq="4500"/>)";

    ASSERT_EQ (text.size(), 101u);
    EXPECT_EQ (chunk, makeChunk (text));
    EXPECT_EQ (chunk.size(), 110u);
}

TEST (StateChunk, SecondExampleIsTheExact174Bytes)
{
    const auto chunk = bytesOf (statechunk::write ({0.3f, 1.0f, 1.0f, -1.5f, 2.0f, -0.7f, 20.1f, 4500.0f}));
    const std::string text = R"(<Params tilt="0.30000001192092895508" bypass="1" lin_phase="1" trim="-1.5" low="2")"
                             R"( high="-0.69999998807907104492" low_freq="20.100000381469726563" high_freq="4500"/>)";

    ASSERT_EQ (text.size(), 165u);
    EXPECT_EQ (chunk, makeChunk (text));
}

TEST (StateChunk, SwitchesAreWrittenFromTheEngineThreshold)
{
    const auto chunk = bytesOf (statechunk::write ({0, 0.7f, 0.3f, 0, 0, 0, 150, 4500}));
    const std::string text (chunk.begin() + 8, chunk.end() - 1);
    EXPECT_NE (text.find (R"(bypass="1" lin_phase="0")"), std::string::npos) << text;
}

TEST (StateChunk, EveryFloatReadsBackIdentically)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> any (-1.0e6f, 1.0e6f);

    for (int round = 0; round < 500; ++round)
    {
        statechunk::Values values{any (random),
                                  1.0f,
                                  0.0f,
                                  any (random),
                                  any (random) * 1e-30f,
                                  any (random) * 1e11f,
                                  20.1f,
                                  std::nextafter (4500.0f, 0.0f)};
        const auto chunk = statechunk::write (values);
        const auto read = statechunk::read (chunk.getData(), static_cast<int> (chunk.getSize()));

        ASSERT_TRUE (read.has_value());
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ ((*read)[i].value(), values[i]) << i;
    }
}

TEST (StateChunk, BadChunksAreIgnored)
{
    const std::string good = R"(<Params tilt="-1"/>)";
    auto wrongMagic = makeChunk (good);
    wrongMagic[0] = 0x57;
    const auto truncatedText = makeChunk (good, 10); // cuts the element short
    const auto zeroLength = makeChunk (good, 0);
    const auto negativeLength = makeChunk (good, -5);
    const auto notXml = makeChunk ("this is not xml");
    const auto otherTag = makeChunk (R"(<Settings tilt="-1"/>)");
    const auto whole = makeChunk (good);
    const std::vector<std::uint8_t> headerOnly (whole.begin(), whole.begin() + 8);

    const std::vector<std::uint8_t>* bad[] = {&wrongMagic, &truncatedText, &zeroLength, &negativeLength,
                                              &notXml,     &otherTag,      &headerOnly};

    for (const auto* chunk : bad)
        EXPECT_FALSE (statechunk::read (chunk->data(), static_cast<int> (chunk->size())).has_value());

    EXPECT_FALSE (statechunk::read (nullptr, 100).has_value());
    EXPECT_FALSE (statechunk::read (good.data(), 8).has_value());
}

TEST (StateChunk, PartialAndOddChunksApplyWhatTheyName)
{
    // Only tilt, a tag in other letter case, a length field beyond the data.
    auto chunk = makeChunk (R"(<PARAMS tilt="-1" Tilt="5" high="2" high="3" junk="9"><child/></PARAMS>)", 100000);
    const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));

    ASSERT_TRUE (read.has_value());
    EXPECT_EQ ((*read)[0], -1.0f);
    EXPECT_EQ ((*read)[5], 2.0f); // the first of two attributes with one name
    for (size_t i : {1u, 2u, 3u, 4u, 6u, 7u})
        EXPECT_FALSE ((*read)[i].has_value()) << i;
}

TEST (StateChunk, ValueTextsAreReadAsTheirLeadingNumberOrFlag)
{
    struct Case
    {
        const char* text;
        float value;
    };

    const Case switchCases[] = {{"true", 1}, {"yes", 1}, {"Y", 1},  {"1.0", 1},   {"  1", 1},
                                {"0.9", 0},  {"2", 0},   {"on", 0}, {"false", 0}, {"", 0}};

    for (const auto& c : switchCases)
    {
        const auto chunk = makeChunk (std::string (R"(<Params bypass=")") + c.text + "\"/>");
        const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ ((*read)[1], c.value) << c.text;
    }

    const Case floatCases[] = {{"20.100000381469726562", 20.1f},
                               {"abc", 0},
                               {" -2.5dB", -2.5f},
                               {"1e40", std::numeric_limits<float>::infinity()},
                               {"-5E+000000000000000000000012", -5e12f},
                               {"0e30000001192092895508", std::numeric_limits<float>::infinity()},
                               {"2.5e-30000001192092895508", 0}};

    for (const auto& c : floatCases)
    {
        const auto chunk = makeChunk (std::string (R"(<Params trim=")") + c.text + "\"/>");
        const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ ((*read)[3], c.value) << c.text;
    }
}

// Outside input: mutated chunks must never crash or read outside the data
// (run under AddressSanitizer in CI, where each chunk lives in its own allocation).
TEST (StateChunk, MutatedChunksAreReadSafely)
{
    const auto valid = bytesOf (statechunk::write ({0.3f, 1.0f, 1.0f, -1.5f, 2.0f, -0.7f, 20.1f, 4500.0f}));
    std::mt19937 random (99);
    std::uniform_int_distribution<int> byte (0, 255);

    for (int round = 0; round < 20000; ++round)
    {
        auto chunk = valid;
        const int mutations = 1 + round % 8;

        for (int m = 0; m < mutations; ++m)
        {
            const auto position = static_cast<size_t> (random() % chunk.size());

            switch (random() % 5)
            {
            case 4:
            {
                // A character that means something to the XML or number grammar.
                static constexpr char grammar[] = "eE.+-0123456789<>&;#x\"'=/ ";
                chunk[position] = static_cast<std::uint8_t> (grammar[random() % (sizeof (grammar) - 1)]);
                break;
            }
            case 0:
                chunk[position] = static_cast<std::uint8_t> (byte (random));
                break;
            case 1:
                chunk.resize (position + 1);
                break;
            case 2:
                chunk.insert (chunk.begin() + static_cast<long> (position), static_cast<std::uint8_t> (byte (random)));
                break;
            default:
                chunk[position] = static_cast<std::uint8_t> (0x80 | byte (random));
                break; // broken UTF-8
            }
        }

        // An exact-size heap copy, so that any read past the end is caught.
        std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[chunk.size()]);
        std::copy (chunk.begin(), chunk.end(), exact.get());
        const auto read = statechunk::read (exact.get(), static_cast<int> (chunk.size()));
        (void) read;
    }
}
} // namespace

namespace
{
TEST (StateChunk, MalformedUtf8IsIgnoredAndWellFormedUtf8IsRead)
{
    const std::string broken[] = {"<Params tilt=\"1\" x=\"\xc3\"/>", "<Params tilt=\"1\" x=\"\xe0\x80\x80\"/>",
                                  "<Params tilt=\"1\" x=\"\xed\xa0\x80\"/>", "<Params tilt=\"1\"/>\xf0\x9f"};

    for (const auto& text : broken)
    {
        const auto chunk = makeChunk (text);
        EXPECT_FALSE (statechunk::read (chunk.data(), static_cast<int> (chunk.size())).has_value());
    }

    const auto chunk = makeChunk ("<Params tilt=\"1\" note=\"\xc3\xa9\xf0\x9f\x8e\x9a\"/>");
    const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ ((*read)[0], 1.0f);
}
} // namespace
