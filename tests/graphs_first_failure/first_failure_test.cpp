// A source that cannot be added is reported once per process: this program
// holds the process's first such failure, so it runs on its own.
#include <gtest/gtest.h>

#include "tests/graphs/graph_test_support.h"

using graphtest::PlayerWithHost;

namespace {

TEST(SourceFailure, ReportedOnlyTheFirstTimeInTheProcess) {
    graphtest::TempDir dir;
    const std::string missing = dir.File("missing.avi");

    HRESULT first;
    {
        PlayerWithHost p;
        first = p.player->BuildFileGraph(missing.c_str(), graphtest::TestDevice());
        EXPECT_TRUE(FAILED(first)) << std::hex << first;
        EXPECT_EQ(std::vector<std::string>{"Could not add source filter to graph!"}, p.Messages());
        // A local file that is not there fails before any graph is made.
        EXPECT_EQ(nullptr, MediaGraphPlayerTestAccess::Graph(*p.player));
        EXPECT_EQ(nullptr, p.player->GetRenderer());
        EXPECT_FALSE(MediaGraphPlayerTestAccess::HasControls(*p.player));
    }

    // Later failures, in other players too, return the result without the
    // graph manager's message; an address our http source could not open
    // still says why.
    struct Case {
        const char* path;
        HRESULT expected;
        std::vector<std::string> messages;
    };
    const std::string otherMissing = dir.File("other.mpg");
    for (const Case& c : {Case{.path = missing.c_str(), .expected = first, .messages = {}},
                          Case{.path = otherMissing.c_str(), .expected = first, .messages = {}},
                          Case{.path = "http://127.0.0.1:9/clip.mpg",
                               .expected = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND),
                               .messages = {"HttpSource: could not connect to http://127.0.0.1:9/clip.mpg"}}}) {
        SCOPED_TRACE(c.path);
        PlayerWithHost p;
        EXPECT_EQ(c.expected, p.player->BuildFileGraph(c.path, graphtest::TestDevice()));
        EXPECT_EQ(c.messages, p.Messages());
    }
}

}  // namespace
