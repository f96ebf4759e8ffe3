// Bytes made to hurt a reader: each is refused with an error, or read in memory linear in its
// size. And objects a writer must not expand without bound.

#include "platform/foundation/property_list.h"
#include "tests/plist/bplist_builder.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace glimra::foundation {
namespace {

using test::BplistBuilder;
using test::TrailerField;

// The same text-to-bytes helper as in the encoding tests: the view's length decides, so a NUL
// inside it is kept.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Reserves the whole length first, then appends; zero times gives an empty string.
std::string repeated(std::string_view text, std::size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Each array refers to the one below it twice, down to an empty array: a file of a couple of
// hundred bytes that stands for a tree of 2^levels empty arrays.
Bytes referenceBomb(std::size_t levels) {
    // Object 0 is the empty array, and object level refers to level - 1 twice, so the root is the
    // last object added, at index levels. With 30 levels that is 8 header bytes, 91 bytes of
    // objects, a 31-entry offset table and the 32-byte trailer: 162 bytes.
    BplistBuilder file;
    file.array({});
    for (std::uint64_t level = 1; level <= levels; ++level) {
        file.array({level - 1, level - 1});
    }
    return file.build(levels);
}

// `depth` arrays, each holding the next (references of four bytes).
Bytes deepBinary(std::size_t depth) {
    // Array i refers to array i + 1 and the last one is empty, so object 0 is the outermost.
    // Four-byte references are needed because 100000 objects pass what two bytes can index.
    BplistBuilder file(4);
    for (std::uint64_t i = 1; i < depth; ++i) {
        file.array({i});
    }
    file.array({});
    return file.build(0);
}

// A valid little file to break: [true, "abc"].
Bytes smallFile() {
    // After the 8-byte header the objects are the array (3 bytes), true (1) and "abc" (4), at
    // offsets 8, 11 and 12. The table starts at 16, and with three one-byte offsets and the
    // 32-byte trailer the file is 51 bytes, the size the byte-limit case expects.
    BplistBuilder file;
    file.array({1, 2});
    file.add({0x09});
    file.ascii("abc");
    return file.build(0);
}

// Takes the file by value, so each case edits its own copy.
Bytes edited(Bytes file, const std::function<void(Bytes&)>& edit) {
    edit(file);
    return file;
}

// One input the reader must refuse, with a fragment its error message must contain and the limits
// to read it under.
struct HostileCase {
    const char* name;
    Bytes bytes;
    const char* error; // a part of the message expected
    PropertyListLimits limits = {};
};

std::vector<HostileCase> hostileCases() {
    using test::setOffset;
    using test::setTrailerField;
    // The trailer edits trace against smallFile. Cutting five bytes shifts the last 32, so both
    // width fields read bytes of the zero padding, 0 each. Nine one-byte offsets from byte 16
    // would reach byte 25, past the trailer that starts at 19, and an all-ones count overflows the
    // same sum. setOffset moves object 1 to byte 3, inside the 8-byte header, or object 2 to byte
    // 200, past the 51-byte file.
    std::vector<HostileCase> cases = {
        {"no bytes", {}, "no bytes"},
        {"not a property list", bytesOf("{ key = value; }"), "not well-formed XML"},
        {"an unknown binary version", bytesOf("bplist01 and the rest"), "unsupported version"},
        {"too short for a trailer", bytesOf("bplist00\x0a\x08"), "too short"},
        {"more bytes than the limit", smallFile(), "51 bytes, more than the limit of 40",
         PropertyListLimits{.maxBytes = 40}},
        {"more objects than the limit", smallFile(), "3 objects, more than the limit of 2",
         PropertyListLimits{.maxBytes = 1024, .maxDepth = 8, .maxObjects = 2}},

        // The trailer and the offset table.
        {"a truncated file", edited(smallFile(), [](Bytes& f) { f.erase(f.end() - 5, f.end()); }),
         "each must be"},
        {"an offset width of 3",
         edited(smallFile(), [](Bytes& f) { setTrailerField(f, TrailerField::OffsetWidth, 3); }),
         "each must be 1, 2, 4 or 8"},
        {"an offset table past the trailer",
         edited(smallFile(), [](Bytes& f) { setTrailerField(f, TrailerField::ObjectCount, 9); }),
         "does not fit"},
        {"an object count that overflows",
         edited(smallFile(),
                [](Bytes& f) { setTrailerField(f, TrailerField::ObjectCount, ~std::uint64_t{0}); }),
         "does not fit"},
        {"an offset table outside the file",
         edited(smallFile(),
                [](Bytes& f) { setTrailerField(f, TrailerField::TableStart, ~std::uint64_t{0}); }),
         "outside the file"},
        {"a root past the offset table",
         edited(smallFile(), [](Bytes& f) { setTrailerField(f, TrailerField::RootObject, 3); }),
         "root object 3"},
        {"an offset inside the header", edited(smallFile(), [](Bytes& f) { setOffset(f, 1, 3); }),
         "starts at 3, outside the objects"},
        {"an offset past the objects", edited(smallFile(), [](Bytes& f) { setOffset(f, 2, 200); }),
         "outside the objects"},

        // Objects.
        {"a reference out of range",
         [] {
             // A one-object file whose array refers to object 127.
             BplistBuilder file;
             file.array({0x7F});
             return file.build();
         }(),
         "a reference to object 127, past the 1"},
        {"an array that contains itself",
         [] {
             // The array is object 0 and refers to itself.
             BplistBuilder file;
             file.array({0});
             return file.build();
         }(),
         "object 0 contains itself"},
        {"a cycle through a dictionary",
         [] {
             // Array 0 holds dictionary 1, whose value under key "key" (object 2) is array 0
             // again, so the cycle runs through a dictionary value.
             BplistBuilder file;
             file.array({1});
             file.dictionary({{2, 0}});
             file.ascii("key");
             return file.build();
         }(),
         "contains itself"},
        {"a dictionary key that is no string",
         [] {
             // The dictionary's key and its value are both object 1, the integer 1.
             BplistBuilder file;
             file.dictionary({{1, 1}});
             file.add({0x10, 0x01});
             return file.build();
         }(),
         "key that is not a string"},
        {"a string running past the objects",
         [] {
             BplistBuilder file;
             // The low bits of 0x5E claim 14 characters, but only three follow before the offset
             // table.
             file.add({0x5E, 'a', 'b', 'c'});
             return file.build();
         }(),
         "runs past the end of the objects"},
        {"a count larger than the file",
         [] {
             BplistBuilder file;
             // 0xF in the low bits sends the count to the following integer, the layout marker()
             // uses from 15 up; here it is an eight-byte count far larger than the file.
             file.add({0x6F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
             return file.build();
         }(),
         "more than the file's size"},
        {"a count that is no integer",
         [] {
             BplistBuilder file;
             // The same layout for a count, but followed by 0x23 where an integer marker belongs.
             file.add({0x4F, 0x23, 0, 0, 0, 0, 0, 0, 0, 0});
             return file.build();
         }(),
         "count that is not an integer"},
        {"an integer of 32 bytes",
         [] {
             BplistBuilder file;
             // Width bits of 5 would mean 2^5 = 32 bytes, which the reader is expected to refuse.
             file.add({0x15});
             return file.build();
         }(),
         "integer of an unknown width"},
        {"a 128-bit integer beyond 64 bits",
         [] {
             BplistBuilder file;
             // A 16-byte integer whose high eight bytes hold 1, so its value is 2^64.
             file.add({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0});
             return file.build();
         }(),
         "beyond 64 bits"},
        {"a null object",
         [] {
             BplistBuilder file;
             // The array's only item is a 0x00 object.
             file.array({1});
             file.add({0x00});
             return file.build();
         }(),
         "null or fill"},
        {"a keyed-archive UID",
         [] {
             BplistBuilder file;
             // The root is a lone 0x8 marker with one following byte, which the reader is expected
             // to name as a UID in its message.
             file.add({0x80, 0x01});
             return file.build();
         }(),
         "UID"},
        {"an unknown marker",
         [] {
             BplistBuilder file;
             // 0x70 is 112 in decimal, the number the message gives.
             file.add({0x70});
             return file.build();
         }(),
         "unknown marker 112"},
        {"many offsets to one long string",
         [] {
             // A 110-byte string (10 bytes of marker and count, then 100 characters), forty
             // one-byte trues and an array of all 41, with the root at 41. The table starts at
             // 209, below 256, so offsets are one byte and setOffset can point entries 1 to 40 at
             // byte 8, the string's start, leaving forty-one offsets inside one 110-byte span.
             BplistBuilder file;
             file.ascii(repeated("x", 100));
             std::vector<std::uint64_t> items{0};
             for (std::uint64_t i = 1; i <= 40; ++i) {
                 items.push_back(file.add({0x09}));
             }
             file.array(items);
             Bytes bytes = file.build(41);
             for (std::size_t i = 1; i <= 40; ++i) {
                 test::setOffset(bytes, i, 8);
             }
             return bytes;
         }(),
         "overlaps others"},
        {"one long key copied into many dictionaries",
         [] {
             // One 1000-byte key shared by 100 dictionaries: the file stays under 2000 bytes, far
             // below maxBytes of 50000, but copying the key into each dictionary would total
             // 100000 bytes of keys.
             BplistBuilder file;
             const std::size_t key = file.ascii(repeated("k", 1000));
             const std::size_t value = file.add({0x10, 0x01});
             std::vector<std::uint64_t> dictionaries;
             for (int i = 0; i < 100; ++i) {
                 dictionaries.push_back(file.dictionary({{key, value}}));
             }
             return file.build(file.array(dictionaries));
         }(),
         "dictionary keys past the limit of 50000 bytes", PropertyListLimits{.maxBytes = 50000}},

        // Nesting.
        {"100 000 nested binary arrays", deepBinary(100000), "nesting deeper than 512 levels"},
        {"nesting made deep through a shared object",
         [] {
             // Two chains of 300 arrays, the second ending in the first: reading the first on
             // its own fits, and reaching it again below the second must not.
             BplistBuilder file(2);
             // Objects 0 to 299 form the first chain, with 299 its outermost; 300 refers to 299,
             // each of 301 to 599 to the one before, and root 600 holds 299 then 599. Through its
             // first item object 0 lies 301 levels down, within 512, but through 599 it lies 601
             // levels down, so a depth found once for 299 cannot be reused. Two-byte references
             // index the 601 objects.
             file.array({});
             for (std::uint64_t i = 1; i < 300; ++i) {
                 file.array({i - 1});
             }
             file.array({299});
             for (std::uint64_t i = 301; i < 600; ++i) {
                 file.array({i - 1});
             }
             return file.build(file.array({299, 599}));
         }(),
         "nesting deeper than 512 levels"},
        {"100 000 nested XML arrays",
         bytesOf("<plist>" + repeated("<array>", 100000) + repeated("</array>", 100000) +
                 "</plist>"),
         "nesting deeper than 512 levels"},

        // XML.
        {"a NUL byte in XML", bytesOf(std::string_view("<plist><string>a\0b</string></plist>", 35)),
         "a NUL byte at byte 16"},
        {"a reference to NUL in XML", bytesOf("<plist><string>a&#x0000;b</string></plist>"),
         "a character reference to NUL at byte 16"},
        {"mismatched tags", bytesOf("<plist><string>a</data></plist>"), "not well-formed XML"},
        {"another root element", bytesOf("<dict></dict>"), "the root element is <dict>"},
        {"two values in <plist>", bytesOf("<plist><true/><false/></plist>"),
         "holds more than one element"},
        {"an empty <plist>", bytesOf("<plist>\n</plist>"), "holds no element"},
        {"an unknown element", bytesOf("<plist><set/></plist>"), "unknown element <set>"},
        {"a key without a value", bytesOf("<plist><dict><key>a</key></dict></plist>"),
         "<key> \"a\" has no value"},
        {"a value without a key", bytesOf("<plist><dict><true/></dict></plist>"),
         "where a <key> belongs"},
        {"text between values", bytesOf("<plist><array>loose<true/></array></plist>"),
         "text \"loose\" inside <array>"},
        {"an element inside a string", bytesOf("<plist><string>a<b/></string></plist>"),
         "<string> holds an element <b>"},
        {"an integer past 2^64", bytesOf("<plist><integer>18446744073709551616</integer></plist>"),
         "is not a 64-bit integer"},
        {"an integer below -2^63",
         bytesOf("<plist><integer>-9223372036854775809</integer></plist>"),
         "is not a 64-bit integer"},
        {"a real past a double's range", bytesOf("<plist><real>1e400</real></plist>"),
         "is not a number"},
        {"a date that does not exist", bytesOf("<plist><date>2001-02-29T00:00:00Z</date></plist>"),
         "is not a date"},
        {"a date without its zone", bytesOf("<plist><date>2001-01-01T00:00:00</date></plist>"),
         "is not a date"},
        {"data that is not base64", bytesOf("<plist><data>AA*A</data></plist>"),
         "<data> is not base64"},
        {"text inside <true/>", bytesOf("<plist><true>no</true></plist>"), "holds text"},
        {"tiny elements, refused before the parser builds a tree",
         bytesOf("<plist><array>" + repeated("<a/>", 100000) + "</array></plist>"),
         "XML nodes in 400030 bytes, more than one for every 6 bytes"},
        {"text between tiny elements",
         bytesOf("<plist><array>" + repeated("<ab/>x", 100000) + "</array></plist>"),
         "more than one for every 6 bytes"},
        {"more XML objects than the limit", bytesOf("<plist><array><true/><true/></array></plist>"),
         "more than 2 objects",
         PropertyListLimits{.maxBytes = 1024, .maxDepth = 8, .maxObjects = 2}},
    };
    // Byte 16 in the NUL cases is the length of "<plist><string>a" ahead of the NUL. The
    // tiny-element file is 14 + 400000 + 16 = 400030 bytes holding 100000 four-byte elements, more
    // than its allowance of one node per 6 bytes; with "x" between them, each six bytes hold an
    // element and a text node.
    return cases;
}

// Each case must fail, leave the object nil and carry its message fragment; SCOPED_TRACE names the
// case in any failure.
TEST(HostileInput, IsRefusedWithAMessage) {
    for (const HostileCase& c : hostileCases()) {
        SCOPED_TRACE(c.name);
        const PropertyListReadResult read = propertyListFromData(c.bytes, c.limits);
        EXPECT_FALSE(read.ok());
        EXPECT_TRUE(read.object.isNil());
        EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
    }
}

// These are the densest layouts a real file uses, so each must read in full, 100000 values apiece,
// and the node budget must stay loose enough for them.
TEST(HostileInput, TheDensestRealXmlIsWithinTheNodeBudget) {
    // One value per line with nothing else: the most nodes per byte a real file has.
    for (const char* line : {"<true/>", "<string>k</string>", "<integer>1</integer>\n\t"}) {
        const PropertyListReadResult read = propertyListFromData(
            bytesOf("<plist><array>\n" + repeated(line, 100000) + "</array></plist>"));
        ASSERT_TRUE(read.ok()) << line << ": " << read.error;
        EXPECT_EQ(read.object.arrayValue()->size(), 100000u);
    }
}

// The file describes 2^30 arrays but must load as 31: walking down 30 levels, both items at each
// level must be the very same object, ending at the empty array.
TEST(HostileInput, ASharedReferenceBombReadsAsSharedObjects) {
    const Bytes bomb = referenceBomb(30);
    ASSERT_LT(bomb.size(), 200U);
    const PropertyListReadResult read = propertyListFromData(bomb);
    ASSERT_TRUE(read.ok()) << read.error;
    // 2^30 arrays in the tree the file describes, 31 in memory: each level's two items are
    // one object.
    Object level = read.object;
    for (int i = 0; i < 30; ++i) {
        const std::vector<Object>* items = level.arrayValue();
        ASSERT_NE(items, nullptr);
        ASSERT_EQ(items->size(), 2U);
        EXPECT_TRUE((*items)[0].isSameObject((*items)[1])) << "level " << i;
        level = (*items)[0];
    }
    EXPECT_TRUE(level.isEqual(Object::array({})));
}

// XML has no way to share an object, so writing this one would repeat every subtree, some 2^30
// arrays, and must fail against the 1 MiB limit with empty data; binary writes each shared object
// once, so its output is no larger than the bomb and reads back still shared.
TEST(HostileInput, ASharedReferenceBombIsWrittenOnceInBinaryAndRefusedInXml) {
    const Bytes bomb = referenceBomb(30);
    const Object object = propertyListFromData(bomb).object;

    PropertyListLimits limits;
    limits.maxBytes = 1 << 20;
    const PropertyListWriteResult xml =
        dataFromPropertyList(object, PropertyListFormat::XML, limits);
    EXPECT_FALSE(xml.ok());
    EXPECT_NE(xml.error.find("would pass the limit of 1048576 bytes"), std::string::npos)
        << xml.error;
    EXPECT_TRUE(xml.data.empty());

    const PropertyListWriteResult binary =
        dataFromPropertyList(object, PropertyListFormat::Binary, limits);
    ASSERT_TRUE(binary.ok()) << binary.error;
    EXPECT_LE(binary.data.size(), bomb.size());
    const Object again = propertyListFromData(binary.data).object;
    ASSERT_NE(again.arrayValue(), nullptr);
    EXPECT_TRUE(again.arrayValue()->at(0).isSameObject(again.arrayValue()->at(1)));
}

// Writers must refuse, with empty data and a message, objects that have no property-list form,
// even when nested, and nesting past 512 levels. The xmlOnly cases fail only as XML; written as
// binary they are expected to succeed.
TEST(HostileInput, WritersRefuseWhatTheyCannotHold) {
    // Builds depth arrays, each holding the next, with an empty array innermost.
    auto nested = [](std::size_t depth) {
        Object object = Object::array({});
        for (std::size_t i = 1; i < depth; ++i) {
            object = Object::array({object});
        }
        return object;
    };
    Dictionary withEvent;
    withEvent.setObject(Object::event(NSEvent{}), "event");
    const struct {
        const char* name;
        Object object;
        const char* error;
        bool xmlOnly = false;
    } cases[] = {
        {"nil", Object(), "nil cannot be written"},
        {"a point", Object::point(NSPoint{1, 2}), "a point cannot be written"},
        {"a colour in an array", Object::array({Object::color(NSColor{})}),
         "a colour cannot be written"},
        {"an event in a dictionary", Object::dictionary(withEvent), "an event cannot be written"},
        {"600 nested arrays", nested(600), "nesting deeper than 512 levels"},
        {"a NUL in a string", Object::string(std::string(1, '\0')), "NUL character", true},
        {"a date that is not a number", Object::date(NSDate{std::nan("")}), "outside the years",
         true},
        {"a date in the year 10000", Object::date(NSDate{252423993600.0}), "outside the years",
         true},
    };
    for (const auto& c : cases) {
        for (PropertyListFormat format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
            SCOPED_TRACE(std::string(c.name) +
                         (format == PropertyListFormat::XML ? " as XML" : " as binary"));
            const PropertyListWriteResult written = dataFromPropertyList(c.object, format);
            if (c.xmlOnly && format == PropertyListFormat::Binary) {
                EXPECT_TRUE(written.ok()) << written.error;
                continue;
            }
            EXPECT_FALSE(written.ok());
            EXPECT_TRUE(written.data.empty());
            EXPECT_NE(written.error.find(c.error), std::string::npos) << written.error;
        }
    }
}

// Three items and the array make four objects, one past maxObjects of 3. As binary, the 8-byte
// header, two 11-byte strings, a 2-byte integer and a 4-byte array, then four offsets and the
// 32-byte trailer, come to 72 bytes, past maxBytes of 60.
TEST(HostileInput, WritersRefuseOutputPastTheLimits) {
    const Object items = Object::array(
        {Object::string("0123456789"), Object::string("abcdefghij"), Object::integer(7)});
    const struct {
        PropertyListLimits limits;
        const char* error;
    } cases[] = {
        {PropertyListLimits{.maxBytes = 60}, "would pass the limit of 60 bytes"},
        {PropertyListLimits{.maxObjects = 3}, "more than 3 objects"},
    };
    for (const auto& c : cases) {
        for (PropertyListFormat format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
            SCOPED_TRACE(c.error);
            const PropertyListWriteResult written = dataFromPropertyList(items, format, c.limits);
            EXPECT_NE(written.error.find(c.error), std::string::npos) << written.error;
        }
    }
}

} // namespace
} // namespace glimra::foundation
