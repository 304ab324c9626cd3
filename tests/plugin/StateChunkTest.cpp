// The state chunk's bytes and the reader's handling of good and bad chunks.

#include "state/StateChunk.h"
#include "PluginProcessor.h"
#include "state/LeadingNumber.h"

#include "../host/Watchdog.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
// Builds a chunk by hand: the four magic bytes, then the length field as a 32-bit value with its
// lowest byte first, then the text and a zero byte. The length is a separate argument so that a
// test can make it disagree with the text; -5, for instance, becomes 0xFFFFFFFB as unsigned and is
// written as FB FF FF FF.
std::vector<std::uint8_t> makeChunk (const std::string& text, int lengthField)
{
    std::vector<std::uint8_t> bytes{0x56, 0x43, 0x32, 0x21};
    for (int i = 0; i < 4; ++i)
        bytes.push_back (static_cast<std::uint8_t> ((static_cast<unsigned> (lengthField) >> (8 * i)) & 0xff));
    bytes.insert (bytes.end(), text.begin(), text.end());
    bytes.push_back (0);
    return bytes;
}

// The field names the text alone, without the zero byte, so a 101-character text makes 8 + 101 + 1
// = 110 bytes.
std::vector<std::uint8_t> makeChunk (const std::string& text)
{
    return makeChunk (text, static_cast<int> (text.size()));
}

// Copies the writer's bytes into a vector so that they compare directly with makeChunk results.
std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return {data, data + block.getSize()};
}

// Values are in attribute order, tilt through high_freq, and whole numbers such as 150 are written
// with no decimal point or exponent.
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
    // Values that are not exact in decimal are written to 20 significant digits, so 0.3f becomes
    // 0.30000001192092895508, while -1.5 and 2 stay short; 8 header bytes, 165 characters and 1
    // zero byte make 174.
    const auto chunk = bytesOf (statechunk::write ({0.3f, 1.0f, 1.0f, -1.5f, 2.0f, -0.7f, 20.1f, 4500.0f}));
    const std::string text = R"(<Params tilt="0.30000001192092895508" bypass="1" lin_phase="1" trim="-1.5" low="2")"
                             R"( high="-0.69999998807907104492" low_freq="20.100000381469726563" high_freq="4500"/>)";

    ASSERT_EQ (text.size(), 165u);
    EXPECT_EQ (chunk, makeChunk (text));
}

TEST (StateChunk, SwitchesAreWrittenFromTheEngineThreshold)
{
    const auto chunk = bytesOf (statechunk::write ({0, 0.7f, 0.3f, 0, 0, 0, 150, 4500}));
    // The text lies between the 8-byte header and the trailing zero byte.
    const std::string text (chunk.begin() + 8, chunk.end() - 1);
    // A bypass of 0.7 is written as 1, and a lin_phase of 0.3 as 0.
    EXPECT_NE (text.find (R"(bypass="1" lin_phase="0")"), std::string::npos) << text;
}

TEST (StateChunk, EveryFloatReadsBackIdentically)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> any (-1.0e6f, 1.0e6f);

    for (int round = 0; round < 500; ++round)
    {
        // The two switches are fixed at 1 and 0 because they are written as flags rather than as
        // the float itself. The other values span magnitudes from about 1e-24 down toward zero up
        // to about 1e17, plus the float just below 4500.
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
        // value() throws when a field is missing, and gtest reports that as a failure, so every
        // field must be present and exact.
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_EQ ((*read)[i].value(), values[i]) << i;
    }
}

TEST (StateChunk, BadChunksAreIgnored)
{
    const std::string good = R"(<Params tilt="-1"/>)";
    // Each chunk breaks one thing: the first magic byte, a length of 10 that stops inside the
    // element, a zero or negative length, text that is not XML, a different root tag, or a header
    // with no text after it.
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

    // A null pointer is refused even with a positive size, and the bare text without its header
    // fails the magic check.
    EXPECT_FALSE (statechunk::read (nullptr, 100).has_value());
    EXPECT_FALSE (statechunk::read (good.data(), 8).has_value());
}

