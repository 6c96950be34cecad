// The rules for names read from a project, case by case at their edges:
// the channel-level tables (tests/persistence) show what a refusal does,
// these what each rule decides.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include "plugin/MediaTextureNames.h"

namespace {

// Each row hands the rule an element and a length. "nul" cut to length 2 is just "nu" and must not
// match, while "nul\clip.avi" cut to 3 is "nul" and must.
TEST(ProjectNames, DeviceNamesAreMatchedOnTheGivenLengthOnly) {
    struct Row {
        const char* element;
        // Counted in bytes without a terminator, and it may stop short of the literal's end. A
        // changed element needs its length recounted by hand: "com1   .avi" is 4 + 3 + 4 = 11.
        size_t length;
        bool device;
    };
    // The rows pair near misses. Spaces and an extension after "com1" still leave a device, but a
    // further letter, as in "COM1x", does not. "conout$:" matches with its colon, and "CONIN"
    // without the dollar sign does not.
    const Row rows[] = {
        {.element = "nul\\clip.avi", .length = 3, .device = true},  // an element inside a path
        {.element = "nul", .length = 2, .device = false},
        {.element = "COM\xB3.avi", .length = 8, .device = true},
        {.element = "com1   .avi", .length = 11, .device = true},
        {.element = "COM1x", .length = 5, .device = false},
        {.element = "LPT0", .length = 4, .device = false},
        {.element = "conout$:", .length = 8, .device = true},
        {.element = "CONIN", .length = 5, .device = false},
        {.element = "", .length = 0, .device = false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("\"") + row.element + "\" length " + std::to_string(row.length));
        EXPECT_EQ(row.device, mtnames::IsDeviceName(row.element, row.length));
    }
}

// The same reserved word changes the verdict by its place: "aux" after the question mark passes,
// while "nul" just before one is refused, so the path has to end at the first "?" or "#".
TEST(ProjectNames, UrlsAreCheckedByTheirPathAndNeverByQueryOrFragment) {
    struct Row {
        const char* url;
        mtnames::Verdict verdict;
    };
    // The escaped row is malformed although %2e stands only for a dot: an escape in the path is
    // refused even when what it spells is harmless.
    const Row rows[] = {
        {.url = "C:\\media\\clip.avi", .verdict = mtnames::NameAllowed},  // one letter is a drive
        {.url = "http://host/media/clip.avi?name=aux", .verdict = mtnames::NameAllowed},
        {.url = "http://host/media/clip.avi#nul", .verdict = mtnames::NameAllowed},
        {.url = "http://host/nul?x=1", .verdict = mtnames::NameDevice},
        {.url = "http://host/media/com1#x", .verdict = mtnames::NameDevice},
        {.url = "file:///C:/media/clip.avi", .verdict = mtnames::NameAllowed},
        {.url = "file://LOCALHOST/C:/media/clip.avi", .verdict = mtnames::NameAllowed},
        {.url = "file:clip.avi", .verdict = mtnames::NameAllowed},  // a file URL's path is the path
        {.url = "file:media/COM1.avi", .verdict = mtnames::NameDevice},
        {.url = "file:///C:/media/clip%2eavi", .verdict = mtnames::NameMalformed},
        {.url = "mms:clip", .verdict = mtnames::NameMalformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(row.verdict, mtnames::CheckProjectUrl(row.url));
    }
}

TEST(ProjectNames, EachChunkAndVerdictHasItsOwnRefusal) {
    struct Row {
        const char* tag;
        mtnames::Verdict verdict;
        const char* text;
    };
    // The MTCI row expects a text with neither tag nor reason, unlike the MTFN and MTUR rows,
    // which carry both.
    const Row rows[] = {
        {"MTFN", mtnames::NameDevice, "Qor_DX8_MediaTexture: MTFN refused, names a device"},
        {"MTFN", mtnames::NameNetwork, "Qor_DX8_MediaTexture: MTFN refused, network path"},
        {"MTFN", mtnames::NameMalformed, "Qor_DX8_MediaTexture: MTFN refused, not a plain path"},
        {"MTUR", mtnames::NameDevice, "Qor_DX8_MediaTexture: MTUR refused, names a device"},
        {"MTUR", mtnames::NameNetwork, "Qor_DX8_MediaTexture: MTUR refused, network path"},
        {"MTUR", mtnames::NameMalformed, "Qor_DX8_MediaTexture: MTUR refused, not a plain path"},
        {"MTCI", mtnames::NameDevice, "Qor_DX8_MediaTexture: name refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tag) + " " + std::to_string(row.verdict));
        // Compares the characters, as the returned pointer need not be that of the row's literal.
        EXPECT_STREQ(row.text, mtnames::RefusalMessage(row.tag, row.verdict));
    }
}

TEST(ProjectNames, CacheNameFitsItsBufferWithTheTerminatorOrIsRefusedUntouched) {
    const size_t capacity = 16;
    const std::string fits = std::string(capacity - 5, 'a') + ".avi";  // 15 characters
    // 12 + 4 = 16 characters, which need 17 bytes with the terminator: one too many.
    const std::string tooLong = std::string(capacity - 4, 'a') + ".avi";
    struct Row {
        std::string name;
        mtnames::CacheName result;
        const char* bare;  // what the buffer holds afterwards
    };
    // "media\" plus the fitting name is 21 characters, yet it is expected to be reduced: the limit
    // holds for the part after the last separator. "clip.avi\" has nothing after its separator and
    // is refused.
    const Row rows[] = {
        {.name = fits, .result = mtnames::CacheNameBare, .bare = fits.c_str()},
        {.name = "media\\" + fits, .result = mtnames::CacheNameReduced, .bare = fits.c_str()},
        {.name = tooLong, .result = mtnames::CacheNameRefused, .bare = "untouched"},
        {.name = "media\\" + tooLong, .result = mtnames::CacheNameRefused, .bare = "untouched"},
        {.name = ". .", .result = mtnames::CacheNameRefused, .bare = "untouched"},
        {.name = "clip.avi\\", .result = mtnames::CacheNameRefused, .bare = "untouched"},
        {.name = "a|b.avi", .result = mtnames::CacheNameRefused, .bare = "untouched"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("\"" + row.name + "\"");
        char bare[capacity];
        // Filled anew for each row, so that a refusal that wrote even the first byte shows up in
        // the comparison below.
        strcpy(bare, "untouched");
        EXPECT_EQ(row.result, mtnames::MakeCacheName(row.name.c_str(), bare, capacity));
        EXPECT_STREQ(row.bare, bare);
    }
}

}  // namespace
