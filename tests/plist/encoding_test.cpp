// Each encoding read from bytes written by hand, and written to the exact bytes expected.

#include "platform/foundation/property_list.h"
#include "tests/plist/bplist_builder.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace glimra::foundation {
namespace {

using test::BplistBuilder;

// Converts text to Bytes one char at a time, so a NUL or a high byte inside the view is kept, as
// long as the view's length includes it.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
std::string textOf(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Fails the test unless the reader both succeeds and takes the input as XML, so a case cannot pass
// by being read in another format.
Object readXml(std::string_view text) {
    const PropertyListReadResult read = propertyListFromData(bytesOf(text));
    EXPECT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(read.format, PropertyListFormat::XML);
    return read.object;
}

// Wraps one value element in a bare <plist> root with no declaration or DOCTYPE, which these cases
// expect the reader to accept.
Object readXmlValue(std::string_view element) {
    return readXml("<plist version=\"1.0\">" + std::string(element) + "</plist>");
}

// Returns the whole written document as text; a failed write is reported and then yields the text
// of whatever data came back.
std::string xmlOf(const Object& object) {
    const PropertyListWriteResult written = dataFromPropertyList(object, PropertyListFormat::XML);
    EXPECT_TRUE(written.ok()) << written.error;
    return textOf(written.data);
}

// One file that leans on the reader's tolerance: a byte-order mark and blank space before the
// declaration, a comment, entity and character references, CDATA, padding around numbers, base64
// split over lines or left unpadded, and a repeated key. The text traces as &#13; giving \r, then
// the raw \r\n folding to \n, so the value holds a single \r\n before the CDATA text; the string's
// leading space is kept, while integers and reals are trimmed.
TEST(XmlPropertyList, ReadsAHandWrittenFile) {
    const Object object = readXml(
        "\xEF\xBB\xBF \n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<!-- a comment -->\n<dict>\n"
        "  <key>text</key> <string> a &lt;b&gt; &amp; &#x263A; "
        "&#13;\r\n<![CDATA[<raw>]]></string>\n"
        "  <key>hex</key><integer> 0x1F </integer>\n"
        "  <key>plus</key><integer>+7</integer>\n"
        "  <key>min</key><integer>-9223372036854775808</integer>\n"
        "  <key>max</key><integer>18446744073709551615</integer>\n"
        "  <key>reals</key><array><real>1e3</real><real>-infinity</real><real> .5 </real></array>\n"
        "  <key>data</key><data>\n\tAAEC\n\tAw==\n</data>\n"
        "  <key>unpadded</key><data>AAECAw</data>\n"
        "  <key>date</key><date>1970-01-01T00:00:00Z</date>\n"
        "  <key>flags</key><array><true/><false></false></array>\n"
        "  <key>empty</key><string/>\n"
        "  <key>empty</key><string>the last of repeated keys wins</string>\n"
        "</dict>\n</plist>\n");

    EXPECT_EQ(*object.objectForKey("text").stringValue(), " a <b> & \u263A \r\n<raw>");
    EXPECT_EQ(object.objectForKey("hex").longLongValue(), 31);
    EXPECT_EQ(object.objectForKey("plus").longLongValue(), 7);
    // Both ends of the 64-bit ranges: the minimum fits a signed integer, while the maximum only
    // fits as unsigned, so the object must report isUnsigned.
    EXPECT_EQ(object.objectForKey("min").longLongValue(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(object.objectForKey("max").isUnsigned());
    EXPECT_EQ(object.objectForKey("max").unsignedLongLongValue(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(object.objectForKey("reals").isEqual(
        Object::array({Object::real(1000), Object::real(-std::numeric_limits<double>::infinity()),
                       Object::real(0.5)})));
    EXPECT_EQ(*object.objectForKey("data").dataValue(), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(*object.objectForKey("unpadded").dataValue(), (Bytes{0, 1, 2, 3}));
    // The Unix epoch lies 978307200 seconds before the reference date that dateValue counts from,
    // hence the negative interval.
    EXPECT_EQ(object.objectForKey("date").dateValue()->timeIntervalSinceReferenceDate, -978307200);
    EXPECT_TRUE(object.objectForKey("flags").isEqual(
        Object::array({Object::boolean(true), Object::boolean(false)})));
    EXPECT_EQ(object.objectForKey("flags").arrayValue()->front().kind(), Kind::Boolean);
    EXPECT_EQ(*object.objectForKey("empty").stringValue(), "the last of repeated keys wins");
    // Twelve <key> elements but eleven entries, since the second "empty" replaced the first.
    EXPECT_EQ(object.dictionaryValue()->count(), 11U);
}

// The DOCTYPE declares nested entities that would grow to a hundred copies of the ten-letter text
// if expanded; the reader is expected to leave the reference as literal text, neither expanding it
// nor refusing the file.
TEST(XmlPropertyList, ExpandsNoEntityADocumentDeclares) {
    const Object object = readXml("<?xml version=\"1.0\"?>\n"
                                  "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
                                  "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
                                  "<plist><string>&b;</string></plist>");
    EXPECT_EQ(*object.stringValue(), "&b;");
}

TEST(XmlPropertyList, ReplacesInvalidUtf8Deterministically) {
    // The first literal is split in two because a C++ hex escape takes every hex digit that
    // follows, so "\xFFb" would become one out-of-range escape.
    const struct {
        const char* xml;
        const char* text;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\uFFFDb"},
        {"\xC3", "\uFFFD"},                     // truncated two-byte sequence
        {"\xF0\x9F\x98x", "\uFFFDx"},           // truncated four-byte sequence: one U+FFFD
        {"\xC0\xAF", "\uFFFD\uFFFD"},           // overlong form
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // an encoded surrogate
        {"&#xD800;", "\uFFFD\uFFFD\uFFFD"},     // the same, from a character reference
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xE6\x97\xA5\xF0\x9F\x98\x80", "日😀"},          // valid text is kept
    };
    // Each invalid piece is expected to become U+FFFD: a truncated sequence gives one, while an
    // overlong, surrogate or out-of-range sequence gives one per byte, and a surrogate written as
    // a character reference must read exactly as its three encoded bytes do.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        const Object string = readXmlValue("<string>" + std::string(c.xml) + "</string>");
        EXPECT_EQ(*string.stringValue(), c.text);
    }
}

// Pins the exact layout: declaration and DOCTYPE lines, one tab per level of depth, an empty array
// written as <array/>, & and < escaped in keys and strings alike, and the two bytes FF 00 as the
// base64 "/wA=".
TEST(XmlPropertyList, WritesTheFormatOtherReadersExpect) {
    Dictionary dictionary;
    dictionary.setObject(Object::array({Object::integer(-1), Object::string("x<y"),
                                        Object::array({}), Object::boolean(false)}),
                         "a & b");
    dictionary.setObject(Object::data({0xFF, 0x00}), "data");
    EXPECT_EQ(xmlOf(Object::dictionary(dictionary)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "\t<key>a &amp; b</key>\n"
              "\t<array>\n"
              "\t\t<integer>-1</integer>\n"
              "\t\t<string>x&lt;y</string>\n"
              "\t\t<array/>\n"
              "\t\t<false/>\n"
              "\t</array>\n"
              "\t<key>data</key>\n"
              "\t<data>/wA=</data>\n"
              "</dict>\n"
              "</plist>\n");
}

// Each case is written, must appear as a whole line of the output, and is then read back and
// compared by kind and value. A date's number is seconds from the reference date, so -0.25 falls
// on the day before at 59.75 seconds, and a fraction is written only when present; reals take
// their shortest form, -0 keeps its sign, and in strings a carriage return and a control byte
// become character references while a tab stays raw.
TEST(XmlPropertyList, WritesAndReadsDatesAndRealsAsText) {
    const struct {
        Object value;
        const char* element;
    } cases[] = {
        {Object::date(NSDate{0}), "<date>2001-01-01T00:00:00Z</date>"},
        {Object::date(NSDate{-978307200}), "<date>1970-01-01T00:00:00Z</date>"},
        {Object::date(NSDate{730900800}), "<date>2024-02-29T12:00:00Z</date>"},
        {Object::date(NSDate{1.5}), "<date>2001-01-01T00:00:01.5Z</date>"},
        {Object::date(NSDate{-0.25}), "<date>2000-12-31T23:59:59.75Z</date>"},
        {Object::date(NSDate{-63113904000}), "<date>0001-01-01T00:00:00Z</date>"},
        {Object::real(0.1), "<real>0.1</real>"},
        {Object::real(-0.0), "<real>-0</real>"},
        {Object::real(1e300), "<real>1e+300</real>"},
        {Object::real(std::numeric_limits<double>::infinity()), "<real>+infinity</real>"},
        {Object::real(-std::numeric_limits<double>::infinity()), "<real>-infinity</real>"},
        {Object::integer(std::numeric_limits<std::int64_t>::min()),
         "<integer>-9223372036854775808</integer>"},
        {Object::unsignedInteger(std::numeric_limits<std::uint64_t>::max()),
         "<integer>18446744073709551615</integer>"},
        {Object::string("tab\there\rcr\x01"), "<string>tab\there&#13;cr&#1;</string>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        // Newlines on both sides make the search match the whole element line, not a prefix such
        // as <real>0.1 at the start of a longer number.
        EXPECT_NE(xmlOf(c.value).find(std::string("\n") + c.element + "\n"), std::string::npos)
            << xmlOf(c.value);
        const Object read = readXmlValue(c.element);
        EXPECT_EQ(read.kind(), c.value.kind());
        EXPECT_TRUE(read.isEqual(c.value)) << read.description();
    }
    // NaN is checked outside the loop with isnan: it is written as lower-case nan, and NaN in
    // mixed case is expected to read back.
    EXPECT_NE(xmlOf(Object::real(std::nan(""))).find("<real>nan</real>"), std::string::npos);
    EXPECT_TRUE(std::isnan(readXmlValue("<real>NaN</real>").doubleValue()));
}

// Hand-built objects in each encoding the reader accepts, gathered in one dictionary with two-byte
// references. By the expectations, integers with 1-, 2- and 4-byte widths read as unsigned and the
// 8-byte width as signed (FF..FE is -2); a 16-byte integer keeps its low eight bytes, becoming
// unsigned when the high eight are zero and the int64 minimum when they are all ones.
TEST(BinaryPropertyList, ReadsEveryEncodingOfItsObjects) {
    BplistBuilder file(2); // two-byte references
    auto raw = [&](std::initializer_list<std::uint8_t> bytes) { return file.add(Bytes(bytes)); };
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;
    // The value argument is built before the key string is added, so each value's object precedes
    // its key's; the dictionary records only the pair of indexes, so this order does not matter.
    auto entry = [&](std::string_view key, std::size_t value) {
        entries.emplace_back(file.ascii(key), value);
    };
    entry("u8", raw({0x10, 0xFF}));
    entry("u16", raw({0x11, 0xFF, 0xFF}));
    entry("u32", raw({0x12, 0xFF, 0xFF, 0xFF, 0xFF}));
    entry("i64", raw({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
    entry("u128",
          raw({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    entry("i128",
          raw({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}));
    // Big-endian IEEE floats: by the expectations the four-byte one widens to exactly 1.5, and the
    // date's eight-byte double is one second past the reference date.
    entry("f32", raw({0x22, 0x3F, 0xC0, 0x00, 0x00}));
    entry("f64", raw({0x23, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}));
    entry("date", raw({0x33, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    entry("data", raw({0x43, 1, 2, 3}));
    entry("true", raw({0x09}));
    // A byte above 0x7F in an ASCII string is expected to read as one U+FFFD, as is each unpaired
    // UTF-16 surrogate below; the emoji in the utf16 entry is stored as a surrogate pair and must
    // join into one character.
    entry("high bytes", raw({0x53, 'a', 0xE9, 'b'}));
    entry("utf16", file.utf16(u"\u00E9\U0001F600"));
    entry("lone surrogates", file.utf16(u"\xD800x\xDC00"));
    // Twenty characters pass the fourteen that a marker's low four bits can hold, so marker()
    // writes the count as a following integer.
    entry("long", file.ascii("twenty characters..."));
    // The inner array and dictionary are added before the outer array that refers to them, and the
    // root dictionary is added only after every entry exists.
    entry("nested", file.array({file.array({}), file.dictionary({})}));
    const Object object = [&] {
        const std::size_t root = file.dictionary(entries);
        const PropertyListReadResult read = propertyListFromData(file.build(root));
        EXPECT_TRUE(read.ok()) << read.error;
        EXPECT_EQ(read.format, PropertyListFormat::Binary);
        return read.object;
    }();

    EXPECT_EQ(object.objectForKey("u8").longLongValue(), 255);
    EXPECT_EQ(object.objectForKey("u16").longLongValue(), 65535);
    EXPECT_EQ(object.objectForKey("u32").longLongValue(), 4294967295);
    EXPECT_EQ(object.objectForKey("i64").longLongValue(), -2);
    EXPECT_TRUE(object.objectForKey("u128").isUnsigned());
    EXPECT_EQ(object.objectForKey("u128").unsignedLongLongValue(),
              std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(object.objectForKey("i128").longLongValue(),
              std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(object.objectForKey("f32").doubleValue(), 1.5);
    EXPECT_EQ(object.objectForKey("f64").doubleValue(), 0.1);
    EXPECT_EQ(object.objectForKey("date").dateValue()->timeIntervalSinceReferenceDate, 1.0);
    EXPECT_EQ(*object.objectForKey("data").dataValue(), (Bytes{1, 2, 3}));
    EXPECT_EQ(object.objectForKey("true").kind(), Kind::Boolean);
    EXPECT_EQ(*object.objectForKey("high bytes").stringValue(), "a\uFFFDb");
    EXPECT_EQ(*object.objectForKey("utf16").stringValue(), "é😀");
    EXPECT_EQ(*object.objectForKey("lone surrogates").stringValue(), "\uFFFDx\uFFFD");
    EXPECT_EQ(*object.objectForKey("long").stringValue(), "twenty characters...");
    EXPECT_TRUE(object.objectForKey("nested").isEqual(
        Object::array({Object::array({}), Object::dictionary({})})));
}

// Pins the writer's bytes for [true, 1, true]: the equal trues share one object, so three items
// need only three objects. Offsets trace as 8 for the array after the 8-byte header, 12 after its
// marker and three references, 13 after the one-byte true, and the table starts at 15 after the
// two-byte integer; widths of 1 suffice for both.
TEST(BinaryPropertyList, WritesTheFormatOtherReadersExpect) {
    const PropertyListWriteResult written = dataFromPropertyList(
        Object::array({Object::boolean(true), Object::integer(1), Object::boolean(true)}),
        PropertyListFormat::Binary);
    ASSERT_TRUE(written.ok()) << written.error;
    const Bytes expected = {
        'b',  'p',  'l', 'i', 's', 't', '0', '0', // header
        0xA3, 1,    2,   1,                       // 0: the array, whose two trues are one object
        0x09,                                     // 1: true
        0x10, 0x01,                               // 2: 1
        8,    12,   13,                           // the offset table
        0,    0,    0,   0,   0,   0,   1,   1,   // offset and reference widths
        0,    0,    0,   0,   0,   0,   0,   3,   // three objects
        0,    0,    0,   0,   0,   0,   0,   0,   // the root is object 0
        0,    0,    0,   0,   0,   0,   0,   15,  // where the offset table starts
    };
    EXPECT_EQ(written.data, expected);
}

// The explicit lengths keep the NUL inside the views, where a plain literal would end at it;
// unlike XML, binary strings are expected to read it as a character.
TEST(BinaryPropertyList, ReadsANulInsideAStringAsACharacter) {
    BplistBuilder file;
    const std::size_t ascii = file.ascii(std::string_view("a\0b", 3));
    const std::size_t utf16 = file.utf16(std::u16string_view(u"a\0b", 3));
    const PropertyListReadResult read =
        propertyListFromData(file.build(file.array({ascii, utf16})));
    ASSERT_TRUE(read.ok()) << read.error;
    const std::string expected("a\0b", 3);
    EXPECT_EQ(*read.object.arrayValue()->at(0).stringValue(), expected);
    EXPECT_EQ(*read.object.arrayValue()->at(1).stringValue(), expected);
}

} // namespace
} // namespace glimra::foundation