TEST (StateChunk, PartialAndOddChunksApplyWhatTheyName)
{
    // Only tilt, a tag in other letter case, a length field beyond the data.
    auto chunk = makeChunk (R"(<PARAMS tilt="-1" Tilt="5" high="2" high="3" junk="9"><child/></PARAMS>)", 100000);
    const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));

    ASSERT_TRUE (read.has_value());
    // Tilt="5" after tilt does not replace -1, and the unknown attribute and the child element are
    // ignored.
    EXPECT_EQ ((*read)[0], -1.0f);
    EXPECT_EQ ((*read)[5], 2.0f); // the first of two attributes with one name
    // Attributes the chunk does not name come back as empty optionals.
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

    // The words true, yes and Y, and numbers such as 1.0 or "  1" after leading spaces, read as 1;
    // 0.9, 2, on, false and the empty text read as 0.
    const Case switchCases[] = {{"true", 1}, {"yes", 1}, {"Y", 1},  {"1.0", 1},   {"  1", 1},
                                {"0.9", 0},  {"2", 0},   {"on", 0}, {"false", 0}, {"", 0}};

    for (const auto& c : switchCases)
    {
        const auto chunk = makeChunk (std::string (R"(<Params bypass=")") + c.text + "\"/>");
        const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ ((*read)[1], c.value) << c.text;
    }

    // Each text is read up to the end of its leading number. A trailing " dB" is dropped, text
    // with no number gives 0, 1e40 overflows to infinity, a long run of exponent zeros still gives
    // -5e12, and a huge negative exponent underflows to 0.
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

// JUCE's XML reader appended a reference to no character as its code point,
// which String stores as bytes that are not UTF-8 (0x400000 as F0 80 80 80):
// the number readers read such a text up to those bytes, never decoding or
// copying past them (run under AddressSanitizer in CI).
TEST (StateChunk, LeadingNumbersStopAtBytesThatAreNotUtf8)
{
    juce::String text ("-1.5");
    for (int i = 0; i < 300; ++i)
        text << static_cast<juce::juce_wchar> (0x400000);
    // The raw UTF-8 byte at index 4, just past -1.5, is the first byte of the appended characters,
    // so the readers meet them right after the number.
    ASSERT_EQ (static_cast<unsigned char> (text.toRawUTF8()[4]), 0xf0u);

    EXPECT_EQ (leadingnumber::read (text), -1.5);
    // The integer part, -1, is nonzero.
    EXPECT_TRUE (leadingnumber::integerIsNonZero (text));
    juce::String surrogateFirst;
    surrogateFirst << static_cast<juce::juce_wchar> (0xd800) << "2";
    // A text whose first character is a surrogate reads as 0.
    EXPECT_EQ (leadingnumber::read (surrogateFirst), 0.0);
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
        // Each round applies one to eight mutations, cycling with the round number.
        const int mutations = 1 + round % 8;

        for (int m = 0; m < mutations; ++m)
        {
            // The chunk never empties, because a truncation keeps position + 1 bytes, so the
            // modulo always has a nonzero size.
            const auto position = static_cast<size_t> (random() % chunk.size());

            // There are five kinds of change: a random byte, a truncation after position, an
            // inserted byte, a byte with its top bit set, or a character from the grammar set.
            // Case 3 falls through to default.
            switch (random() % 5)
            {
            case 4:
            {
                // A character that means something to the XML or number grammar.
                static constexpr char grammar[] = "eE.+-0123456789<>&;#x\"'=/ ";
                // sizeof counts the literal's closing zero, so subtracting 1 keeps that zero out
                // of the picks.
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
        // The result is not checked: the test passes as long as reading neither crashes nor
        // touches memory outside the copy.
        const auto read = statechunk::read (exact.get(), static_cast<int> (chunk.size()));
        (void) read;
    }
}
} // namespace

namespace
{
TEST (StateChunk, MalformedUtf8IsIgnoredAndWellFormedUtf8IsRead)
{
    // Each text carries malformed UTF-8, either in an attribute the reader has no use for or after
    // the element, and the whole chunk is refused.
    const std::string broken[] = {"<Params tilt=\"1\" x=\"\xc3\"/>", "<Params tilt=\"1\" x=\"\xe0\x80\x80\"/>",
                                  "<Params tilt=\"1\" x=\"\xed\xa0\x80\"/>", "<Params tilt=\"1\"/>\xf0\x9f"};

    for (const auto& text : broken)
    {
        const auto chunk = makeChunk (text);
        EXPECT_FALSE (statechunk::read (chunk.data(), static_cast<int> (chunk.size())).has_value());
    }

    // Well-formed multibyte characters in an unused attribute do not stop tilt from being read.
    const auto chunk = makeChunk ("<Params tilt=\"1\" note=\"\xc3\xa9\xf0\x9f\x8e\x9a\"/>");
    const auto read = statechunk::read (chunk.data(), static_cast<int> (chunk.size()));
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ ((*read)[0], 1.0f);
}
} // namespace

namespace
{
std::vector<std::uint8_t> exampleChunk (const statechunk::Values& values)
{
    return bytesOf (statechunk::write (values));
}

const statechunk::Values defaultValues{0, 0, 0, 0, 0, 0, 150, 4500};
const statechunk::Values secondValues{0.3f, 1.0f, 1.0f, -1.5f, 2.0f, -0.7f, 20.1f, 4500.0f};

// Reads from a heap block of exactly the chunk's size rather than from the vector, whose spare
// capacity may lie past its last byte.
std::optional<statechunk::ReadValues> readExactCopy (const std::vector<std::uint8_t>& chunk)
{
    // An exact-size heap copy, so that any read past the end is caught.
    std::unique_ptr<std::uint8_t[]> exact (new std::uint8_t[chunk.size()]);
    std::copy (chunk.begin(), chunk.end(), exact.get());
    return statechunk::read (exact.get(), static_cast<int> (chunk.size()));
}

// Builds a Params element with opened <a> tags followed by closed </a> tags;
// nested(R"(tilt="-1")", 2, 1) gives <Params tilt="-1"><a><a></a></Params>, which leaves one child
// open.
std::string nested (const std::string& attributes, size_t opened, size_t closed)
{
    std::string text = "<Params " + attributes + ">";
    for (size_t i = 0; i < opened; ++i)
        text += "<a>";
    for (size_t i = 0; i < closed; ++i)
        text += "</a>";
    return text + "</Params>";
}

/** A processor whose values differ from both example chunks, and a recorder of
    what its wrapper would report to the host. */
class ChunkLoad : public ::testing::Test, private juce::AudioProcessorListener
{
protected:
    // Every value differs from both example chunks, so a load that applies either one must change
    // the state. Registering as a listener lets each parameter change reported during a load be
    // counted.
    void SetUp() override
    {
        const float values[] = {0.5f, 0.0f, 1.0f, 3.0f, -2.0f, 1.0f, 100.0f, 9000.0f};
        for (int i = 0; i < 8; ++i)
            processor.getParameters()[i]->setValue (values[i]);
        processor.addListener (this);
    }

    void TearDown() override { processor.removeListener (this); }

    /** Loads the chunk; true when that changed no value and reported nothing. */
    bool loadChangesNothing (const std::vector<std::uint8_t>& chunk)
    {
        // Both serialised states are compared whole, so any changed parameter shows up even when
        // no report was sent.
        juce::MemoryBlock before, after;
        processor.getStateInformation (before);
        // Reset here so that only reports made by this load are counted.
        reports = 0;
        processor.setStateInformation (chunk.data(), static_cast<int> (chunk.size()));
        processor.getStateInformation (after);
        return reports == 0 && before == after;
    }

    PendarAudioProcessor processor;
    int reports = 0;

private:
    // Counts each parameter change report; the other notification is ignored.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++reports; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
};

TEST_F (ChunkLoad, ATruncatedExampleChangesNothingAtEveryCut)
{
    for (const auto* values : {&defaultValues, &secondValues})
    {
        // The first pass ends by loading the default example, so the second pass's refused loads
        // are checked against that state.
        const auto whole = exampleChunk (*values);
        const auto textEnd = whole.size() - 1; // the zero byte is not part of the text

        for (size_t cut = 0; cut < textEnd; ++cut)
        {
            // The data ends early (the length field still names the whole text) ...
            const std::vector<std::uint8_t> shortData (whole.begin(), whole.begin() + static_cast<long> (cut));
            // Cuts below 8 leave even the header incomplete.
            EXPECT_TRUE (loadChangesNothing (shortData)) << "data cut to " << cut << " of " << whole.size();

            // ... or the length field ends the text early within whole data.
            if (cut > 8)
            {
                auto shortLength = whole;
                // Only the low byte of the length is written. The full texts of 101 and 165
                // characters leave the upper three bytes zero, and cut - 8 stays below 165, so one
                // byte holds it.
                shortLength[4] = static_cast<std::uint8_t> (cut - 8);
                EXPECT_TRUE (loadChangesNothing (shortLength)) << "length " << cut - 8;
            }
        }

        // The whole text, with or without its zero byte, loads.
        EXPECT_FALSE (loadChangesNothing (std::vector<std::uint8_t> (whole.begin(), whole.end() - 1)));
        // Both examples hold a high_freq of 4500, so the loaded value shows after either pass.
        EXPECT_EQ (processor.getParameters()[7]->getValue(), 4500.0f);
    }
}

TEST (StateChunk, MarkupOutsideTheFormatIsRefusedAndItsAcceptedFormsStillRead)
{
    // These are 300 references to a code point above the Unicode range, all inside the tilt value.
    std::string manyInvalidReferences = R"(<Params tilt=")";
    for (int i = 0; i < 300; ++i)
        manyInvalidReferences += "&#x400000;"; // JUCE writes it as the bytes F0 80 80 80
    manyInvalidReferences += R"("/>)";

    // Refused cases cover document types with declarations or repeated document types,
    // unterminated comments, CDATA sections and declarations, and markup of unknown kind. They
    // also cover unfinished attributes, values or elements, an unclosed child, and character
    // references that name no character, carry too many digits or break the reference syntax.
    const std::string refused[] = {
        R"(<!DOCTYPE Params [<!ENTITY a "x&a;">]><Params tilt="&a;"/>)", // an entity that expands itself
        R"(<!DOCTYPE Params [<!ENTITY t "-1">]><Params tilt="&t;"/>)",
        R"(<!DOCTYPE Params []><Params tilt="-1"/>)",
        R"(<!DOCTYPE Params><!DOCTYPE Params><Params tilt="-1"/>)",
        R"(<!DOCTYPE Params)",
        R"(<!-- saved <Params tilt="-1"/>)",
        R"(<Params tilt="-1"><!-- note </Params>)",
        R"(<Params tilt="-1"><![CDATA[x]]</Params>)",
        R"(<![CDATA[x]]><Params tilt="-1"/>)",
        R"(<Params tilt="-1"><!ENTITY b "c"></Params>)",
        R"(<Params tilt="-1"><!x></Params>)",
        R"(<Params tilt="-1" low_freq=)",
        R"(<Params tilt="-1" low_freq="20)",
        R"(<Params tilt="-1" x=5/>)", // a value without quotes
        R"(<Params tilt="-1" note="&amp)",
        R"(<Params tilt="-1"></Params)",
        R"(<Params tilt="-1"><a><b/></a>)",
        R"(<?xml version="1.0"?)",
        // Character references that name no character, in a value or in the content.
        manyInvalidReferences,
        R"(<Params tilt="&#0;"/>)",
        R"(<Params tilt="&#xD800;"/>)",
        R"(<Params tilt="&#xDFFF;"/>)",
        R"(<Params tilt="&#x110000;"/>)",
        R"(<Params tilt="&#x7FFFFFFF;"/>)",
        R"(<Params tilt="&#00000000000000000045;1"/>)", // 20 digits
        R"(<Params tilt="&#x00000002D;1"/>)",           // 9 digits
        R"(<Params tilt="&#x;-1"/>)",
        R"(<Params tilt="&#;-1"/>)",
        R"(<Params tilt="&#-1"/>)",
        R"(<Params tilt="&#4a;-1"/>)",
        R"(<Params tilt="&#x2G;-1"/>)",
        R"(<Params tilt="-1" note="&#x400000;"/>)",
        R"(<Params tilt="-1">&#xD800;</Params>)",
    };

    // Each text must be refused outright, not read in part.
    for (const auto& text : refused)
        EXPECT_FALSE (readExactCopy (makeChunk (text)).has_value()) << text;

    struct Read
    {
        const char* text;
        float tilt;
    };

    // Accepted forms include an XML declaration, single quotes, and spaces around the tag name and
    // the equals sign. They also include known and numeric references (&#45;1 reads as -1), an
    // unknown entity in an unused attribute, child elements with text, and anything after the
    // element.
    const Read accepted[] = {
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Params tilt=\"-1\"/>", -1},
        {R"(  <Params tilt='-1' ></Params>)", -1},
        {R"(< Params tilt = "-1" />)", -1},
        {R"(<Params tilt="&#45;1" note="&lt;!&amp;&quot;&#x41;&unknown;"/>)", -1},
        {R"(<Params tilt="&#x32;"/>)", 2},
        {R"(<Params tilt="&#x2d;&#0049;" note="&#x10FFFF;&#xFFFD;&#55295;&#xE000;"/>)", -1},
        {R"(<Params tilt="-1"><a b="1">text &amp; more<c/></a><?note x?></Params>)", -1},
        {R"(<Params tilt="-1"/>anything after the element)", -1},
        {R"(<Params note="<!x" tilt="-1"/>)", -1}, // "<!" inside a value is text
        // Comments, processing instructions, a document type without declarations
        // and CDATA sections, where JUCE's reader skipped them.
        {R"(<!-- saved --><Params tilt="-1"/>)", -1},
        {"<?xml version=\"1.0\"?><!-- by hand -->\n<Params tilt=\"-1\"/>", -1},
        {"<!DOCTYPE Params>\n<Params tilt=\"-1\"/>", -1},
        {R"(<?xml version="1.0"?> <!-- a -- b > --> <!DOCTYPE Params SYSTEM "p.dtd"> <!----><Params tilt="-1"/>)", -1},
        {R"(<Params <!-- c --> tilt=<!-- d -->"-1"/>)", -1},
        {R"(<Params tilt="-1"><!-- <Params tilt="1"/> --></Params>)", -1},
        {R"(<Params tilt="-1">a<!-- x -->b<a><!-- </a> --></a></Params>)", -1},
        {R"(<Params tilt="-1"><![CDATA[x]]></Params>)", -1},
        {R"(<Params tilt="-1"><a><![CDATA[</a> <!-- & &#0; ]] >]]></a></Params>)", -1},
        // JUCE's own reader spins forever on a processing instruction followed by text.
        {R"(<Params tilt="-1"><?x?>a</Params>)", -1},
    };

    // The accepted reads run while a watchdog with a 20-second bound exists, since one of these
    // forms makes JUCE's own reader spin.
    const testhost::Watchdog watchdog (std::chrono::seconds (20), "Reading the accepted chunks");

    for (const auto& c : accepted)
    {
        const auto read = readExactCopy (makeChunk (c.text));
        ASSERT_TRUE (read.has_value()) << c.text;
        EXPECT_EQ ((*read)[0], c.tilt) << c.text;
    }
}

// The chunk fuzz, for markup: declarations, entity references, nesting of any depth.
TEST (StateChunk, HostileMarkupIsReadSafely)
{
    std::mt19937 random (1203);
    // These are the text parts of the two example chunks: skip the 8-byte header and take 101 or
    // 165 characters, leaving out the zero byte.
    const std::string examples[] = {
        std::string (reinterpret_cast<const char*> (exampleChunk (defaultValues).data()) + 8, 101),
        std::string (reinterpret_cast<const char*> (exampleChunk (secondValues).data()) + 8, 165)};

    const char* declarations[] = {
        "<!",  "<!DOCTYPE Params [<!ENTITY a \"x&a;\">]>", "<!ENTITY a \"&a;\">", "<!--", "<![CDATA[", "<![CDATA[x]]>",
        "<!x>"};
    const char* skipped[] = {"<!-- x -->", "<!-- <!ENTITY a \"&a;\"> -->", "<?p?>"}; // as JUCE's reader skips them
    const char* fragments[] = {"&a;", "&amp;", "&#45;", "&#x2D;", "&#", "&#x", "&",  ";", "&#1234567890123;",
                               "<a>", "</a>",  "<a/>",  "<?p?>",  "<?", "'",   "\"", "=", "<",
                               ">",   "/>"};
    const char* moreFragments[] = {"&#x400000;", "&#0;",      "&#xD800;", "&#x110000;",        "<!--",
                                   "-->",        "<![CDATA[", "]]>",      "<!DOCTYPE Params>", "<!DOCTYPE Params ["};

    for (int round = 0; round < 4000; ++round)
    {
        std::string text = examples[round % 2];

        // Every third round inserts one item at a spot outside quoted values. Each declaration
        // must make the chunk refused, and each comment or processing instruction must read
        // exactly as the untouched example does.
        if (round % 3 == 0)
        {
            // "<!" as markup or a skipped comment: between attributes or before the element.
            std::vector<size_t> outsideValues;
            bool inValue = false;
            for (size_t i = 0; i < text.size(); ++i)
            {
                // Candidate spots are index 0 and every space outside a value, that is, before the
                // element or between attributes.
                if (!inValue && (text[i] == ' ' || i == 0))
                    outsideValues.push_back (i);
                // A double quote toggles the in-value state; the examples quote every value with
                // double quotes.
                inValue = text[i] == '"' ? !inValue : inValue;
            }

            const auto at = outsideValues[random() % outsideValues.size()];
            const auto pick = random() % (std::size (declarations) + std::size (skipped));

            if (pick < std::size (declarations))
            {
                text.insert (at, declarations[pick]);
                EXPECT_FALSE (readExactCopy (makeChunk (text)).has_value()) << text;
            }
            else
            {
                // A comment or processing instruction reads as the example without it.
                text.insert (at, skipped[pick - std::size (declarations)]);
                const auto read = readExactCopy (makeChunk (text));
                ASSERT_TRUE (read.has_value()) << text;
                EXPECT_EQ (*read, readExactCopy (makeChunk (examples[round % 2]))) << text;
            }

            continue;
        }

        // The other rounds insert one to six random fragments anywhere and only require the read
        // to finish without fault.
        for (int m = 1 + static_cast<int> (random() % 6); m > 0; --m)
        {
            const auto pick = random() % (std::size (fragments) + std::size (moreFragments));
            text.insert (random() % (text.size() + 1),
                         pick < std::size (fragments) ? fragments[pick] : moreFragments[pick - std::size (fragments)]);
        }

        (void) readExactCopy (makeChunk (text));
    }

    // Nesting to any depth within the size limit: complete only when every child is closed.
    for (int round = 0; round < 60; ++round)
    {
        // Up to 8999 children are opened. Even rounds close as many plus up to two extra, and odd
        // rounds close at most as many, so both outcomes occur.
        const size_t opened = random() % 9000;
        const size_t closed = round % 2 == 0 ? opened + random() % 3 : random() % (opened + 1);
        const auto read = readExactCopy (makeChunk (nested (R"(tilt="-1")", opened, closed)));

        // Extra closing tags still read, while any child left open refuses the chunk; when closed
        // equals opened, both kinds of round expect a result.
        ASSERT_EQ (read.has_value(), closed >= opened) << opened << " opened, " << closed << " closed";
        if (read.has_value())
        {
            EXPECT_EQ ((*read)[0], -1.0f);
        }
    }
}
} // namespace
